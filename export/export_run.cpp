#include "export/export_run.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "export/source/code_page_choice.h"
#include "export/geometry/inside_points.h"
#include "export/package/images.h"
#include "export/kml/kml_text.h"
#include "export/kml/kml_writer.h"
#include "export/package/kmz_archive.h"
#include "export/kml/placemark_writer.h"
#include "export/kml/regionated_document.h"
#include "export/kml/tile_markup.h"
#include "export/source/reprojector.h"
#include "export/source/attribute_values.h"
#include "export/source/input_files.h"
#include "layers/dbf_table_layer.h"
#include "layers/places.h"
#include "layers/shape_file_layer.h"
#include "platform/file_system.h"
#include "platform/output_file.h"
#include "platform/scratch_dir.h"
#include "platform/text_converter.h"

namespace exporter {

namespace {

// shapelib's code for MultiPatch files, kept here so that its header stays in layers/.
constexpr int kMultiPatchType = 31;

// What the reading of the shapefile and its table did that the user should know of.
std::vector<std::string> IndexWarnings(const CShapeFileLayer& shapes, const CDbfTableLayer* table) {
    std::vector<std::string> warnings;
    const int records = shapes.GetRecordCount();
    switch (shapes.GetIndexSource()) {
        case ShapeIndexSource::File: break;
        case ShapeIndexSource::Missing:
            warnings.emplace_back(
                "no .shx beside the shapefile; records read from the .shp in order");
            break;
        case ShapeIndexSource::Short:
            warnings.push_back("the .shx lists " + std::to_string(shapes.GetListedRecords()) +
                               " records, the .shp holds " + std::to_string(records) +
                               "; records read from the .shp in order");
            break;
    }
    if (const int others = shapes.GetOtherTypeRecords(); others > 0) {
        const RecordOfType& first = *shapes.GetFirstOtherType();
        warnings.push_back(
            std::to_string(others) + " records are of another shape type than the " +
            std::string(ShapeTypeName(shapes.GetShapeType())) +
            " the file's header names (the first: record " + std::to_string(first.number) + ", a " +
            std::string(ShapeTypeName(first.shapeType)) + "); each was converted by its own type");
    }
    if (table != nullptr && table->GetRowCount() > records) {
        warnings.push_back("the .dbf holds " + std::to_string(table->GetRowCount()) +
                           " rows, the shapefile " + std::to_string(records) +
                           " records; the rows without a record are not converted");
    }
    return warnings;
}

// The file-wide facts geometry building needs, from one pass over the features.
GeometryContext ContextFor(const CFeatureList& features, const ExportRequest& request,
                           int shapeType) {
    GeometryContext context;
    context.multiPatch = shapeType == kMultiPatchType;
    context.useZ = request.style.altitude != AltitudeMode::Clamp;
    int clockwise = 0;
    int counterClockwise = 0;
    bool inRange = true;
    CFeatureList::Cursor cursor;
    features.Begin(cursor);
    while (const CFeature* feature = features.Next(cursor)) {
        if (feature->GetKind() == FK_POLYGON && !context.multiPatch) {
            CountWindings(*feature, clockwise, counterClockwise);
        }
        // Records with no place among their coordinates get no placemark and say nothing of
        // the file's positions.
        if (inRange && request.reprojector == nullptr && feature->GetVertexCount() > 0 &&
            layers::HoldsOnlyPlaces(*feature)) {
            Bounds b;
            feature->GetBounds(b);
            inRange =
                IsLongitudeLatitude({b.xmin, b.ymin}) && IsLongitudeLatitude({b.xmax, b.ymax});
        }
    }
    context.reversedWinding = clockwise == 0 && counterClockwise > 0;
    context.geographic = request.reprojector != nullptr || inRange;
    return context;
}

// The features of one Folder, in record order.
struct FolderGroup {
    std::string name;  // UTF-8, escaped
    std::vector<const CFeature*> features;
};

// The features grouped by the field's value: numbers in numeric order for a numeric field,
// text in code-point order, blanks and records without a row last.
std::vector<FolderGroup> GroupByField(const CFeatureList& features, const CRowIndex& rows,
                                      const CCachedRecordTable* table, int field,
                                      platform::CTextConverter& converter) {
    const bool numeric = table != nullptr && field < table->GetFieldCount() &&
                         (table->GetFields().Get(field).GetKind() == FIELD_INTEGER ||
                          table->GetFields().Get(field).GetKind() == FIELD_DOUBLE);
    // (rank, number, text): rank 0 for numbers, 1 for text, 2 for no value.
    using Key = std::tuple<int, double, std::string>;
    std::map<Key, std::size_t> index;
    std::vector<FolderGroup> groups;
    CFeatureList::Cursor cursor;
    features.Begin(cursor);
    while (const CFeature* feature = features.Next(cursor)) {
        const CAttrRecord* record = rows.Get(feature->GetNumber());
        Key key{2, 0.0, {}};
        if (record != nullptr && field < record->GetValueCount() &&
            !record->GetValue(field).empty()) {
            std::string text = converter.ToUtf8(record->GetValue(field));
            const std::optional<double> number =
                numeric ? ReadNumber(record->GetValue(field)) : std::nullopt;
            if (number) {
                key = {0, *number, std::move(text)};
            } else {
                key = {1, 0.0, std::move(text)};
            }
        }
        auto [at, added] = index.emplace(std::move(key), groups.size());
        if (added) {
            std::string name;
            const std::string& text = std::get<2>(at->first);
            AppendXmlText(name, text.empty() ? std::string_view("(blank)") : text);
            groups.push_back({std::move(name), {}});
        }
        groups[at->second].features.push_back(feature);
    }
    std::vector<FolderGroup> sorted;
    sorted.reserve(groups.size());
    for (const auto& [key, at] : index) sorted.push_back(std::move(groups[at]));
    return sorted;
}

// The fields this run reads numbers from, each once: a value is read alike by every option
// that takes it, so it is counted once when it holds no number.
std::vector<int> NumberFields(const ExportRequest& request, const CCachedRecordTable& table,
                              bool regionate, int folderField) {
    const auto numeric = [&table](int field) {
        const int kind = table.GetFields().Get(field).GetKind();
        return kind == FIELD_INTEGER || kind == FIELD_DOUBLE;
    };
    std::vector<int> fields;
    const auto add = [&](std::optional<int> field, bool onlyNumeric) {
        if (!field || *field < 0 || *field >= table.GetFieldCount()) return;
        if (onlyNumeric && !numeric(*field)) return;
        if (std::find(fields.begin(), fields.end(), *field) == fields.end()) {
            fields.push_back(*field);
        }
    };
    // Heights and ranks read a number from any field they are given; classes and folders only
    // from a numeric one, and text as text.
    if (request.geometry != GeometryMode::Pins) add(request.heightField, false);
    if (regionate) add(request.rankField, false);
    add(request.styling.colorField, true);
    add(folderField >= 0 ? std::optional<int>(folderField) : std::nullopt, true);
    return fields;
}

// rows, when given, holds every record's row already; else each is fetched from table, which
// keeps it for the writing.
UnreadableNumbers CountUnreadableNumbers(const CFeatureList& features, const CRowIndex* rows,
                                         CCachedRecordTable* table,
                                         const std::vector<int>& fields) {
    UnreadableNumbers unreadable;
    if (fields.empty() || table == nullptr) return unreadable;
    CFeatureList::Cursor cursor;
    features.Begin(cursor);
    while (const CFeature* feature = features.Next(cursor)) {
        const CAttrRecord* record =
            rows != nullptr ? rows->Get(feature->GetNumber()) : table->Get(feature->GetNumber());
        if (record == nullptr) continue;
        for (const int field : fields) {
            if (field < record->GetValueCount()) unreadable.Check(record->GetValue(field), field);
        }
    }
    return unreadable;
}

// rows, when given, holds every record's row already; else each is fetched from table. With a
// folderField (-1 for none) the placemarks go into one Folder per value.
void WriteDocument(CKmlWriter& writer, const CFeatureList& features, CCachedRecordTable* table,
                   const CRowIndex* rows, CPlacemarkWriter& placemarks, std::string_view preamble,
                   int folderField, platform::CTextConverter& converter,
                   platform::INoticeTarget* target, ExportReport& report) {
    // Writing reports its progress in twentieths, as loading does.
    const int total = features.GetCount();
    const int step = std::max(total / 20, 1);
    int done = 0;
    const auto postProgress = [&](int percent) {
        if (target != nullptr) target->PostNotice({platform::WM_WRITE_PROGRESS, percent, "kml"});
    };
    // Every feature's record is fetched: room for them all at once, rather than growing the
    // cache's index by copies as it fills.
    if (table != nullptr) table->Reserve(static_cast<std::size_t>(total));
    const auto writeFeature = [&](const CFeature* feature) {
        if (++done % step == 0 && done < total)
            postProgress(static_cast<int>(std::int64_t{done} * 100 / total));
        // Every record is fetched, named or not, so the table ends the run holding them all.
        const CAttrRecord* record = rows != nullptr    ? rows->Get(feature->GetNumber())
                                    : table != nullptr ? table->Get(feature->GetNumber())
                                                       : nullptr;
        if (placemarks.Prepare(*feature, record, report)) placemarks.Write(writer, report);
    };
    writer.WriteHeader();
    if (!preamble.empty()) writer.WriteRaw(preamble);
    if (folderField >= 0 && rows != nullptr) {
        for (const FolderGroup& group :
             GroupByField(features, *rows, table, folderField, converter)) {
            writer.WriteRaw("<Folder>\r\n<name>" + group.name + "</name>\r\n");
            for (const CFeature* feature : group.features) writeFeature(feature);
            writer.WriteRaw("</Folder>\r\n");
            ++report.folders;
        }
    } else {
        CFeatureList::Cursor cursor;
        features.Begin(cursor);
        while (const CFeature* feature = features.Next(cursor)) writeFeature(feature);
    }
    writer.WriteFooter();
    postProgress(100);
}

// A path as a relative URL: every byte outside the unreserved set percent-encoded.
std::string UrlPath(std::string_view path) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string url;
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            url.push_back(c);
        } else {
            url.push_back('%');
            url.push_back(kHex[b >> 4]);
            url.push_back(kHex[b & 0xf]);
        }
    }
    return url;
}

// The folder beside a .kml document that holds its images: "map.kml" keeps them in
// "map_files".
std::string FilesFolderName(const std::string& kmlPath) {
    std::string name = platform::FileName(kmlPath);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name + "_files";
}

std::filesystem::path FilesFolder(const std::string& kmlPath) {
    return std::filesystem::path(kmlPath).parent_path() / FilesFolderName(kmlPath);
}

// Whether a .kml document gets the images it refers to beside it: a device or a pipe gets the
// document alone.
bool WritesBeside(const ExportRequest& request, bool kmz) {
    return !kmz && request.kmlPath != "-" &&
           (platform::IsRegularFile(request.kmlPath) || !platform::Exists(request.kmlPath));
}

// Every path the run writes: the document, and the images beside a .kml.
std::vector<std::string> OutputPaths(const ExportRequest& request, bool kmz) {
    std::vector<std::string> paths{request.kmlPath};
    const std::string icon = IconFileName(request.styling.icon);
    if (!icon.empty() && WritesBeside(request, kmz)) {
        paths.push_back((FilesFolder(request.kmlPath) / icon).string());
    }
    return paths;
}

// Writes an image into the folder beside the document; false with errno in error.
bool WriteBeside(const std::string& kmlPath, const std::string& name, const std::string& bytes,
                 int& error) {
    const std::filesystem::path folder = FilesFolder(kmlPath);
    std::error_code ec;
    std::filesystem::create_directory(folder, ec);
    if (ec) {
        error = ec.value();
        return false;
    }
    platform::COutputFile file;
    if (!file.Open((folder / name).string()) || !file.Write(bytes) || !file.Commit()) {
        error = file.GetError();
        return false;
    }
    return true;
}

// The legend as a ScreenOverlay in the lower left corner, at its own size in pixels.
std::string LegendOverlay(const LegendImage& legend, std::string_view href) {
    return "<ScreenOverlay>\r\n<name>Legend</name>\r\n<Icon><href>" + std::string(href) +
           "</href></Icon>\r\n"
           "<overlayXY x=\"0\" y=\"0\" xunits=\"fraction\" yunits=\"fraction\"/>\r\n"
           "<screenXY x=\"10\" y=\"30\" xunits=\"pixels\" yunits=\"pixels\"/>\r\n"
           "<size x=\"" +
           std::to_string(legend.width) + "\" y=\"" + std::to_string(legend.height) +
           "\" xunits=\"pixels\" yunits=\"pixels\"/>\r\n</ScreenOverlay>\r\n";
}

// What a document shows besides its placemarks: the shared styles, the legend, and the
// images they refer to.
struct Look {
    StylePlan plan;
    std::string styles;           // the Style elements
    std::string overlay;          // the legend's ScreenOverlay
    std::vector<KmzFile> images;  // paths inside a KMZ ("files/circle.png")
};

// What the placemarks draw: a file's records share its kind, but records of other types
// converted by their own kind draw theirs too.
DrawnKinds KindsDrawnBy(const CFeatureList& features, GeometryMode mode) {
    CFeatureList::Cursor cursor;
    features.Begin(cursor);
    const CFeature* first = features.Next(cursor);
    DrawnKinds kinds = KindsDrawn(first != nullptr ? first->GetKind() : FK_POINT, mode);
    while (const CFeature* feature = features.Next(cursor)) {
        if (feature->GetKind() == first->GetKind()) continue;
        const DrawnKinds more = KindsDrawn(feature->GetKind(), mode);
        kinds.points = kinds.points || more.points;
        kinds.lines = kinds.lines || more.lines;
        kinds.polygons = kinds.polygons || more.polygons;
    }
    return kinds;
}

Look PrepareLook(const ExportRequest& request, const CFeatureList& features, const CRowIndex& rows,
                 const CCachedRecordTable* table, platform::CTextConverter& converter,
                 ExportReport& report) {
    Look look;
    look.plan = PlanStyles(request.styling, features, rows, table, converter);
    if (look.plan.Empty()) return look;
    const IconShape icon = request.styling.icon;
    const std::string iconName = IconFileName(icon);
    const std::string iconHref = report.wroteKmz
                                     ? "files/" + iconName
                                     : UrlPath(FilesFolderName(request.kmlPath) + "/" + iconName);
    if (!iconName.empty()) {
        if (auto png = DrawIcon(icon))
            look.images.push_back({"files/" + iconName, std::move(*png)});
    }
    AppendSharedStyles(look.styles, look.plan, request.styling,
                       KindsDrawnBy(features, request.geometry), iconHref);
    report.styleClasses = static_cast<int>(look.plan.classes.size());
    if (report.wroteKmz && request.styling.colorField && report.hasTable) {
        if (auto legend = DrawLegend(look.plan)) {
            look.overlay = LegendOverlay(*legend, "files/legend.png");
            look.images.push_back({"files/legend.png", std::move(legend->png)});
            report.wroteLegend = true;
        }
    }
    return look;
}

}  // namespace

ExportReport RunExport(const ExportRequest& request, platform::INoticeTarget* target) {
    ExportReport report;
    if (!platform::Exists(request.shapePath)) {
        report.outcome = ExportOutcome::ShapeNotFound;
        return report;
    }
    // Replacing an input would destroy the very data being converted, and nothing written
    // afterwards could bring it back; so this is settled before anything is opened.
    const bool kmz = request.kmzByExtension && IsKmzPath(request.kmlPath);
    if (const auto clash =
            FindInputClash(OutputPaths(request, kmz), InputFilesOf(request.shapePath))) {
        report.outcome = ExportOutcome::KmlIsInput;
        report.clashingOutput = clash->output;
        report.clashingInput = clash->input;
        return report;
    }

    const std::atomic<bool> cancel{false};
    auto shapeLayer = std::make_unique<CShapeFileLayer>("shp", request.shapePath);
    shapeLayer->SetReadOptions(
        {request.walkWithoutIndex, request.everyShapeType, request.otherRecordTypes});
    const bool opened = shapeLayer->Open(&cancel, 0, 1);
    report.shapeType = shapeLayer->GetShapeType();
    if (!opened) {
        report.outcome = ExportOutcome::ShapeNotOpened;
        report.shapeError = shapeLayer->GetOpenError();
        return report;
    }
    (void)shapeLayer->Load(Bounds{}, &cancel, target, 1);
    report.unreadableRecords = shapeLayer->GetUnreadableRecords();
    report.otherTypeRecords = shapeLayer->GetOtherTypeRecords();
    const auto unreadable = static_cast<int>(report.unreadableRecords.size());
    report.skippedRecords = unreadable;
    if (const auto& refused = shapeLayer->GetFirstRefusedType();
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
        return report;
    }

    auto tableLayer = std::make_unique<CDbfTableLayer>("map_attr", TablePathFor(request.shapePath));
    report.hasTable = tableLayer->Open(&cancel, 0);
    shapeLayer->SetAttributeLayer(tableLayer.get());

    const CodePageChoice choice =
        ChooseCodePage(request.codePage, report.hasTable ? tableLayer.get() : nullptr);
    report.codePage = choice.codePage;
    report.codePageSource = choice.source;
    report.warnings = IndexWarnings(*shapeLayer, report.hasTable ? tableLayer.get() : nullptr);
    report.warnings.insert(report.warnings.end(), choice.warnings.begin(), choice.warnings.end());
    platform::CTextConverter converter;
    if (!converter.Open(choice.codePage)) {
        report.warnings.push_back("cannot convert from " + choice.codePage + "; using UTF-8");
        (void)converter.Open("UTF-8");
        report.codePage = "UTF-8";
    }

    platform::COutputFile output;
    if (!output.Open(request.kmlPath)) {
        report.outcome = ExportOutcome::KmlNotAccessed;
        report.outputErrno = output.GetError();
        return report;
    }
    // A KMZ's document is written to a scratch file first and packed once complete.
    report.wroteKmz = kmz;
    const bool regionate = report.wroteKmz && request.regionate;
    // A regionated archive's documents go one after another into one scratch file, each
    // packed as an entry of its own.
    const std::string scratchName = regionate ? "tiles.kml" : "doc.kml";
    platform::CScratchDir scratch;
    platform::COutputFile kmzDocument;
    platform::COutputFile& document = report.wroteKmz ? kmzDocument : output;
    if (report.wroteKmz && (!scratch.Create() || !kmzDocument.Open(scratch.File(scratchName)))) {
        report.outcome = ExportOutcome::KmlNotAccessed;
        report.outputErrno = scratch.GetError() != 0 ? scratch.GetError() : kmzDocument.GetError();
        output.Abort();
        return report;
    }

    PlacemarkParts parts;
    if (request.fieldPosition && *request.fieldPosition >= 0 && request.useLabel) {
        parts.namedField = request.fieldPosition;
    }
    CKmlWriter writer(document, converter);
    std::vector<std::string> dataNames;
    if (request.writeAttributes && report.hasTable) {
        for (int i = 0; i < tableLayer->GetFieldCount(); ++i) {
            dataNames.push_back(writer.MakeDataName(tableLayer->GetFieldName(i)));
        }
    }
    parts.dataNames = dataNames;
    const CFeatureList& features = *shapeLayer->GetFeatureList();
    CCachedRecordTable* const table = tableLayer->GetTable();

    // Folders, like every field option, need the table; a regionated archive has its tiles
    // instead.
    const int folderField = report.hasTable && !regionate ? request.folderField.value_or(-1) : -1;
    // Classes and folders read every row before the first placemark; the writing then takes
    // them from the same index instead of looking each up again.
    std::optional<CRowIndex> rows;
    if (report.hasTable && (request.styling.colorField || folderField >= 0)) {
        rows.emplace(features, table);
    }
    const UnreadableNumbers unreadableNumbers = CountUnreadableNumbers(
        features, rows ? &*rows : nullptr, report.hasTable ? table : nullptr,
        report.hasTable ? NumberFields(request, *table, regionate, folderField)
                        : std::vector<int>());
    const Look look =
        PrepareLook(request, features, rows ? *rows : CRowIndex(), table, converter, report);
    if (!look.plan.Empty()) parts.styles = &look.plan;
    std::optional<CBalloonWriter> balloon;
    if (request.description && report.hasTable) {
        balloon.emplace(*request.description, table, converter);
        parts.balloon = &*balloon;
    }
    if (report.hasTable) parts.time = request.time;
    const CPlacemarkHead head(parts);
    PlacemarkCounts counts;
    GeometryContext context;
    if (request.geometry != GeometryMode::Pins)
        context = ContextFor(features, request, report.shapeType);
    context.fixedHeight = request.heightField.has_value();
    writer.SetPrecision(request.style.precision);
    CPlacemarkWriter placemarks(request, context, table, head, counts);
    // Inside points are the costly part of such a run, so they are found ahead on every core.
    // Their helpers read the features, so they end before the layers go.
    std::optional<CInsidePoints> insidePoints;
    if (request.labelPlacement == LabelPlacement::Inside &&
        request.geometry != GeometryMode::Shapes && features.GetKind() == FK_POLYGON) {
        insidePoints.emplace(features, request.threads);
        placemarks.SetInsidePoints(&*insidePoints);
    }
    std::vector<KmzEntry> entries;
    if (regionate) {
        // Tiles refer to the shared styles in the root document.
        parts.styleDocument = kRootFromTile;
        const CPlacemarkHead tileHead(parts);
        entries =
            WriteRegionated(writer, features, placemarks,
                            {head, tileHead, look.styles, look.overlay}, request, target, report);
    } else {
        WriteDocument(writer, features, table, rows ? &*rows : nullptr, placemarks,
                      look.styles + look.overlay, folderField, converter, target, report);
    }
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
    report.numbersUnreadable = unreadableNumbers.count;
    if (unreadableNumbers.count > 0) {
        report.warnings.push_back(
            std::to_string(unreadableNumbers.count) +
            " values of numeric fields hold no number (the first: '" +
            converter.ToUtf8(unreadableNumbers.first) + "' in " +
            converter.ToUtf8(table->GetFieldName(unreadableNumbers.firstField)) +
            "); they count as no value");
    }
    report.replacedBytes = converter.GetReplacedBytes();
    // Every position the reprojector was given failed: the .prj names a system PROJ cannot
    // transform from, and an empty document would pass for a converted shapefile.
    if (request.reprojector != nullptr && report.notReprojected > 0 && report.placemarks == 0) {
        report.outcome = ExportOutcome::NotReprojected;
        document.Abort();
        output.Abort();
        return report;
    }
    bool written = writer.Flush();
    if (!written) report.outputErrno = document.GetError();
    // A .kml document's images go into the folder beside it, before the document appears;
    // a device or a pipe gets the document alone.
    if (written && !look.images.empty() && WritesBeside(request, report.wroteKmz)) {
        for (const KmzFile& image : look.images) {
            int error = 0;
            if (!WriteBeside(request.kmlPath, platform::FileName(image.name), image.bytes, error)) {
                written = false;
                report.outputErrno = error;
                break;
            }
        }
    }
    written = written && document.Commit();
    if (!written && report.outputErrno == 0) report.outputErrno = document.GetError();
    if (written && report.wroteKmz) {
        int error = 0;
        const std::int64_t entryTime = request.archiveTime.value_or(
            platform::NewestModificationTime(InputFilesOf(request.shapePath)).value_or(0));
        written = (regionate ? WriteKmzEntries(scratch.File(scratchName), entries, entryTime,
                                               output, error, look.images)
                             : WriteKmz(scratch.File(scratchName), entryTime, output, error,
                                        look.images)) &&
                  output.Commit();
        if (!written) report.outputErrno = error != 0 ? error : output.GetError();
    }
    if (!written) {
        report.outcome = ExportOutcome::KmlNotWritten;
        output.Abort();
    }

    placemarks.SetInsidePoints(nullptr);
    insidePoints.reset();
    tableLayer.reset();
    shapeLayer.reset();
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
        case ExportOutcome::Completed: break;
    }
    return kMsgCompleted;
}

}  // namespace exporter
