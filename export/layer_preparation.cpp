/*
 * Takes one layer through opening, field resolution, the position check and reprojection in that
 * order, returning at the first step that rules the layer out, with the reason in skipped. The
 * request is filled as the steps pass, so a skipped layer's request may be half complete; test
 * skipped before using it.
 */
#include "export/layer_preparation.h"

#include "export/option_checks.h"
#include "export/source/input_positions.h"
#include "export/source/table_fields.h"

namespace exporter {

LayerPreparation PrepareLayer(const layers::InputLayer& found, const std::string& name,
                              const FieldChoices* choices, const std::string& codePage,
                              bool regionate, bool toWgs84, std::vector<std::string>& warnings) {
    LayerPreparation ready;
    const layers::OpenedSource opened = layers::OpenSource(found);
    if (!opened.source) {
        ready.skipped = opened.error;
        return ready;
    }
    LayerRequest& layer = ready.request;
    layer.source = opened.source;
    layer.name = name;
    layer.input = found.input;
    if (choices != nullptr) {
        const TableFields fields = ListTableFields(opened.source, codePage);
        // The run reads each table with the code page its fields were named in.
        layer.chosenCodePage = fields.codePage;
        ResolveLayerFields(*choices, name, fields, layer, warnings);
    }
    if (regionate && !toWgs84) {
        // Tiles are boxes of longitude/latitude; other positions would land anywhere.
        if (const auto why = NotLongitudeLatitude(CheckPositions(opened.source))) {
            ready.skipped = LayerNotLongitudeLatitude(*why);
            return ready;
        }
    }
    ready.wkt = ReadPrj(*opened.source);
    if (toWgs84) {
        // Without .prj text Create is never called, and this starting text is the reason the skip
        // message carries.
        std::string reason(kNoPrjReason);
        if (ready.wkt) ready.reprojector = CReprojector::Create(*ready.wkt, reason);
        if (!ready.reprojector) {
            ready.skipped = LayerNotReprojected(reason);
            return ready;
        }
        // A borrowed pointer: the unique_ptr in ready owns the object, so it must outlive every
        // use of the request.
        layer.reprojector = ready.reprojector.get();
    }
    return ready;
}

}  // namespace exporter
