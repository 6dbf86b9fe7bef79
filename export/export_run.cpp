#include "export/export_run.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "export/code_page_choice.h"
#include "export/kml_writer.h"
#include "export/kmz_archive.h"
#include "export/placemark_writer.h"
#include "export/regions/regionated_document.h"
#include "export/reprojector.h"
#include "layers/dbf_table_layer.h"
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
        if (inRange && request.reprojector == nullptr && feature->GetVertexCount() > 0) {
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

void WriteDocument(CKmlWriter& writer, const CFeatureList& features, CPlacemarkWriter& placemarks,
                   platform::INoticeTarget* target, ExportReport& report) {
    // Writing reports its progress in twentieths, as loading does.
    const int total = features.GetCount();
    const int step = std::max(total / 20, 1);
    int done = 0;
    const auto postProgress = [&](int percent) {
        if (target != nullptr) target->PostNotice({platform::WM_WRITE_PROGRESS, percent, "kml"});
    };
    writer.WriteHeader();
    CFeatureList::Cursor cursor;
    features.Begin(cursor);
    while (const CFeature* feature = features.Next(cursor)) {
        if (++done % step == 0 && done < total)
            postProgress(static_cast<int>(std::int64_t{done} * 100 / total));
        if (placemarks.Prepare(*feature, report)) placemarks.Write(writer, report);
    }
    writer.WriteFooter();
    postProgress(100);
}

}  // namespace

ExportReport RunExport(const ExportRequest& request, platform::INoticeTarget* target) {
    ExportReport report;
    if (!platform::Exists(request.shapePath)) {
        report.outcome = ExportOutcome::ShapeNotFound;
        return report;
    }

    const std::atomic<bool> cancel{false};
    auto shapeLayer = std::make_unique<CShapeFileLayer>("shp", request.shapePath);
    shapeLayer->SetReadOptions({request.walkWithoutIndex, request.everyShapeType});
    const bool opened = shapeLayer->Open(&cancel, 0, 1);
    report.shapeType = shapeLayer->GetShapeType();
    if (!opened) {
        report.outcome = ExportOutcome::ShapeNotOpened;
        report.shapeError = shapeLayer->GetOpenError();
        return report;
    }
    (void)shapeLayer->Load(Bounds{}, &cancel, target, 1);
    report.unreadableRecords = shapeLayer->GetUnreadableRecords();
    const auto unreadable = static_cast<int>(report.unreadableRecords.size());
    report.skippedRecords = unreadable;
    if (unreadable > 0 && !request.skipFailures) {
        // A record the index lists but shapelib cannot read means a damaged or cut-short file;
        // a document without it would pass for the whole shapefile.
        report.outcome = ExportOutcome::ShapeNotOpened;
        report.shapeError = ShapeOpenError::Damaged;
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
    report.wroteKmz = request.kmzByExtension && IsKmzPath(request.kmlPath);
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

    std::optional<int> namedField;
    if (request.fieldPosition && *request.fieldPosition >= 0 && request.useLabel) {
        namedField = request.fieldPosition;
    }
    CKmlWriter writer(document, converter);
    std::vector<std::string> dataNames;
    if (request.writeAttributes && report.hasTable) {
        for (int i = 0; i < tableLayer->GetFieldCount(); ++i) {
            dataNames.push_back(writer.MakeDataName(tableLayer->GetFieldName(i)));
        }
    }
    const CFeatureList& features = *shapeLayer->GetFeatureList();
    GeometryContext context;
    if (request.geometry != GeometryMode::Pins)
        context = ContextFor(features, request, report.shapeType);
    context.fixedHeight = request.heightField.has_value();
    writer.SetPrecision(request.style.precision);
    CPlacemarkWriter placemarks(request, context, tableLayer->GetTable(), namedField, dataNames);
    std::vector<KmzEntry> entries;
    if (regionate) {
        entries = WriteRegionated(writer, features, placemarks, request, target, report);
    } else {
        WriteDocument(writer, features, placemarks, target, report);
    }
    report.replacedBytes = converter.GetReplacedBytes();
    bool written = writer.Flush() && document.Commit();
    if (!written) report.outputErrno = document.GetError();
    if (written && report.wroteKmz) {
        int error = 0;
        written = (regionate ? WriteKmzEntries(scratch.File(scratchName), entries, output, error)
                             : WriteKmz(scratch.File(scratchName), output, error)) &&
                  output.Commit();
        if (!written) report.outputErrno = error != 0 ? error : output.GetError();
    }
    if (!written) {
        report.outcome = ExportOutcome::KmlNotWritten;
        output.Abort();
    }

    tableLayer.reset();
    shapeLayer.reset();
    return report;
}

std::string_view MessageFor(ExportOutcome outcome) {
    switch (outcome) {
        case ExportOutcome::ShapeNotFound: return kMsgShpNotFound;
        case ExportOutcome::ShapeNotOpened: return kMsgShpNotOpened;
        case ExportOutcome::KmlNotAccessed: return kMsgKmlNotAccessed;
        case ExportOutcome::KmlNotWritten: return kMsgKmlNotWritten;
        case ExportOutcome::Completed: break;
    }
    return kMsgCompleted;
}

}  // namespace exporter
