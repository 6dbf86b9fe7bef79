#pragma once

#include <memory>

#include "layers/item.h"

// Root of every container of items; a store owns what it holds.
class CItemStore {
public:
    explicit CItemStore(int storeKind) : m_storeKind(storeKind) {}
    virtual ~CItemStore() = default;
    CItemStore(const CItemStore&) = delete;
    CItemStore& operator=(const CItemStore&) = delete;

    virtual void Add(std::unique_ptr<CItem> item) = 0;
    [[nodiscard]] virtual int GetCount() const = 0;
    virtual void Clear() = 0;

    [[nodiscard]] int GetStoreKind() const { return m_storeKind; }

private:
    int m_storeKind;
};
