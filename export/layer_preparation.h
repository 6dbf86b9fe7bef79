#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/run_request.h"
#include "export/source/layer_fields.h"
#include "export/source/reprojector.h"
#include "layers/input_layers.h"

// How both front ends make one layer of a run over many shapefiles ready, so the dialog
// converts or leaves out exactly the layers the command line does, for the same reasons.
namespace exporter {

struct LayerPreparation {
    LayerRequest request;                       // complete unless skipped
    std::optional<std::string> skipped;         // why the layer is left out of the run
    std::optional<std::string> wkt;             // its .prj, once it was read
    std::unique_ptr<CReprojector> reprojector;  // what request.reprojector points to
};

// Opens the layer found under name; with choices (the run reads the tables) resolves their
// fields against its table, read in codePage when one is given, warnings naming the layer;
// leaves it out when a regionated run without toWgs84 finds positions that are not
// longitude/latitude, or when toWgs84 finds no .prj PROJ can read.
[[nodiscard]] LayerPreparation PrepareLayer(const layers::InputLayer& found,
                                            const std::string& name, const FieldChoices* choices,
                                            const std::string& codePage, bool regionate,
                                            bool toWgs84, std::vector<std::string>& warnings);

}  // namespace exporter
