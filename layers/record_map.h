#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <vector>

#include "layers/item_store.h"

// Items ordered by record number (compared as unsigned, so a negative number sorts last). An
// item displaced by Insert stays valid for whoever holds it until the map is cleared or
// destroyed.
class CRecordMap : public CItemStore {
public:
    CRecordMap() : CItemStore(STORE_MAP) {}

    void Add(std::unique_ptr<CItem> item) override;
    [[nodiscard]] int GetCount() const override {
        return static_cast<int>(m_run.size() + m_entries.size());
    }
    void Clear() override;
    virtual void Rewind();
    // The item at the cursor, and the cursor moves on; none at the end.
    [[nodiscard]] virtual CItem* Next();

    // Stores the item under its record number and returns it.
    CItem* Insert(std::unique_ptr<CItem> item);
    // Whether every item numbered 0 to number is held; not while another thread inserts.
    [[nodiscard]] bool HoldsEveryUpTo(int32_t number) const {
        return number >= 0 && static_cast<uint32_t>(number) < m_run.size();
    }
    // Room for items numbered up to count - 1, for a caller about to insert them in order.
    void Reserve(std::size_t count) { m_run.reserve(count); }
    // Hints for a caller about to look items up out of order, a few turns ahead: first the
    // slot of a number, then, once that has arrived, the item it holds. Neither changes
    // anything, and neither may run while another thread inserts.
    void PrefetchSlot(int32_t number) const {
        const auto key = static_cast<uint32_t>(number);
        if (key < m_run.size()) __builtin_prefetch(m_run.data() + key);
    }
    void PrefetchItem(int32_t number) const {
        const auto key = static_cast<uint32_t>(number);
        if (key < m_run.size()) __builtin_prefetch(m_run[key].get());
    }

protected:
    [[nodiscard]] CItem* Lookup(int32_t number) const;
    // The first item, in ascending number order, for which match is true; none if no item is.
    template <typename Match>
    [[nodiscard]] CItem* FindFirst(Match match) const {
        for (const auto& item : m_run) {
            if (match(*item)) return item.get();
        }
        for (const auto& [key, item] : m_entries) {
            if (match(*item)) return item.get();
        }
        return nullptr;
    }

private:
    using EntryMap = std::pmr::map<uint32_t, std::unique_ptr<CItem>>;

    // The items numbered 0, 1, 2 ... without a gap, as tables are mostly filled, sit in a
    // vector at their number's place: 8 bytes an item instead of a tree node. Every other item
    // is in the map, whose keys are therefore all at least the vector's size.
    std::vector<std::unique_ptr<CItem>> m_run;
    // The map's nodes come from a pool: a node from the general heap costs a third more than
    // the node itself. Declared before the map, so it outlives it.
    std::pmr::unsynchronized_pool_resource m_nodePool;
    EntryMap m_entries{&m_nodePool};
    std::vector<std::unique_ptr<CItem>> m_displaced;
    // The smallest number the cursor has yet to visit (as unsigned, one past the last when
    // done); none when the cursor is unset.
    std::optional<uint64_t> m_cursor;
};
