#pragma once

#include <optional>
#include <string>
#include <vector>

#include "export/run_request.h"
#include "export/source/table_fields.h"
#include "layers/input_layers.h"

// What a run over many shapefiles decides per layer before writing: each layer's Folder name,
// and the fields the options name resolved against its own table.
namespace exporter {

// Every layer's Folder name: its shapefile's name, or its path in its folder or archive where
// names repeat (and after its input too where even those do).
[[nodiscard]] std::vector<std::string> LayerNames(const std::vector<layers::InputLayer>& found);

// The fields the options name, as the user wrote them; none: the option is not given.
struct FieldChoices {
    std::optional<std::string> label;
    std::optional<std::string> height;
    std::optional<std::string> colorBy;
    bool classesGiven = false;  // classes or breaks, which want a numeric colorBy field
    std::optional<std::string> time;
    std::optional<std::string> timeFrom;
    std::optional<std::string> timeTo;
    std::optional<std::string> folderBy;
    std::optional<std::string> rank;
    std::optional<std::string> description;
};

// Resolves the choices against one layer's table into layer; a field the layer lacks is left
// out for it, with one warning naming the layer (called name).
void ResolveLayerFields(const FieldChoices& choices, const std::string& name,
                        const TableFields& table, LayerRequest& layer,
                        std::vector<std::string>& warnings);

}  // namespace exporter
