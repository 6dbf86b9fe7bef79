#pragma once

#include <memory>
#include <string>

#include "layers/feature_list.h"
#include "layers/layer.h"
#include "platform/notice.h"

class CTableLayerBase;

// A layer of features, optionally linked to the attribute-table layer that describes them.
class CSpatialLayerBase : public CLayer {
public:
    CSpatialLayerBase(std::string name, std::string path, int category)
        : CLayer(std::move(name), std::move(path), category) {}

    // The link is not ownership: the caller keeps the attribute layer alive and destroys it.
    void SetAttributeLayer(CTableLayerBase* layer) { m_attributeLayer = layer; }
    [[nodiscard]] CTableLayerBase* GetAttributeLayer() const { return m_attributeLayer; }

    [[nodiscard]] virtual bool Open(CancelFlag cancel, int, int) = 0;
    virtual void GetBounds(Bounds& bounds) const = 0;
    // Notices go to target; with none they are dropped.
    virtual int Load(const Bounds& extent, CancelFlag cancel, platform::INoticeTarget* target,
                     int flag) = 0;
    virtual void SetBounds(const Bounds& /*bounds*/) {}

private:
    CTableLayerBase* m_attributeLayer = nullptr;  // non-owning
};

// A spatial layer whose store is a feature list.
class CSpatialLayer : public CSpatialLayerBase {
public:
    CSpatialLayer(std::string name, std::string path)
        : CSpatialLayerBase(std::move(name), std::move(path), LAYER_SPATIAL) {}

    // None when the layer has no feature list (it was never opened, or its Open failed).
    [[nodiscard]] CFeature* GetFeature(int32_t number) const {
        return m_features != nullptr ? m_features->Find(number) : nullptr;
    }
    [[nodiscard]] CFeatureList* GetFeatureList() const { return m_features; }

protected:
    void SetFeatureList(std::unique_ptr<CFeatureList> list) {
        m_features = list.get();
        SetStore(std::move(list));
    }

private:
    CFeatureList* m_features = nullptr;  // non-owning view of the store
};
