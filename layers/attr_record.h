#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "layers/item.h"

// Root of the items that live in record tables.
class CTableItem : public CItem {
public:
    using CItem::CItem;
};

// One row of an attribute table: a text value per field, in field order, as the table's code
// page has it. The values share one buffer to keep large tables small.
class CAttrRecord final : public CTableItem {
public:
    using CTableItem::CTableItem;

    void AddValue(std::string_view text);
    // index must be below GetValueCount().
    [[nodiscard]] std::string_view GetValue(int index) const;
    [[nodiscard]] int GetValueCount() const { return static_cast<int>(m_ends.size()); }

private:
    std::string m_text;
    std::vector<uint32_t> m_ends;
};
