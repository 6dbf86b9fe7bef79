#pragma once

#include <cstdint>

#include "export/geometry/record_geometry.h"
#include "layers/types.h"

namespace exporter {

// Metres on the ground per degree of latitude (and of longitude on the equator), on the WGS84
// ellipsoid's equatorial radius.
inline constexpr double kMetresPerDegree = 111319.49079327357;

// A tolerance in pixels is taken on a view that shows the whole extent of the run's layers this
// many pixels across: a common screen's height, the size at which a regionated archive's tiles
// show.
inline constexpr double kSimplifyViewPixels = 1024.0;

// The longer side of a box on the ground, in metres: longitude/latitude measured about its
// middle latitude, other coordinates taken as metres already.
[[nodiscard]] double GroundSpan(const Bounds& box, bool geographic);

// The side of the square of a longitude/latitude box's area on the ground, in metres: the size
// a viewer measures a Region by.
[[nodiscard]] double GroundSide(const Bounds& box);

// Simplifies a record's lines or polygons so that no vertex strays more than tolerance metres
// from the original shape, through GEOS over the whole record (SimplifyPreservingTopology):
// no line or ring is lost (a ring keeps at least four positions), holes stay inside their outer
// ring, islands stay apart, nothing crosses itself. Geographic coordinates are measured on the
// ground about the record's middle latitude; others are taken as metres already. Points are
// left as they are, and so is a record GEOS cannot simplify soundly. Returns how many vertices
// were removed.
std::int64_t SimplifyRecord(RecordGeometry& geometry, double tolerance, bool geographic);

// The share of the record's vertices that could each be left out alone with the shape kept
// within tolerance metres (as SimplifyRecord measures): a cheap sign of how much simplifying
// at that tolerance would save.
[[nodiscard]] double RemovableShare(const RecordGeometry& geometry, double tolerance,
                                    bool geographic);

// The vertices of the record's lines and rings, as the document counts them.
[[nodiscard]] std::int64_t VertexCount(const RecordGeometry& geometry);

}  // namespace exporter
