#pragma once

#include <cstdint>
#include <vector>

class CAttrRecord;
class CFeatureList;
class CCachedRecordTable;

namespace exporter {

// Every record's row by record number, fetched once from the table for the passes that need
// them all (classes, folders, the writing itself); none for a record without a row. The table
// keeps every row it has read for the run, so the pointers stay valid as long as it lives.
class CRowIndex final {
public:
    CRowIndex() = default;
    CRowIndex(const CFeatureList& features, CCachedRecordTable* table);

    [[nodiscard]] const CAttrRecord* Get(std::int32_t number) const {
        if (number < 0 || static_cast<std::size_t>(number) >= m_rows.size()) return nullptr;
        return m_rows[static_cast<std::size_t>(number)];
    }

private:
    std::vector<const CAttrRecord*> m_rows;
};

}  // namespace exporter
