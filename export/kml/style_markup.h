#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "export/plan/style_plan.h"
#include "export/run_request.h"

class CFeatureList;

namespace exporter {

// "s0", "s1", ...: the id of a class's Style, after the plan's prefix ("l2s0" in layer 2).
[[nodiscard]] std::string StyleId(int classIndex, std::string_view prefix = {});

// What the placemarks of a document draw, deciding which parts a Style needs.
struct DrawnKinds {
    bool points = false;
    bool lines = false;
    bool polygons = false;
};
[[nodiscard]] DrawnKinds KindsDrawn(int featureKind, GeometryMode mode);

// Appends the shared Style elements of the plan, one per class, each with the parts the drawn
// kinds use. iconHref is where the built-in icon lies relative to the document (unused for the
// client's own icon or a URL).
void AppendSharedStyles(std::string& out, const StylePlan& plan, const StyleRequest& request,
                        DrawnKinds kinds, const std::string& iconHref);

// "aabbggrr", the byte order of KML colours, for an RGB colour and an opacity of 0..1.
[[nodiscard]] std::string KmlColor(std::uint32_t rgb, double opacity = 1.0);

// What the placemarks draw: a file's records share its kind, but records of other types
// converted by their own kind draw theirs too.
[[nodiscard]] DrawnKinds KindsDrawnBy(const CFeatureList& features, GeometryMode mode);

// The legend as a ScreenOverlay in the lower left corner, at its own size in pixels.
[[nodiscard]] std::string LegendOverlay(int width, int height, std::string_view href);

}  // namespace exporter
