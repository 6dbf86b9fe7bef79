#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "layers/types.h"

class CFeature;

namespace exporter {

class CReprojector;

// What a placemark holds: the record's label point (the plain document), its own geometry, or
// both together so that the name shows at the pin.
enum class GeometryMode { Pins, Shapes, Both };

// How heights are read: on the ground (two-dimensional coordinates), or written with each
// vertex above sea level or above the ground.
enum class AltitudeMode { Clamp, Absolute, Relative };

struct GeometryStyle {
    AltitudeMode altitude = AltitudeMode::Clamp;
    bool extrude = false;
    int precision = 6;  // decimals of every coordinate
};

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

// What building and writing geometry did, for the run's report.
struct GeometryCounts {
    int polygonsAssembled = 0;
    int holesAssigned = 0;
    int orphanHoles = 0;
    // Rings stored against the winding of the role they were given: every ring of a file
    // read the other way round, and orphan holes made outer rings.
    int rewoundRings = 0;
    int meridianSplits = 0;  // segments cut at the 180th meridian
    int emptyParts = 0;      // parts left out: no vertex, too few, or (rings) no area
    std::int64_t verticesWritten = 0;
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

// Appends the geometry element of a placemark: the record's geometry, and in Both mode a Point
// at label as well (in one MultiGeometry); label may be null.
void AppendGeometry(std::string& out, const RecordGeometry& geometry, const Point* label,
                    const GeometryStyle& style, GeometryCounts& counts);

// A Point element at a position, in the style's precision (pins: no altitude).
void AppendPoint(std::string& out, const Vertex& vertex, const GeometryStyle& style);

}  // namespace exporter
