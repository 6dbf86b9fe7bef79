#include "export/export_run.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/geometry/inside_points.h"
#include "export/geometry/record_geometry.h"
#include "export/kml/balloon_writer.h"
#include "export/kml/kml_writer.h"
#include "export/kml/placemark_writer.h"
#include "export/kml/plain_document.h"
#include "export/kml/regionated_document.h"
#include "export/kml/style_markup.h"
#include "export/kml/tile_markup.h"
#include "export/package/files_beside.h"
#include "export/package/images.h"
#include "export/package/kmz_archive.h"
#include "export/plan/row_index.h"
#include "export/plan/style_plan.h"
#include "export/source/code_page_choice.h"
#include "export/source/input_files.h"
#include "export/source/number_fields.h"
#include "export/source/reading_warnings.h"
#include "layers/dbf_table_layer.h"
#include "layers/shape_file_layer.h"
#include "platform/file_system.h"
#include "platform/output_file.h"
#include "platform/scratch_dir.h"
#include "platform/text_converter.h"

namespace exporter {

namespace {

// What a document shows besides its placemarks: the shared styles, the legend, and the
// images they refer to.
struct Look {
    StylePlan plan;
    std::string styles;           // the Style elements
    std::string overlay;          // the legend's ScreenOverlay
    std::vector<KmzFile> images;  // paths inside a KMZ ("files/circle.png")
};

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
            look.overlay = LegendOverlay(legend->width, legend->height, "files/legend.png");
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
        request.chosenCodePage
            ? *request.chosenCodePage
            : ChooseCodePage(request.codePage, report.hasTable ? tableLayer.get() : nullptr);
    report.codePage = choice.codePage;
    report.codePageSource = choice.source;
    report.warnings = ReadingWarnings(*shapeLayer, report.hasTable ? tableLayer.get() : nullptr);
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
        context = GeometryContextFor(features, request, report.shapeType);
    context.fixedHeight = request.heightField.has_value();
    writer.SetPrecision(request.style.precision);
    const PlacemarkOptions placing{request.geometry, request.style, request.labelPlacement,
                                   request.heightField, request.reprojector};
    CPlacemarkWriter placemarks(placing, context, table, head, counts);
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
                                               output, error, look.images, request.threads)
                             : WriteKmz(scratch.File(scratchName), entryTime, output, error,
                                        look.images, request.threads)) &&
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
