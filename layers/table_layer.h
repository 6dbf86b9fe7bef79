#pragma once

#include <string>
#include <vector>

#include "layers/layer.h"

// Root of the layers that serve attribute rows.
class CTableLayerBase : public CLayer {
public:
    CTableLayerBase(std::string name, std::string path, int category)
        : CLayer(std::move(name), std::move(path), category) {}

    [[nodiscard]] virtual bool Open(CancelFlag cancel, int) = 0;
};

class CTableLayer : public CTableLayerBase {
public:
    CTableLayer(std::string name, std::string path)
        : CTableLayerBase(std::move(name), std::move(path), LAYER_TABLE) {}

    // Fills the store with the listed rows; 0 at once when the cancel flag is set.
    virtual int LoadRecords(const std::vector<int32_t>& numbers, CancelFlag cancel) = 0;
    // Marks the layer loaded for the features of layer, which must hold a store; returns their
    // count.
    virtual int LoadForLayer(const CLayer& layer, int) = 0;
};
