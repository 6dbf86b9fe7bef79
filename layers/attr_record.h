#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "layers/item.h"

// Root of the items that live in record tables.
class CTableItem : public CItem {
public:
    using CItem::CItem;
};

// One row of an attribute table: a text value per field, in field order, as the table's code
// page has it. A large table keeps millions of these, so a short row lives inside the object
// itself and a longer one in a single malloc block beside it; either way the text grows from
// the front and the end offset of each value from the back.
class CAttrRecord final : public CTableItem {
public:
    using CTableItem::CTableItem;
    ~CAttrRecord() override;

    void AddValue(std::string_view text);
    // Gives back the room AddValue keeps for further values; call once the row is complete.
    void ShrinkToFit();
    // index must be below GetValueCount().
    [[nodiscard]] std::string_view GetValue(int index) const;
    [[nodiscard]] int GetValueCount() const { return m_count; }
    // A hint for a caller about to read many records out of order: asks for the text of a row
    // too long to live inside the object. Changes nothing.
    void PrefetchValues() const {
        if (m_inBlock) {
            __builtin_prefetch(m_block);
            __builtin_prefetch(m_block + 64);
        }
    }

    // Records come from a pool of fixed-size blocks (one per cached row).
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size);

private:
    static constexpr std::size_t kInlineBytes = 24;

    [[nodiscard]] bool MoveToBlock(std::size_t bytes);
    [[nodiscard]] bool ResizeBlock(std::size_t bytes);

    // Together with the base's number these fill the object to 40 bytes, the size of the
    // smallest allocation that holds a typical short row.
    uint16_t m_count = 0;
    bool m_inBlock = false;
    uint8_t m_inlineText = 0;  // text bytes used inline; one end byte per value at the back
    union {
        char m_inline[kInlineBytes];
        char* m_block;  // owned, from malloc: text size, block size, text, room, ends (uint32)
    };
};
