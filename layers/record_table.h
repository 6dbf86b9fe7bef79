#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "layers/attr_record.h"
#include "layers/field_def.h"
#include "layers/record_map.h"

// Attribute records by record number, with the definitions of the table's fields.
class CRecordTable : public CRecordMap {
public:
    explicit CRecordTable(std::unique_ptr<CFieldDefList> fields);

    // The first record, by ascending number, whose value in that field equals value byte for
    // byte; only records already held are searched.
    [[nodiscard]] virtual CAttrRecord* FindByValue(int fieldIndex, std::string_view value) const;
    [[nodiscard]] virtual CAttrRecord* Get(int32_t number);

    [[nodiscard]] int GetFieldCount() const { return m_fields->GetCount(); }
    // index must be below GetFieldCount().
    [[nodiscard]] const std::string& GetFieldName(int index) const {
        return m_fields->Get(index).GetName();
    }
    [[nodiscard]] const CFieldDefList& GetFields() const { return *m_fields; }

private:
    std::unique_ptr<CFieldDefList> m_fields;
};
