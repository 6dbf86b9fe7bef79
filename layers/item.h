#pragma once

#include <cstdint>

#include "layers/types.h"

// Root of every numbered item: a feature and the attribute row of the same index share the
// record number.
class CItem {
public:
    explicit CItem(int32_t number) : m_number(number) {}
    virtual ~CItem() = default;
    CItem(const CItem&) = delete;
    CItem& operator=(const CItem&) = delete;

    [[nodiscard]] int32_t GetNumber() const { return m_number; }

private:
    int32_t m_number;
};

// An item with a place on the map.
class CGeoItem : public CItem {
public:
    using CItem::CItem;

    virtual void GetBounds(Bounds& bounds) const = 0;
    virtual void SetBounds(const Bounds& /*bounds*/) {}
};
