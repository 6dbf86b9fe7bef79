#include "layers/record_map.h"

#include <utility>

void CRecordMap::Add(std::unique_ptr<CItem> item) { Insert(std::move(item)); }

CItem* CRecordMap::Insert(std::unique_ptr<CItem> item) {
    if (!item) return nullptr;
    CItem* raw = item.get();
    auto& slot = m_entries[static_cast<uint32_t>(item->GetNumber())];
    if (slot) m_displaced.push_back(std::move(slot));
    slot = std::move(item);
    return raw;
}

void CRecordMap::Clear() {
    m_entries.clear();
    m_displaced.clear();
    m_cursor.reset();
}

void CRecordMap::Rewind() { m_cursor = m_entries.cbegin(); }

CItem* CRecordMap::Next() {
    if (!m_cursor || *m_cursor == m_entries.cend()) return nullptr;
    CItem* item = (*m_cursor)->second.get();
    ++*m_cursor;
    return item;
}

CItem* CRecordMap::Lookup(int32_t number) const {
    const auto it = m_entries.find(static_cast<uint32_t>(number));
    return it == m_entries.end() ? nullptr : it->second.get();
}
