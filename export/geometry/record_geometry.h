#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "export/run_request.h"
#include "layers/types.h"

class CFeature;
class CFeatureList;

namespace exporter {

class CReprojector;

// A vertex in the document's coordinates, with its height.
struct Vertex {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};
using Path = std::vector<Vertex>;

struct PolygonPaths {
    Path outer;               // closed, counter-clockwise
    std::vector<Path> holes;  // closed, clockwise
};

// A record's geometry, ready to write: points, lines or polygons (one kind per record).
struct RecordGeometry {
    std::vector<Vertex> points;
    std::vector<Path> lines;
    std::vector<PolygonPaths> polygons;
    bool alwaysMulti = false;  // a MultiGeometry even for one member (MultiPatch)

    [[nodiscard]] bool Empty() const { return points.empty() && lines.empty() && polygons.empty(); }
};

// The file-wide facts that geometry building needs.
struct GeometryContext {
    bool multiPatch = false;
    // The file was written with the opposite winding rule, so each ring is read the other
    // way round.
    bool reversedWinding = false;
    bool geographic = false;   // longitude/latitude: shapes are cut at the 180th meridian
    bool useZ = false;         // heights from the record's Z values
    bool fixedHeight = false;  // every vertex at height, from a field
    double height = 0.0;
};

// The file-wide facts geometry building needs, from one pass over the features: the winding
// rule of a polygon file, and whether its positions are longitude/latitude.
[[nodiscard]] GeometryContext GeometryContextFor(const CFeatureList& features,
                                                 const ExportRequest& request, int shapeType);

// Adds the record to the counts by the way its largest ring runs. That ring is always an outer
// ring, so a polygon file where it runs counter-clockwise in every record follows the opposite
// winding rule.
void CountWindings(const CFeature& feature, int& clockwise, int& counterClockwise);

// The record's geometry in source coordinates, then moved by the reprojector when set (one
// array transform per record). False when a vertex cannot be reprojected; the geometry is
// then empty.
[[nodiscard]] bool BuildGeometry(const CFeature& feature, const GeometryContext& context,
                                 const CReprojector* reprojector, RecordGeometry& geometry,
                                 GeometryCounts& counts);

// A line cut where a segment jumps more than 180 degrees of longitude: each piece stays on its
// side, ending on the meridian. counts.meridianSplits counts the cuts.
[[nodiscard]] std::vector<Path> SplitLineAtMeridian(const Path& line, GeometryCounts& counts);
// A polygon whose rings jump the meridian, cut into the pieces east and west of it. A ring
// that goes round a pole (its longitudes do not come back) is left as it is.
[[nodiscard]] std::vector<PolygonPaths> SplitPolygonAtMeridian(const PolygonPaths& polygon,
                                                               GeometryCounts& counts);

}  // namespace exporter
