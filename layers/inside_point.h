#pragma once

#include <optional>

#include "layers/polygon_assembly.h"
#include "layers/types.h"

namespace layers {

// How near the visual centre comes to the best there is: its distance to the nearest edge is
// at least this share of the radius of the largest circle inside the polygon. The search
// proves it rather than estimating it, so labels of long thin shapes sit as well as those of
// round ones.
inline constexpr double kVisualCentreShare = 0.95;

// The visual centre of one polygon (its pole of inaccessibility): a point inside the outer
// ring and outside every hole, as far from the edges as kVisualCentreShare of the largest
// inscribed circle's radius at the least. The few shapes that would take more than a few
// thousand squares to prove it (long bands of even width, where every point along the middle
// is about as good) get the best centre found by then. None when no point inside turns up: no
// area, vertices that are not finite, or a shape finer than the arithmetic can split (the
// caller has a fallback for those).
[[nodiscard]] std::optional<Point> VisualCentre(const AssembledPolygon& polygon);

}  // namespace layers
