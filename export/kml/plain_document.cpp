#include "export/kml/plain_document.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "export/kml/kml_text.h"
#include "export/kml/kml_writer.h"
#include "export/kml/placemark_writer.h"
#include "export/plan/folders.h"
#include "layers/cached_record_table.h"
#include "layers/feature_list.h"

namespace exporter {

void WritePlacemarks(CKmlWriter& writer, const CFeatureList& features, CCachedRecordTable* table,
                     const CRowIndex* rows, CPlacemarkWriter& placemarks, int folderField,
                     platform::CTextConverter& converter, platform::INoticeTarget* target,
                     ExportReport& report, CancelFlag cancel) {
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
    // When the load has read every row ahead, as it does on two cores, they are looked up
    // without the table's lock: nothing reads rows into it meanwhile.
    const bool rowsHeld = table != nullptr && rows == nullptr && HoldsRowsOf(*table, features);
    // False once cancelled, tested before every placemark: a relaxed load costs nothing beside
    // its markup, and one placemark may hold a million vertices.
    const auto writeFeature = [&](const CFeature* feature) {
        if (IsCancelled(cancel)) return false;
        if (++done % step == 0 && done < total)
            postProgress(static_cast<int>(std::int64_t{done} * 100 / total));
        // Every record is fetched, named or not, so the table ends the run holding them all.
        const CAttrRecord* record = rows != nullptr    ? rows->Get(feature->GetNumber())
                                    : table == nullptr ? nullptr
                                    : rowsHeld         ? table->Held(feature->GetNumber())
                                                       : table->Get(feature->GetNumber());
        if (placemarks.Prepare(*feature, record, report)) placemarks.Write(writer, report);
        return true;
    };
    if (folderField >= 0 && rows != nullptr) {
        for (const FolderGroup& group :
             GroupByField(features, *rows, table, folderField, converter)) {
            std::string name;
            AppendXmlText(name, group.name);
            writer.WriteRaw("<Folder>\r\n<name>" + name + "</name>\r\n");
            for (const CFeature* feature : group.features) {
                if (!writeFeature(feature)) return;
            }
            writer.WriteRaw("</Folder>\r\n");
            ++report.folders;
        }
    } else {
        CFeatureList::Cursor cursor;
        features.Begin(cursor);
        while (const CFeature* feature = features.Next(cursor)) {
            if (!writeFeature(feature)) return;
        }
    }
    postProgress(100);
}

void WriteDocument(CKmlWriter& writer, const CFeatureList& features, CCachedRecordTable* table,
                   const CRowIndex* rows, CPlacemarkWriter& placemarks, std::string_view preamble,
                   int folderField, platform::CTextConverter& converter,
                   platform::INoticeTarget* target, ExportReport& report, CancelFlag cancel) {
    writer.WriteHeader();
    if (!preamble.empty()) writer.WriteRaw(preamble);
    WritePlacemarks(writer, features, table, rows, placemarks, folderField, converter, target,
                    report, cancel);
    writer.WriteFooter();
}

void BeginLayerFolder(CKmlWriter& writer, std::string_view name) {
    std::string text;
    AppendXmlText(text, name);
    writer.WriteRaw("<Folder>\r\n<name>" + text + "</name>\r\n");
}

void EndLayerFolder(CKmlWriter& writer) { writer.WriteRaw("</Folder>\r\n"); }

}  // namespace exporter
