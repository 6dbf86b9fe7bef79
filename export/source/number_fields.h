#pragma once

#include <vector>

#include "export/plan/row_index.h"
#include "export/run_request.h"
#include "export/source/attribute_values.h"

class CCachedRecordTable;
class CFeatureList;

namespace exporter {

// The fields this run reads numbers from, each once: a value is read alike by every option
// that takes it, so it is counted once when it holds no number.
[[nodiscard]] std::vector<int> NumberFields(const ExportRequest& request,
                                            const CCachedRecordTable& table, bool regionate,
                                            int folderField);

// rows, when given, holds every record's row already; else each is fetched from table, which
// keeps it for the writing.
[[nodiscard]] UnreadableNumbers CountUnreadableNumbers(const CFeatureList& features,
                                                       const CRowIndex* rows,
                                                       CCachedRecordTable* table,
                                                       const std::vector<int>& fields);

}  // namespace exporter
