#pragma once

#include <string>
#include <vector>

#include "export/plan/row_index.h"

class CCachedRecordTable;
class CFeature;
class CFeatureList;

namespace platform {
class CTextConverter;
}

namespace exporter {

// The features of one Folder, in record order.
struct FolderGroup {
    std::string name;  // UTF-8, as the value reads; "(blank)" for no value
    std::vector<const CFeature*> features;
};

// The features grouped by the field's value: numbers in numeric order for a numeric field,
// text in code-point order, blanks and records without a row last.
// The features grouped by the field's value: numbers in numeric order for a numeric field,
// text in code-point order, blanks and records without a row last.
[[nodiscard]] std::vector<FolderGroup> GroupByField(const CFeatureList& features,
                                                    const CRowIndex& rows,
                                                    const CCachedRecordTable* table, int field,
                                                    platform::CTextConverter& converter);

}  // namespace exporter
