#include "layers/record_map.h"

#include <utility>

void CRecordMap::Add(std::unique_ptr<CItem> item) { Insert(std::move(item)); }

CItem* CRecordMap::Insert(std::unique_ptr<CItem> item) {
    if (!item) return nullptr;
    CItem* raw = item.get();
    const auto key = static_cast<uint32_t>(item->GetNumber());
    // Tables are mostly filled in record order: a key past the last one goes in at the end
    // without a search from the root.
    if (m_entries.empty() || key > m_entries.rbegin()->first) {
        m_entries.emplace_hint(m_entries.end(), key, std::move(item));
        return raw;
    }
    auto& slot = m_entries[key];
    if (slot) m_displaced.push_back(std::move(slot));
    slot = std::move(item);
    return raw;
}

void CRecordMap::Clear() {
    m_entries.clear();
    m_displaced.clear();
    m_cursor.reset();
    m_nodePool.release();
}

void CRecordMap::Rewind() { m_cursor = m_entries.cbegin(); }

CItem* CRecordMap::Next() {
    if (!m_cursor || *m_cursor == m_entries.cend()) return nullptr;
    CItem* item = (*m_cursor)->second.get();
    ++*m_cursor;
    return item;
}

CItem* CRecordMap::Lookup(int32_t number) const {
    const auto key = static_cast<uint32_t>(number);
    if (m_entries.empty() || key > m_entries.rbegin()->first) return nullptr;
    const auto it = m_entries.find(key);
    return it == m_entries.end() ? nullptr : it->second.get();
}
