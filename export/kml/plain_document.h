#pragma once

#include <string_view>

#include "export/plan/row_index.h"
#include "export/run_request.h"
#include "layers/types.h"
#include "platform/notice.h"

class CCachedRecordTable;
class CFeatureList;

namespace platform {
class CTextConverter;
}

namespace exporter {

class CKmlWriter;
class CPlacemarkWriter;

// Writes the one document of a run that is not regionated: the header, the preamble (shared
// styles, legend), every placemark in record order or by folder, the footer. Progress goes to
// target in twentieths.
// rows, when given, holds every record's row already; else each is fetched from table. With a
// folderField (-1 for none) the placemarks go into one Folder per value. Once cancel is set the
// writing stops before the next placemark and leaves the document unfinished, for the caller
// to throw away.
void WriteDocument(CKmlWriter& writer, const CFeatureList& features, CCachedRecordTable* table,
                   const CRowIndex* rows, CPlacemarkWriter& placemarks, std::string_view preamble,
                   int folderField, platform::CTextConverter& converter,
                   platform::INoticeTarget* target, ExportReport& report,
                   CancelFlag cancel = nullptr);

// The placemarks of one layer alone, as WriteDocument writes them between its preamble and its
// footer; the write progress of this layer goes to target. Stops as WriteDocument does once
// cancel is set.
void WritePlacemarks(CKmlWriter& writer, const CFeatureList& features, CCachedRecordTable* table,
                     const CRowIndex* rows, CPlacemarkWriter& placemarks, int folderField,
                     platform::CTextConverter& converter, platform::INoticeTarget* target,
                     ExportReport& report, CancelFlag cancel = nullptr);

// The Folder that holds one layer of a document of many; name is UTF-8.
void BeginLayerFolder(CKmlWriter& writer, std::string_view name);
void EndLayerFolder(CKmlWriter& writer);

}  // namespace exporter
