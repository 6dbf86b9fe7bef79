#include "export/export_run.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "export/geometry/inside_points.h"
#include "export/geometry/record_geometry.h"
#include "export/geometry/simplify.h"
#include "export/kept_layers.h"
#include "export/kml/balloon_writer.h"
#include "export/kml/kml_writer.h"
#include "export/kml/placemark_writer.h"
#include "export/kml/plain_document.h"
#include "export/kml/regionated_document.h"
#include "export/kml/split_document.h"
#include "export/kml/style_markup.h"
#include "export/kml/tile_markup.h"
#include "export/package/files_beside.h"
#include "export/package/images.h"
#include "export/package/kmz_archive.h"
#include "export/package/output_parts.h"
#include "export/package/parallel_deflate.h"
#include "export/plan/row_index.h"
#include "export/plan/style_plan.h"
#include "export/plan/viewer_profiles.h"
#include "export/source/attribute_values.h"
#include "export/source/code_page_choice.h"
#include "export/source/input_files.h"
#include "export/source/number_fields.h"
#include "export/source/reading_warnings.h"
#include "export/source/reprojector.h"
#include "export/source/row_prefetch.h"
#include "layers/dbf_table_layer.h"
#include "layers/places.h"
#include "layers/shape_file_layer.h"
#include "platform/byte_sink.h"
#include "platform/file_system.h"
#include "platform/mapped_file.h"
#include "platform/output_file.h"
#include "platform/process.h"
#include "platform/scratch_dir.h"
#include "platform/text_converter.h"

namespace exporter {

namespace {

// What a document shows besides its placemarks: the shared styles, the legend, and the
// images they refer to.
struct Look {
    StylePlan plan;
    std::string styles;                     // the Style elements
    std::vector<std::string> styleByClass;  // the same, one per class
    std::string overlay;                    // the legend's ScreenOverlay
    std::vector<KmzFile> images;            // paths inside a KMZ ("files/circle.png")
};

// legendName is the legend's path inside a KMZ; idPrefix keeps the layer's Style ids its own.
Look PrepareLook(const ExportRequest& request, const ViewerProfile& profile,
                 const CFeatureList& features, const CRowIndex& rows,
                 const CCachedRecordTable* table, platform::CTextConverter& converter,
                 ExportReport& report, const std::string& legendName, const std::string& idPrefix) {
    Look look;
    const DrawnKinds kinds = KindsDrawnBy(features, request.geometry);
    StyleRequest styling = request.styling;
    // Only placemarks drawn as points show an icon, so no other document gets the pin.
    if (kinds.points) {
        styling.icon =
            IconFor(styling, report.wroteKmz || WritesBeside(request, false), profile.defaultIcon);
    }
    look.plan = PlanStyles(styling, features, rows, table, converter);
    if (look.plan.Empty()) return look;
    look.plan.idPrefix = idPrefix;
    const IconShape icon = styling.icon;
    const std::string iconName = IconFileName(icon);
    const std::string iconHref = report.wroteKmz
                                     ? "files/" + iconName
                                     : UrlPath(FilesFolderName(request.kmlPath) + "/" + iconName);
    // Without its images the document still converts, its icon or legend missing; the
    // warning says why.
    bool undrawn = false;
    if (!iconName.empty()) {
        if (auto png = DrawIcon(icon)) {
            look.images.push_back({"files/" + iconName, std::move(*png)});
        } else {
            undrawn = true;
        }
    }
    look.styleByClass = SharedStyles(look.plan, styling, kinds, iconHref);
    for (const std::string& style : look.styleByClass) look.styles.append(style);
    report.styleClasses = static_cast<int>(look.plan.classes.size());
    if (report.wroteKmz && request.styling.colorField && report.hasTable) {
        if (auto legend = DrawLegend(look.plan)) {
            // Where overlays are not drawn the legend stays in the archive as an image alone.
            if (profile.screenOverlays)
                look.overlay = LegendOverlay(legend->width, legend->height, legendName);
            look.images.push_back({legendName, std::move(legend->png)});
            report.wroteLegend = true;
        } else {
            undrawn = true;
        }
    }
    if (undrawn) {
        if (const auto why = WhyImagesCannotBeDrawn()) {
            report.warnings.push_back("images not drawn: " + *why);
        }
    }
    return look;
}

// One shapefile of the run: the request as it applies to it, its layers once read, what was
// planned for it, and its own report.
struct LayerRun {
    ExportRequest request;
    std::string name;
    ExportReport report;
    std::unique_ptr<CShapeFileLayer> shapeLayer;
    std::unique_ptr<CDbfTableLayer> tableLayer;
    platform::CTextConverter converter;
    int folderField = -1;
    std::optional<CRowIndex> rows;
    UnreadableNumbers unreadableNumbers;
    Look look;
};

// A run's layers once it has ended, for a caller that keeps them.
struct HeldRuns final : CKeptLayers::CHeld {
    std::vector<std::unique_ptr<LayerRun>> runs;
};

// Hands a run's layers to the holder it was asked to keep them in when the run ends, on every
// way out. Made right after the layers, so that everything made later that reads them (the
// writers, the threads that deflate or find inside points) has ended by then.
class CRunsHandover final {
public:
    CRunsHandover(std::vector<std::unique_ptr<LayerRun>>& runs, CKeptLayers* keep)
        : m_runs(runs), m_keep(keep) {}
    CRunsHandover(const CRunsHandover&) = delete;
    CRunsHandover& operator=(const CRunsHandover&) = delete;
    ~CRunsHandover() {
        if (m_keep == nullptr) return;
        auto held = std::make_unique<HeldRuns>();
        held->runs = std::move(m_runs);
        m_keep->Keep(std::move(held));
    }

private:
    std::vector<std::unique_ptr<LayerRun>>& m_runs;  // non-owning
    CKeptLayers* m_keep;                             // non-owning; none: nothing is kept
};

// The vertices a record's placemark writes: its pin, its shape, or both.
std::int64_t VerticesOf(const CFeatureList& features, GeometryMode mode) {
    std::int64_t total = 0;
    CFeatureList::Cursor cursor;
    features.Begin(cursor);
    while (const CFeature* feature = features.Next(cursor)) {
        if (mode != GeometryMode::Shapes) ++total;
        if (mode != GeometryMode::Pins) total += feature->GetVertexCount();
    }
    return total;
}

// The request for one layer of many: every option as asked, the fields resolved for it.
ExportRequest RequestFor(const ExportRequest& base, const LayerRequest& layer) {
    ExportRequest request = base;
    request.shapePath = layer.source->GetPath();
    request.source = layer.source;
    request.fieldPosition = layer.fieldPosition;
    request.useLabel = layer.useLabel;
    request.heightField = layer.heightField;
    request.styling.colorField = layer.colorField;
    request.description = layer.description;
    request.time = layer.time;
    request.folderField = layer.folderField;
    request.rankField = layer.rankField;
    request.reprojector = layer.reprojector;
    request.chosenCodePage = layer.chosenCodePage;
    return request;
}

// Every file on disk the run reads: the clash check keeps the output off them all, and a KMZ
// is dated by the newest. A layer held in memory is its archive.
std::vector<std::string> FilesRead(const ExportRequest& request) {
    if (request.layers.empty()) return InputFilesOf(request.shapePath);
    std::vector<std::string> files;
    for (const LayerRequest& layer : request.layers) {
        if (layer.source->IsInMemory()) {
            files.push_back(layer.input);
            continue;
        }
        const std::vector<std::string> beside = InputFilesOf(layer.source->GetPath());
        files.insert(files.end(), beside.begin(), beside.end());
        for (const ShapefilePart part : {ShapefilePart::Shp, ShapefilePart::Shx, ShapefilePart::Dbf,
                                         ShapefilePart::Cpg, ShapefilePart::Prj}) {
            if (!layer.source->FilePath(part).empty())
                files.push_back(layer.source->FilePath(part));
        }
    }
    return files;
}

// Opens and reads one shapefile and its table and chooses its code page; false, with the
// outcome in its report, when it cannot be converted.
bool LoadLayer(LayerRun& run, platform::INoticeTarget* target) {
    const ExportRequest& request = run.request;
    ExportReport& report = run.report;
    const std::atomic<bool> never{false};
    const CancelFlag cancel = request.cancel != nullptr ? request.cancel : &never;
    run.shapeLayer = request.source ? std::make_unique<CShapeFileLayer>("shp", request.source)
                                    : std::make_unique<CShapeFileLayer>("shp", request.shapePath);
    CShapeFileLayer& shapeLayer = *run.shapeLayer;
    shapeLayer.SetReadOptions(
        {request.walkWithoutIndex, request.everyShapeType, request.otherRecordTypes});
    const bool opened = shapeLayer.Open(cancel, 0, 1);
    report.shapeType = shapeLayer.GetShapeType();
    if (!opened) {
        report.outcome = ExportOutcome::ShapeNotOpened;
        report.shapeError = shapeLayer.GetOpenError();
        return false;
    }
    report.records = shapeLayer.GetRecordCount();

    run.tableLayer = request.source ? std::make_unique<CDbfTableLayer>("map_attr", request.source)
                                    : std::make_unique<CDbfTableLayer>(
                                          "map_attr", TablePathFor(request.shapePath));
    CDbfTableLayer* const tableLayer = run.tableLayer.get();
    report.hasTable = tableLayer->Open(cancel, 0);
    {
        // Every placemark fetches its record, so the rows are read on a second core while
        // the shapes load; a failed load stops the reading.
        std::optional<CRowPrefetch> prefetch;
        if (report.hasTable) {
            prefetch.emplace(*tableLayer->GetTable(),
                             std::min(report.records, tableLayer->GetRowCount()), request.threads);
        }
        (void)shapeLayer.Load(Bounds{}, cancel, target, 1);
        if (prefetch && (shapeLayer.GetUnreadableRecords().empty() || request.skipFailures))
            prefetch->Wait();
    }
    report.unreadableRecords = shapeLayer.GetUnreadableRecords();
    report.otherTypeRecords = shapeLayer.GetOtherTypeRecords();
    const auto unreadable = static_cast<int>(report.unreadableRecords.size());
    report.skippedRecords = unreadable;
    if (const auto& refused = shapeLayer.GetFirstRefusedType();
        refused && !report.unreadableRecords.empty() &&
        refused->number == report.unreadableRecords.front()) {
        report.refusedType = refused;
    }
    if (unreadable > 0 && !request.skipFailures) {
        // A record the index lists but shapelib cannot read means a damaged or cut-short file;
        // a document without it would pass for the whole shapefile. The first record left out
        // says why.
        report.outcome = ExportOutcome::ShapeNotOpened;
        report.shapeError =
            report.refusedType ? ShapeOpenError::OtherRecordType : ShapeOpenError::Damaged;
        return false;
    }

    shapeLayer.SetAttributeLayer(tableLayer);

    const CodePageChoice choice =
        request.chosenCodePage
            ? *request.chosenCodePage
            : ChooseCodePage(request.codePage, report.hasTable ? tableLayer : nullptr);
    report.codePage = choice.codePage;
    report.codePageSource = choice.source;
    report.warnings = ReadingWarnings(shapeLayer, report.hasTable ? tableLayer : nullptr);
    report.warnings.insert(report.warnings.end(), choice.warnings.begin(), choice.warnings.end());
    if (!run.converter.Open(choice.codePage)) {
        report.warnings.push_back("cannot convert from " + choice.codePage + "; using UTF-8");
        (void)run.converter.Open("UTF-8");
        report.codePage = "UTF-8";
    }
    return true;
}

// Decides what the layer's placemarks look like and which rows they need, before the first
// byte of the document.
void PlanLayer(LayerRun& run, bool regionate, const std::string& legendName,
               const std::string& idPrefix) {
    const ExportRequest& request = run.request;
    ExportReport& report = run.report;
    const CFeatureList& features = *run.shapeLayer->GetFeatureList();
    CCachedRecordTable* const table = run.tableLayer->GetTable();
    // Folders, like every field option, need the table; a regionated archive has its tiles
    // instead.
    run.folderField = report.hasTable && !regionate ? request.folderField.value_or(-1) : -1;
    // Classes and folders read every row before the first placemark; the writing then takes
    // them from the same index instead of looking each up again.
    if (report.hasTable && (request.styling.colorField || run.folderField >= 0)) {
        run.rows.emplace(features, table);
    }
    const CRowIndex* const rows = run.rows ? &*run.rows : nullptr;
    run.unreadableNumbers = CountUnreadableNumbers(
        features, rows, report.hasTable ? table : nullptr,
        report.hasTable ? NumberFields(request, *table, regionate, run.folderField)
                        : std::vector<int>());
    run.look =
        PrepareLook(request, ProfileFor(request.viewer), features, rows ? *rows : CRowIndex(),
                    table, run.converter, report, legendName, idPrefix);
    if (regionate) {
        // Each tile holds its own styles, and an icon's href is resolved from the tile's folder
        // by some viewers and from the archive's root by others: the icon lies at both.
        const std::size_t drawn = run.look.images.size();
        for (std::size_t i = 0; i < drawn; ++i) {
            const KmzFile& image = run.look.images[i];
            if (image.name != legendName)
                run.look.images.push_back({std::string(kTileFolder) + image.name, image.bytes});
        }
    }
}

// How a layer's placemarks go into the document.
enum class LayerForm {
    Document,    // the whole document, the layer alone
    Regionated,  // the tiles of a regionated archive, the layer alone
    Split,       // placemarks alone, to be cut into the parts of a document past a viewer's limits
    Folder,      // one Folder among others
};

// What writes one layer's placemarks: the pieces its placemark writer refers to, kept while
// any of its placemarks may still be written.
struct LayerWriting {
    std::vector<std::string> dataNames;
    std::optional<CBalloonWriter> balloon;
    std::optional<CPlacemarkHead> head;
    PlacemarkCounts counts;
    GeometryContext context;
    std::optional<CPlacemarkWriter> placemarks;
    // Inside points are the costly part of such a run, so they are found ahead on every core.
    // Their helpers read the features, so they end before the layers go.
    std::optional<CInsidePoints> insidePoints;

    LayerWriting() = default;
    LayerWriting(const LayerWriting&) = delete;
    LayerWriting& operator=(const LayerWriting&) = delete;
    ~LayerWriting() {
        if (placemarks) placemarks->SetInsidePoints(nullptr);
    }
};

// The layer's extent in the document's coordinates: its corners and the middles of its sides
// reprojected, as a projected box's edges bow once in longitude/latitude.
Bounds DocumentExtent(const CShapeFileLayer& layer, const CReprojector* reprojector) {
    Bounds source;
    layer.GetBounds(source);
    if (reprojector == nullptr) return source;
    Bounds extent = kEmptyBounds;
    const double xs[] = {source.xmin, (source.xmin + source.xmax) / 2.0, source.xmax};
    const double ys[] = {source.ymin, (source.ymin + source.ymax) / 2.0, source.ymax};
    for (const double x : xs) {
        for (const double y : ys) {
            Point point{x, y};
            if (reprojector->Transform(point)) ExtendBounds(extent, point.x, point.y);
        }
    }
    return extent;
}

// A tolerance in pixels becomes one in metres for the whole run: pixels of a view that shows
// every layer's extent together, so that every layer of a run is simplified alike.
void ResolveSimplifyPixels(std::vector<std::unique_ptr<LayerRun>>& runs) {
    Bounds extent = kEmptyBounds;
    bool geographic = true;
    for (const auto& run : runs) {
        if (run->report.outcome != ExportOutcome::Completed || !run->request.simplifyInPixels) {
            continue;
        }
        const Bounds box = DocumentExtent(*run->shapeLayer, run->request.reprojector);
        if (!(box.xmin <= box.xmax && box.ymin <= box.ymax)) continue;
        ExtendBounds(extent, box);
        geographic =
            geographic && (run->request.reprojector != nullptr ||
                           (layers::IsPlace({box.xmin, box.ymin}, layers::PlaceFrame::Wgs84) &&
                            layers::IsPlace({box.xmax, box.ymax}, layers::PlaceFrame::Wgs84)));
    }
    const double pixel =
        extent.xmin <= extent.xmax ? GroundSpan(extent, geographic) / kSimplifyViewPixels : 0.0;
    for (const auto& run : runs) {
        if (!run->request.simplifyInPixels) continue;
        run->request.simplifyTolerance *= pixel;
        run->request.simplifyInPixels = false;
    }
}

// Sets up the writing of one layer's placemarks; the writer takes the layer's code page, through
// ownConverter when given (another thread's, open on the same code page). A second writing of
// the layer takes the first one's geometry context, a pass over every feature.
std::unique_ptr<LayerWriting> StartLayer(CKmlWriter& writer, LayerRun& run,
                                         platform::CTextConverter* ownConverter = nullptr,
                                         const GeometryContext* knownContext = nullptr) {
    auto writing = std::make_unique<LayerWriting>();
    const ExportRequest& request = run.request;
    ExportReport& report = run.report;
    platform::CTextConverter& converter = ownConverter != nullptr ? *ownConverter : run.converter;
    CDbfTableLayer& tableLayer = *run.tableLayer;
    const Look& look = run.look;
    writer.SetConverter(converter);

    PlacemarkParts parts;
    if (request.fieldPosition && *request.fieldPosition >= 0 && request.useLabel) {
        parts.namedField = request.fieldPosition;
    }
    if (request.writeAttributes && report.hasTable) {
        for (int i = 0; i < tableLayer.GetFieldCount(); ++i) {
            writing->dataNames.push_back(writer.MakeDataName(tableLayer.GetFieldName(i)));
        }
    }
    parts.dataNames = writing->dataNames;
    const CFeatureList& features = *run.shapeLayer->GetFeatureList();
    CCachedRecordTable* const table = tableLayer.GetTable();
    if (!look.plan.Empty()) parts.styles = &look.plan;
    if (request.description && report.hasTable) {
        writing->balloon.emplace(*request.description, table, converter);
        parts.balloon = &*writing->balloon;
    }
    if (report.hasTable) parts.time = request.time;
    writing->head.emplace(parts);
    if (request.geometry != GeometryMode::Pins)
        writing->context = knownContext != nullptr
                               ? *knownContext
                               : GeometryContextFor(features, request, report.shapeType);
    writing->context.fixedHeight = request.heightField.has_value();
    writer.SetPrecision(request.style.precision);
    PlacemarkOptions placing{request.geometry, request.style, request.labelPlacement,
                             request.heightField, request.reprojector};
    if (request.geometry != GeometryMode::Pins && request.simplifyTolerance > 0.0) {
        placing.simplifyMetres = request.simplifyTolerance;
    }
    writing->placemarks.emplace(placing, writing->context, table, *writing->head, writing->counts);
    if (request.labelPlacement == LabelPlacement::Inside &&
        request.geometry != GeometryMode::Shapes && features.GetKind() == FK_POLYGON) {
        writing->insidePoints.emplace(features, request.threads);
        writing->placemarks->SetInsidePoints(&*writing->insidePoints);
    }
    return writing;
}

// Adds what writing the layer's placemarks met to its report.
void FinishLayer(LayerRun& run, const LayerWriting& writing) {
    const ExportRequest& request = run.request;
    ExportReport& report = run.report;
    platform::CTextConverter& converter = run.converter;
    const PlacemarkCounts& counts = writing.counts;
    report.namesLeftOut = counts.namesLeftOut;
    report.timesUnreadable = counts.timesUnreadable;
    if (counts.timesUnreadable > 0) {
        report.warnings.push_back(std::to_string(counts.timesUnreadable) +
                                  " time values are no date or time (the first: '" +
                                  converter.ToUtf8(counts.firstUnreadableTime) +
                                  "'); their placemarks have no time");
    }
    if (report.notPlaces > 0) {
        report.warnings.push_back(
            std::to_string(report.notPlaces) +
            " records hold coordinates that cannot be a place (not finite, beyond 1e15 in the "
            "shapefile's units" +
            (request.reprojector != nullptr ? ", or outside -180..180, -90..90 in WGS84" : "") +
            ") and were skipped; the first is record " + std::to_string(report.firstNotPlace) +
            " (numbered from 0)");
    }
    if (report.clampedPlacemarks > 0) {
        report.warnings.push_back(std::to_string(report.clampedPlacemarks) +
                                  " placemarks lay up to 0.00001 degree past -180..180, -90..90 "
                                  "(rounding in the source); moved onto the edge for the tiles");
    }
    const UnreadableNumbers& unreadableNumbers = run.unreadableNumbers;
    report.numbersUnreadable = unreadableNumbers.count;
    if (unreadableNumbers.count > 0) {
        report.warnings.push_back(std::to_string(unreadableNumbers.count) +
                                  " values of numeric fields hold no number (the first: '" +
                                  converter.ToUtf8(unreadableNumbers.first) + "' in " +
                                  converter.ToUtf8(run.tableLayer->GetTable()->GetFieldName(
                                      unreadableNumbers.firstField)) +
                                  "); they count as no value");
    }
    report.replacedBytes = converter.GetReplacedBytes();
    // Every position the reprojector was given failed: the .prj names a system PROJ cannot
    // transform from, and an empty document would pass for a converted shapefile.
    if (request.reprojector != nullptr && report.notReprojected > 0 && report.placemarks == 0) {
        report.outcome = ExportOutcome::NotReprojected;
    }
}

// A file name on disk may hold any bytes; the document holds UTF-8 alone.
std::string FolderName(const LayerRun& run) {
    platform::CTextConverter names;
    (void)names.Open("UTF-8");
    return names.ToUtf8(run.name);
}

// Whether a layer's records are drawn coarser in a regionated archive's coarse tiles: shapes of
// lines or polygons (pins and points have nothing to simplify and are never repeated), for a
// viewer that loads tiles by view.
bool CoarserAbove(const LayerRun& run) {
    const int kind = run.shapeLayer->GetFeatureList()->GetKind();
    return run.request.geometry == GeometryMode::Shapes &&
           (kind == FK_LINE || kind == FK_POLYGON) && ProfileFor(run.request.viewer).loadsByRegion;
}

// One layer's share of a regionated archive; folder empty for a layer alone.
RegionLayer RegionLayerOf(LayerRun& run, LayerWriting& writing, std::string_view folder) {
    const Look& look = run.look;
    return {*run.shapeLayer->GetFeatureList(),
            *writing.placemarks,
            {look.plan.Empty() ? nullptr : &look.plan, look.styleByClass, look.overlay},
            run.converter,
            folder,
            run.request.rankField,
            run.report,
            run.tableLayer->GetTable(),
            CoarserAbove(run)};
}

// Takes bytes and keeps none: the writer of a placemark writer that only prepares.
class CNoBytes final : public platform::IByteSink {
public:
    [[nodiscard]] bool Write(std::string_view) override { return true; }
    [[nodiscard]] int GetError() const override { return 0; }
};

// The vertices simplifying leaves out of the layer's shapes, as its writing will.
std::int64_t SimplifyingRemoves(LayerRun& run) {
    if (run.request.geometry == GeometryMode::Pins || !(run.request.simplifyTolerance > 0.0)) {
        return 0;
    }
    CNoBytes nothing;
    CKmlWriter writer(nothing, run.converter);
    const std::unique_ptr<LayerWriting> writing = StartLayer(writer, run);
    ExportReport counted;  // the writing counts them
    std::int64_t removed = 0;
    const CFeatureList& features = *run.shapeLayer->GetFeatureList();
    CFeatureList::Cursor cursor;
    features.Begin(cursor);
    while (const CFeature* feature = features.Next(cursor)) {
        if (writing->placemarks->Prepare(*feature, nullptr, counted)) {
            removed += writing->placemarks->GetVerticesRemoved();
        }
    }
    return removed;
}

// Writes a layer alone's placemarks for the parts of a split document: the first half of its
// features to the file of placemarks writer writes, and on a second core meanwhile the second
// half to secondFile, as file 1, through a writer of its own (the same markup either way). The
// parts are planned from both once they are written. PROJ's transformations and the inside
// points found ahead are left to the one thread they are made for, and a small layer to one
// writer. True when secondFile holds placemarks.
bool WriteSplitLayer(CKmlWriter& writer, LayerRun& run, LayerWriting& writing,
                     SplitPlacemarks& split, platform::IByteSink& secondFile,
                     platform::INoticeTarget* target) {
    const ExportRequest& request = run.request;
    ExportReport& report = run.report;
    const CFeatureList& features = *run.shapeLayer->GetFeatureList();
    CCachedRecordTable* const table = run.tableLayer->GetTable();
    const CRowIndex* const rows = run.rows ? &*run.rows : nullptr;
    // Below this many features a second writer costs more than it spares.
    constexpr int kSmallestHalved = 8192;
    const unsigned cores = request.threads == 0 ? platform::UsableCores() : request.threads;
    platform::CTextConverter secondConverter;
    if (cores < 2 || features.GetCount() < kSmallestHalved || !split.empty() ||
        request.reprojector != nullptr || writing.insidePoints ||
        !secondConverter.Open(report.codePage)) {
        WriteSplitPlacemarks(writer, features, table, rows, *writing.placemarks, request.geometry,
                             0, split, target, report, request.cancel);
        return false;
    }
    const auto half = static_cast<std::size_t>(features.GetCount()) / 2;
    split.reserve(static_cast<std::size_t>(features.GetCount()));
    CKmlWriter secondWriter(secondFile, secondConverter);
    const std::unique_ptr<LayerWriting> second =
        StartLayer(secondWriter, run, &secondConverter, &writing.context);
    ExportReport secondReport;
    SplitPlacemarks secondSplit;
    // Both writers read the rows at once: the cache must not grow its index meanwhile, and
    // when it holds every row already (the load reads them ahead) neither takes its lock.
    bool rowsHeld = false;
    if (table != nullptr && rows == nullptr) {
        table->Reserve(static_cast<std::size_t>(features.GetCount()));
        rowsHeld = HoldsRowsOf(*table, features);
    }
    bool secondFlushed = false;
    {
        const std::jthread secondHalf([&] {
            WriteSplitPlacemarks(secondWriter, features, table, rows, *second->placemarks,
                                 request.geometry, 0, secondSplit, nullptr, secondReport,
                                 request.cancel, {half, SIZE_MAX, 1, rowsHeld});
            secondFlushed = secondWriter.Flush();
        });
        WriteSplitPlacemarks(writer, features, table, rows, *writing.placemarks, request.geometry,
                             0, split, target, report, request.cancel, {0, half, 0, rowsHeld});
    }
    AddPreparedCounts(report, secondReport);
    report.placemarks += secondReport.placemarks;
    PlacemarkCounts& counts = writing.counts;
    const PlacemarkCounts& later = second->counts;
    if (later.timesUnreadable > 0 && counts.timesUnreadable == 0)
        counts.firstUnreadableTime = later.firstUnreadableTime;
    counts.namesLeftOut += later.namesLeftOut;
    counts.timesUnreadable += later.timesUnreadable;
    run.converter.CountReplaced(secondConverter.GetReplacedBytes());
    split.Append(secondSplit);
    if (!secondFlushed && report.outputErrno == 0) report.outputErrno = secondFile.GetError();
    return true;
}

// Writes one layer's placemarks and adds what writing them met to its report; the entries of
// the tiles when regionated. Split placemarks are added to split as the layer numbered layer;
// layerFolders when the parts hold a Folder per layer. A layer alone may write the second half
// of its placemarks to secondFile (secondUsed then set).
std::vector<KmzEntry> WriteLayer(CKmlWriter& writer, LayerRun& run, LayerForm form,
                                 platform::INoticeTarget* target, SplitPlacemarks* split = nullptr,
                                 std::uint32_t layer = 0, bool layerFolders = false,
                                 platform::IByteSink* secondFile = nullptr,
                                 bool* secondUsed = nullptr) {
    const ExportRequest& request = run.request;
    ExportReport& report = run.report;
    const Look& look = run.look;
    const std::unique_ptr<LayerWriting> writing = StartLayer(writer, run);
    CPlacemarkWriter& placemarks = *writing->placemarks;
    const CFeatureList& features = *run.shapeLayer->GetFeatureList();
    CCachedRecordTable* const table = run.tableLayer->GetTable();
    const CRowIndex* const rows = run.rows ? &*run.rows : nullptr;
    std::vector<KmzEntry> entries;
    switch (form) {
        case LayerForm::Regionated: {
            const RegionLayer alone = RegionLayerOf(run, *writing, {});
            entries = WriteRegionated(writer, {&alone, 1}, request.tileSize, target, report,
                                      request.threads, request.tileVertices, request.cancel);
            break;
        }
        case LayerForm::Split: {
            if (secondFile != nullptr && split->empty()) {
                *secondUsed = WriteSplitLayer(writer, run, *writing, *split, *secondFile, target);
            } else {
                WriteSplitPlacemarks(writer, features, table, rows, placemarks, request.geometry,
                                     layer, *split, target, report, request.cancel);
            }
            if (run.folderField >= 0) {
                report.warnings.push_back(
                    layerFolders ? "the parts of a split document hold no folders by field value; "
                                   "each holds a Folder per layer with the placemarks of one area"
                                 : "the parts of a split document hold no folders; each holds the "
                                   "placemarks of one area");
            }
            break;
        }
        case LayerForm::Document:
            WriteDocument(writer, features, table, rows, placemarks, look.styles + look.overlay,
                          run.folderField, run.converter, target, report, request.cancel);
            break;
        case LayerForm::Folder: {
            BeginLayerFolder(writer, FolderName(run));
            // The legend goes with its layer, so it shows and hides with it.
            writer.WriteRaw(look.overlay);
            WritePlacemarks(writer, features, table, rows, placemarks, run.folderField,
                            run.converter, target, report, request.cancel);
            EndLayerFolder(writer);
            break;
        }
    }
    FinishLayer(run, *writing);
    return entries;
}

// Writes the layers that were read as the tiles of one regionated archive, a Folder per layer
// in each tile; the tree's figures go into tree.
std::vector<KmzEntry> WriteRegionatedLayers(CKmlWriter& writer,
                                            std::vector<std::unique_ptr<LayerRun>>& runs,
                                            std::uint32_t tileSize, std::int64_t tileVertices,
                                            unsigned threads, platform::INoticeTarget* target,
                                            ExportReport& tree, CancelFlag cancel) {
    std::vector<LayerRun*> read;
    std::vector<std::unique_ptr<LayerWriting>> writings;
    std::vector<std::string> folders;
    for (auto& run : runs) {
        if (run->report.outcome != ExportOutcome::Completed) continue;
        read.push_back(run.get());
        writings.push_back(StartLayer(writer, *run));
        folders.push_back(FolderName(*run));
    }
    std::vector<RegionLayer> layers;
    layers.reserve(read.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        layers.push_back(RegionLayerOf(*read[i], *writings[i], folders[i]));
    }
    std::vector<KmzEntry> entries =
        WriteRegionated(writer, layers, tileSize, target, tree, threads, tileVertices, cancel);
    for (std::size_t i = 0; i < read.size(); ++i) FinishLayer(*read[i], *writings[i]);
    return entries;
}

// The counts of a run over many layers: the sums of theirs.
void AddLayerCounts(ExportReport& total, const ExportReport& layer) {
    for (int ExportReport::*const count :
         {&ExportReport::placemarks, &ExportReport::skippedRecords, &ExportReport::records,
          &ExportReport::namesLeftOut, &ExportReport::notPlaces, &ExportReport::outOfRangePoints,
          &ExportReport::notReprojected, &ExportReport::otherTypeRecords,
          &ExportReport::styleClasses, &ExportReport::folders, &ExportReport::timesUnreadable,
          &ExportReport::numbersUnreadable}) {
        total.*count += layer.*count;
    }
    AddGeometryCounts(total.geometry, layer.geometry);
    total.replacedBytes += layer.replacedBytes;
    total.wroteLegend = total.wroteLegend || layer.wroteLegend;
    if (layer.codePage.empty()) return;  // never read
    if (total.codePage.empty()) {
        total.codePage = layer.codePage;
        total.codePageSource = layer.codePageSource;
    } else {
        // The report names each layer's own where they differ.
        if (total.codePage != layer.codePage) total.codePage = "per layer";
        if (total.codePageSource != layer.codePageSource) total.codePageSource = "per layer";
    }
}

}  // namespace

ExportReport RunExport(const ExportRequest& request, platform::INoticeTarget* target) {
    ExportReport report;
    if (request.layers.empty() && !request.source && !platform::Exists(request.shapePath)) {
        report.outcome = ExportOutcome::ShapeNotFound;
        return report;
    }
    // Replacing an input would destroy the very data being converted, and nothing written
    // afterwards could bring it back; so this is settled before anything is opened.
    const bool kmz = request.kmzByExtension && IsKmzPath(request.kmlPath);
    const std::vector<std::string> inputs = FilesRead(request);
    if (const auto clash = FindInputClash(OutputPaths(request, kmz), inputs)) {
        report.outcome = ExportOutcome::KmlIsInput;
        report.clashingOutput = clash->output;
        report.clashingInput = clash->input;
        return report;
    }

    // A run of many layers writes one Folder each; a layer that cannot be read is left out,
    // and the run fails only when none can.
    const bool many = request.layers.size() > 1 || request.layerFolders;
    std::vector<std::unique_ptr<LayerRun>> runs;
    const CRunsHandover handover(runs, request.keepLayers);
    if (request.layers.empty()) {
        runs.push_back(std::make_unique<LayerRun>());
        runs.back()->request = request;
    } else {
        ExportRequest base = request;
        base.layers.clear();
        for (const LayerRequest& layer : request.layers) {
            runs.push_back(std::make_unique<LayerRun>());
            runs.back()->request = RequestFor(base, layer);
            runs.back()->name = layer.name;
        }
    }
    for (auto& run : runs) {
        const bool loaded = LoadLayer(*run, target);
        // A load cut short reads as records missing; the run says why it stopped instead.
        if (IsCancelled(request.cancel)) {
            report.outcome = ExportOutcome::Cancelled;
            return report;
        }
        if (!loaded && !many) return std::move(run->report);
    }
    if (many && std::none_of(runs.begin(), runs.end(), [](const auto& run) {
            return run->report.outcome == ExportOutcome::Completed;
        })) {
        report.outcome = ExportOutcome::ShapeNotOpened;
        for (auto& run : runs) {
            report.layers.push_back({run->name, run->request.shapePath, std::move(run->report)});
        }
        report.layersSkipped = static_cast<int>(report.layers.size());
        return report;
    }

    ResolveSimplifyPixels(runs);
    // A document past the limits of the viewer it is written for goes into numbered parts
    // instead of the output itself; a regionated archive has tiles instead.
    const ViewerProfile& profile = ProfileFor(request.viewer);
    const bool limited = profile.maxPlacemarks > 0 || profile.maxVertices > 0;
    bool split = false;
    if (limited && !(kmz && request.regionate)) {
        // The layers of a run share its parts, so their records count together.
        std::int64_t placemarks = 0;
        std::int64_t vertices = 0;
        for (const auto& run : runs) {
            if (run->report.outcome != ExportOutcome::Completed) continue;
            const CFeatureList& features = *run->shapeLayer->GetFeatureList();
            placemarks += features.GetCount();
            vertices += VerticesOf(features, run->request.geometry);
        }
        split = !PassesLimits(profile, placemarks, vertices);
        // Simplified shapes may fit where the stored ones do not; only preparing every record
        // tells, a pass paid only then.
        if (split) {
            for (const auto& run : runs) {
                if (run->report.outcome == ExportOutcome::Completed) {
                    vertices -= SimplifyingRemoves(*run);
                }
            }
            split = !PassesLimits(profile, placemarks, vertices);
        }
    }
    platform::COutputFile output;
    if (!split && !output.Open(request.kmlPath)) {
        report.outcome = ExportOutcome::KmlNotAccessed;
        report.outputErrno = output.GetError();
        return report;
    }
    report.wroteKmz = kmz;
    const bool regionate = report.wroteKmz && request.regionate;
    // A KMZ's documents (its one document, or a regionated archive's tiles, each a piece of
    // its own) are deflated block by block while they are formatted, on the other cores, and
    // packed once complete; they never touch the disk.
    const bool streamed = report.wroteKmz && !split;
    std::optional<CStreamDeflater> deflater;
    if (streamed) deflater.emplace(request.threads);
    // A split document's placemarks go to a file of their own in a scratch folder; no other
    // run needs one.
    platform::CScratchDir scratch;
    if (split && !scratch.Create()) {
        report.outcome = ExportOutcome::KmlNotAccessed;
        report.outputErrno = scratch.GetError();
        output.Abort();
        return report;
    }
    // A split document's placemarks are written once, in file order, to a file of their own;
    // the parts are then put together from their markup.
    platform::COutputFile placemarkFile;
    if (split && !placemarkFile.Open(scratch.File("placemarks.kml"))) {
        report.outcome = ExportOutcome::KmlNotAccessed;
        report.outputErrno = placemarkFile.GetError();
        return report;
    }
    // A layer alone writes the second half of its placemarks to a second file on another core.
    platform::COutputFile secondPlacemarkFile;
    if (split && !many && !secondPlacemarkFile.Open(scratch.File("placemarks-2.kml"))) {
        report.outcome = ExportOutcome::KmlNotAccessed;
        report.outputErrno = secondPlacemarkFile.GetError();
        return report;
    }
    bool secondPlacemarks = false;

    std::vector<KmzFile> images;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        LayerRun& run = *runs[i];
        if (run.report.outcome != ExportOutcome::Completed) continue;
        run.report.wroteKmz = kmz;
        const std::string number = std::to_string(i + 1);
        PlanLayer(run, regionate, many ? "files/legend-" + number + ".png" : "files/legend.png",
                  many ? "l" + number : "");
        for (KmzFile& image : run.look.images) {
            // Every layer draws the same icon.
            if (std::none_of(images.begin(), images.end(),
                             [&](const KmzFile& kept) { return kept.name == image.name; })) {
                images.push_back(std::move(image));
            }
        }
    }

    CKmlWriter writer(streamed ? static_cast<platform::IByteSink&>(*deflater) : output,
                      runs.front()->converter);
    std::optional<CKmlWriter> placemarkWriter;
    if (split) placemarkWriter.emplace(placemarkFile, runs.front()->converter);
    CKmlWriter& layerWriter = split ? *placemarkWriter : writer;
    SplitPlacemarks splitPlacemarks;
    std::vector<KmzEntry> entries;
    if (!many) {
        ExportReport& single = runs.front()->report;
        entries = WriteLayer(layerWriter, *runs.front(),
                             split       ? LayerForm::Split
                             : regionate ? LayerForm::Regionated
                                         : LayerForm::Document,
                             target, &splitPlacemarks, 0, false,
                             split ? &secondPlacemarkFile : nullptr, &secondPlacemarks);
        if (single.outcome == ExportOutcome::NotReprojected && !IsCancelled(request.cancel)) {
            output.Abort();
            return std::move(single);
        }
        report = std::move(single);
    } else {
        if (regionate) {
            entries = WriteRegionatedLayers(writer, runs, request.tileSize, request.tileVertices,
                                            request.threads, target, report, request.cancel);
        } else {
            // Every layer's styles at the top of the document, where every client looks for
            // them (the parts put their own together).
            if (!split) {
                writer.WriteHeader();
                for (const auto& run : runs) writer.WriteRaw(run->look.styles);
            }
            for (std::size_t i = 0; i < runs.size(); ++i) {
                LayerRun* const run = runs[i].get();
                if (run->report.outcome == ExportOutcome::Completed) {
                    (void)WriteLayer(layerWriter, *run,
                                     split ? LayerForm::Split : LayerForm::Folder, target,
                                     &splitPlacemarks, static_cast<std::uint32_t>(i), true);
                }
            }
            if (!split) writer.WriteFooter();
        }
        for (auto& run : runs) {
            if (run->report.outcome != ExportOutcome::Completed) ++report.layersSkipped;
            AddLayerCounts(report, run->report);
            for (const std::string& warning : run->report.warnings) {
                report.warnings.push_back("'" + run->name + "': " + warning);
            }
            report.layers.push_back({run->name, run->request.shapePath, run->report});
        }
        report.wroteKmz = kmz;
        report.hasTable = std::any_of(runs.begin(), runs.end(),
                                      [](const auto& run) { return run->report.hasTable; });
    }

    // Stopped while writing: the documents are unfinished, and nothing is in place yet.
    if (IsCancelled(request.cancel)) {
        output.Abort();
        report.outcome = ExportOutcome::Cancelled;
        return report;
    }

    std::vector<DocumentPart> splitParts;
    // What every part begins with: one layer's parts hold its placemarks alone, as its plain
    // document does; many layers' parts hold a Folder for each, every layer's styles at the top.
    std::string partPreamble;
    std::vector<SplitLayer> partLayers;
    platform::CMappedFile placemarkBytes;
    platform::CMappedFile secondPlacemarkBytes;
    std::vector<std::string_view> placemarkFiles;
    bool placed = true;
    if (split) {
        placed = report.outputErrno == 0 && placemarkWriter->Flush() && placemarkFile.Commit();
        if (placed && secondPlacemarks) {
            placed = secondPlacemarkFile.Commit() &&
                     secondPlacemarkBytes.Open(scratch.File("placemarks-2.kml"));
            if (!placed) {
                report.outputErrno = secondPlacemarkFile.GetError() != 0
                                         ? secondPlacemarkFile.GetError()
                                         : secondPlacemarkBytes.GetError();
            }
        }
        if (!placed || !placemarkBytes.Open(scratch.File("placemarks.kml"))) {
            placed = false;
            if (report.outputErrno == 0) {
                report.outputErrno = placemarkFile.GetError() != 0 ? placemarkFile.GetError()
                                                                   : placemarkBytes.GetError();
            }
        } else if (many) {
            for (const auto& run : runs) {
                partPreamble.append(run->look.styles);
                partLayers.push_back({FolderName(*run), run->look.overlay});
            }
        } else {
            partPreamble = runs.front()->look.styles + runs.front()->look.overlay;
        }
        if (placed) {
            placemarkFiles.push_back(placemarkBytes.GetBytes());
            if (secondPlacemarks) placemarkFiles.push_back(secondPlacemarkBytes.GetBytes());
            splitParts = PlanParts(splitPlacemarks.places, profile.maxPlacemarks,
                                   profile.maxVertices, request.threads);
            if (target != nullptr) target->PostNotice({platform::WM_WRITE_PROGRESS, 100, "kml"});
        }
    }
    // The parts' names are known only now; none may be an input under another name (a link
    // named like a part would have its target overwritten), so that is settled before any
    // file appears.
    if (split) {
        std::vector<std::string> partPaths;
        for (std::size_t i = 0; i < splitParts.size(); ++i) {
            partPaths.push_back(PartPath(request.kmlPath, static_cast<int>(i) + 1));
        }
        partPaths.push_back(PartsIndexPath(request.kmlPath));
        if (const auto clash = FindInputClash(partPaths, inputs)) {
            output.Abort();
            ExportReport refused;
            refused.outcome = ExportOutcome::KmlIsInput;
            refused.clashingOutput = clash->output;
            refused.clashingInput = clash->input;
            return refused;
        }
    }
    // A document written to its file in the background is drained first, so a failed write
    // stops the run before anything is written beside it.
    const bool ownDocument = !streamed && !split;
    bool written = placed && writer.Flush() && (!ownDocument || output.Drain());
    if (!written && report.outputErrno == 0) {
        report.outputErrno = streamed ? deflater->GetError() : output.GetError();
    }
    // The last moment to stop: nothing has been put in place yet.
    if (IsCancelled(request.cancel)) {
        output.Abort();
        report.outcome = ExportOutcome::Cancelled;
        return report;
    }
    // A .kml document's images go into the folder beside it, before the document appears;
    // a device or a pipe gets the document alone.
    if (written && !images.empty() && WritesBeside(request, report.wroteKmz)) {
        for (const KmzFile& image : images) {
            int error = 0;
            if (!WriteBeside(request.kmlPath, platform::FileName(image.name), image.bytes, error)) {
                written = false;
                report.outputErrno = error;
                break;
            }
        }
    }
    written = written && (!ownDocument || output.Commit());
    if (!written && report.outputErrno == 0 && ownDocument) {
        report.outputErrno = output.GetError();
    }
    if (written && split) {
        int error = 0;
        const std::int64_t entryTime =
            request.archiveTime.value_or(platform::NewestModificationTime(inputs).value_or(0));
        // Called from several threads: each writes through a writer of its own, and reads
        // only what is shared.
        const PartDocumentWriter writeDocument = [&](DocumentPart& part,
                                                     platform::IByteSink& sink) {
            platform::CTextConverter markup;  // the parts hold markup alone, never converted
            CKmlWriter partWriter(sink, markup);
            WritePart(partWriter, part, placemarkFiles, splitPlacemarks, partLayers, partPreamble);
            return partWriter.Flush();
        };
        written = WriteOutputParts(splitParts, writeDocument, report.wroteKmz, entryTime, images,
                                   request.kmlPath, report, error, request.threads);
        if (!written) report.outputErrno = error;
    } else if (written && report.wroteKmz) {
        int error = 0;
        const std::int64_t entryTime =
            request.archiveTime.value_or(platform::NewestModificationTime(inputs).value_or(0));
        if (regionate) {
            std::vector<DeflatedStretch> pieces;
            written = deflater->Finish(pieces);
            if (!written) error = deflater->GetError();
            // The root is written last and packed first.
            if (written && !pieces.empty()) {
                std::rotate(pieces.begin(), pieces.end() - 1, pieces.end());
            }
            written = written && WriteKmzEntriesDeflated(entries, std::move(pieces), entryTime,
                                                         output, error, images);
        } else {
            DeflatedStretch deflated;
            written = deflater->Finish(deflated);
            if (!written) error = deflater->GetError();
            written =
                written && WriteKmzDeflated(std::move(deflated), entryTime, output, error, images);
        }
        written = written && output.Commit();
        if (!written) report.outputErrno = error != 0 ? error : output.GetError();
    }
    if (!written) {
        report.outcome = ExportOutcome::KmlNotWritten;
        output.Abort();
    }

    // Vertices as a viewer counts them: a pin is one, beside any shape.
    const std::int64_t verticesShown =
        report.geometry.verticesWritten +
        (request.geometry != GeometryMode::Shapes ? report.placemarks : 0);
    if (written && request.viewer == ViewerTarget::EarthPro) {
        DocumentSize size;
        size.placemarks = report.placemarks;
        size.vertices = verticesShown;
        size.kmz = report.wroteKmz;
        size.bytes = static_cast<std::int64_t>(writer.GetOffset());
        if (report.wroteKmz) {
            std::error_code ec;
            const auto bytes = std::filesystem::file_size(request.kmlPath, ec);
            if (!ec) size.bytes = static_cast<std::int64_t>(bytes);
        }
        size.networkLinks = regionate ? report.tiles : 0;
        size.coarserVersions = regionate ? report.coarserVersions : 0;
        size.screenOverlay = std::any_of(
            runs.begin(), runs.end(), [](const auto& run) { return !run->look.overlay.empty(); });
        for (ViewerShortfall& shortfall : ShortfallsOf(size)) {
            report.viewerWarnings.push_back({shortfall.target, std::move(shortfall.what)});
        }
    }
    return report;
}

std::string_view MessageFor(ExportOutcome outcome) {
    switch (outcome) {
        case ExportOutcome::ShapeNotFound: return kMsgShpNotFound;
        case ExportOutcome::ShapeNotOpened: return kMsgShpNotOpened;
        case ExportOutcome::KmlNotAccessed: return kMsgKmlNotAccessed;
        case ExportOutcome::KmlNotWritten:
        // Only the command line reprojects; no document was written.
        case ExportOutcome::NotReprojected: return kMsgKmlNotWritten;
        case ExportOutcome::KmlIsInput: return kMsgKmlIsInput;
        case ExportOutcome::Cancelled: return kMsgKmlNotWritten;
        case ExportOutcome::Completed: break;
    }
    return kMsgCompleted;
}

}  // namespace exporter
