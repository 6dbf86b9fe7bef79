#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "layers/feature.h"
#include "layers/item_store.h"

// The features of a spatial layer in record order, owned. A slot emptied by Remove stays in
// the sequence, so positions keep matching record numbers.
class CFeatureList final : public CItemStore {
public:
    using Cursor = std::size_t;

    // extentTarget (not owned, may be null) is the owning layer's bounds, which AddAndExtend
    // widens.
    CFeatureList(int kind, Bounds* extentTarget);
    ~CFeatureList() override;

    // Takes the item when it is a feature; anything else is discarded.
    void Add(std::unique_ptr<CItem> item) override;
    [[nodiscard]] int GetCount() const override;
    void Clear() override;

    // Add for a caller that already holds a feature.
    void AddFeature(std::unique_ptr<CFeature> feature) { m_slots.push_back(std::move(feature)); }
    [[nodiscard]] CFeature* Find(int32_t number) const;
    void AddAndExtend(std::unique_ptr<CFeature> feature);
    [[nodiscard]] bool Remove(int position);
    void Begin(Cursor& cursor) const;
    // The feature in the cursor's slot (none for an emptied slot) and the cursor moves on; at
    // the end, none and the cursor stays.
    [[nodiscard]] CFeature* Next(Cursor& cursor) const;

    [[nodiscard]] int GetKind() const { return m_kind; }
    void Reserve(std::size_t count) { m_slots.reserve(count); }

private:
    int m_kind;
    Bounds* m_extentTarget;  // non-owning
    std::vector<std::unique_ptr<CFeature>> m_slots;
};
