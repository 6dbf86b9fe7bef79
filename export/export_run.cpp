#include "export/export_run.h"

#include <atomic>
#include <memory>

#include "export/code_page_choice.h"
#include "export/kml_writer.h"
#include "layers/dbf_table_layer.h"
#include "platform/file_system.h"
#include "platform/output_file.h"
#include "platform/text_converter.h"

namespace exporter {

namespace {

void WriteDocument(CKmlWriter& writer, const CFeatureList& features, CCachedRecordTable* table,
                   std::optional<int> namedField, ExportReport& report) {
    writer.WriteHeader();
    CFeatureList::Cursor cursor;
    features.Begin(cursor);
    while (const CFeature* feature = features.Next(cursor)) {
        // Every record is fetched, named or not, so the table ends the run holding them all.
        const CAttrRecord* record = table != nullptr ? table->Get(feature->GetNumber()) : nullptr;
        Point point;
        if (!feature->GetLabelPoint(point)) {
            ++report.skippedRecords;
            continue;
        }
        writer.BeginPlacemark();
        if (namedField) {
            if (record != nullptr && *namedField < record->GetValueCount()) {
                writer.WriteName(record->GetValue(*namedField));
            } else {
                ++report.namesLeftOut;
            }
        }
        writer.WritePoint(point);
        writer.EndPlacemark();
        ++report.placemarks;
    }
    writer.WriteFooter();
}

}  // namespace

ExportReport RunExport(const ExportRequest& request, IMessageSink& sink,
                       platform::INoticeTarget* target) {
    ExportReport report;
    if (!platform::Exists(request.shapePath)) {
        report.outcome = ExportOutcome::ShapeNotFound;
        sink.ShowMessage(kMsgShpNotFound);
        return report;
    }

    const std::atomic<bool> cancel{false};
    auto shapeLayer = std::make_unique<CShapeFileLayer>("shp", request.shapePath);
    const bool opened = shapeLayer->Open(&cancel, 0, 1);
    report.shapeType = shapeLayer->GetShapeType();
    if (!opened) {
        report.outcome = ExportOutcome::ShapeNotOpened;
        report.shapeError = shapeLayer->GetOpenError();
        sink.ShowMessage(kMsgShpNotOpened);
        return report;
    }
    const int loaded = shapeLayer->Load(Bounds{}, &cancel, target, 1);
    if (loaded < shapeLayer->GetRecordCount()) {
        // A record the index lists but shapelib cannot read means a damaged or cut-short file;
        // a document without it would pass for the whole shapefile.
        report.outcome = ExportOutcome::ShapeNotOpened;
        report.shapeError = ShapeOpenError::Damaged;
        report.skippedRecords = shapeLayer->GetRecordCount() - loaded;
        sink.ShowMessage(kMsgShpNotOpened);
        return report;
    }

    auto tableLayer = std::make_unique<CDbfTableLayer>("map_attr", TablePathFor(request.shapePath));
    report.hasTable = tableLayer->Open(&cancel, 0);
    shapeLayer->SetAttributeLayer(tableLayer.get());

    const CodePageChoice choice =
        ChooseCodePage(request.codePage, report.hasTable ? tableLayer.get() : nullptr);
    report.codePage = choice.codePage;
    report.codePageSource = choice.source;
    report.warnings = choice.warnings;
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
        sink.ShowMessage(kMsgKmlNotAccessed);
        return report;
    }

    std::optional<int> namedField;
    if (request.fieldPosition && *request.fieldPosition >= 0 && request.useLabel) {
        namedField = request.fieldPosition;
    }
    CKmlWriter writer(output, converter);
    WriteDocument(writer, *shapeLayer->GetFeatureList(), tableLayer->GetTable(), namedField,
                  report);
    report.replacedBytes = converter.GetReplacedBytes();
    const bool written = writer.Flush() && output.Commit();
    if (!written) {
        report.outcome = ExportOutcome::KmlNotWritten;
        report.outputErrno = output.GetError();
        output.Abort();
    }

    tableLayer.reset();
    shapeLayer.reset();
    if (!written) {
        sink.ShowMessage(kMsgKmlNotWritten);
        return report;
    }
    sink.ShowMessage(kMsgCompleted);
    return report;
}

}  // namespace exporter
