#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "layers/item.h"

// Root of the items that live in record tables.
class CTableItem : public CItem {
public:
    using CItem::CItem;
};

// One row of an attribute table: a text value per field, in field order, as the table's code
// page has it. A large table keeps millions of these, so a record is one small object and one
// block holding all its values: the text grows from the front of the block, the end offset
// of each value from its back.
class CAttrRecord final : public CTableItem {
public:
    using CTableItem::CTableItem;

    void AddValue(std::string_view text);
    // Gives back the room AddValue keeps for further values; call once the row is complete.
    void ShrinkToFit();
    // index must be below GetValueCount().
    [[nodiscard]] std::string_view GetValue(int index) const;
    [[nodiscard]] int GetValueCount() const { return static_cast<int>(m_count); }

private:
    struct FreeDeleter {
        void operator()(char* block) const { std::free(block); }
    };

    [[nodiscard]] uint32_t HeaderField(std::size_t index) const;
    void SetHeaderField(std::size_t index, uint32_t value);
    [[nodiscard]] bool Resize(std::size_t bytes);

    uint32_t m_count = 0;
    // Allocated with malloc so that ShrinkToFit can shrink it in place with realloc.
    std::unique_ptr<char, FreeDeleter> m_block;
};
