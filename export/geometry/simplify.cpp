#include "export/geometry/simplify.h"

#include <algorithm>
#include <cmath>

#include "layers/geos_handles.h"

namespace exporter {

namespace {

// Below this cosine (about 89.4 degrees of latitude) a degree of longitude is taken as this
// short, so that a record at a pole is not stretched without bound.
constexpr double kSmallestCosine = 0.01;
constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

double MetresPerDegreeOfLongitude(double latitude) {
    return kMetresPerDegree * std::max(std::cos(latitude * kRadiansPerDegree), kSmallestCosine);
}

// The plane the simplifier works in: metres about the record's first vertex, so that GEOS
// measures in the tolerance's units and on the size of the shape.
struct LocalPlane {
    double originX = 0.0;
    double originY = 0.0;
    double metresX = 1.0;  // per unit of x
    double metresY = 1.0;

    void Append(const Path& path, layers::XyzShapes& shapes) const {
        for (const Vertex& v : path) {
            shapes.xyz.push_back((v.x - originX) * metresX);
            shapes.xyz.push_back((v.y - originY) * metresY);
            shapes.xyz.push_back(v.z);
        }
        shapes.pathEnds.push_back(shapes.xyz.size() / 3);
    }

    [[nodiscard]] Path Read(const layers::XyzShapes& shapes, std::size_t path) const {
        const std::size_t first = path == 0 ? 0 : shapes.pathEnds[path - 1];
        Path out;
        out.reserve(shapes.pathEnds[path] - first);
        for (std::size_t i = first; i < shapes.pathEnds[path]; ++i) {
            out.push_back({shapes.xyz[i * 3] / metresX + originX,
                           shapes.xyz[i * 3 + 1] / metresY + originY, shapes.xyz[i * 3 + 2]});
        }
        return out;
    }
};

// Whether every position of the record's lines and rings is a number: GEOS's index of segments
// never finishes on a box that is not.
bool AllFinite(const RecordGeometry& geometry) {
    const auto finite = [](const Path& path) {
        return std::all_of(path.begin(), path.end(), [](const Vertex& v) {
            return std::isfinite(v.x) && std::isfinite(v.y);
        });
    };
    return std::all_of(geometry.lines.begin(), geometry.lines.end(), finite) &&
           std::all_of(geometry.polygons.begin(), geometry.polygons.end(),
                       [&](const PolygonPaths& polygon) {
                           return finite(polygon.outer) &&
                                  std::all_of(polygon.holes.begin(), polygon.holes.end(), finite);
                       });
}

// The first vertex of the record's lines or outer rings; none when they hold none.
const Vertex* FirstVertex(const RecordGeometry& geometry) {
    for (const Path& line : geometry.lines) {
        if (!line.empty()) return &line.front();
    }
    for (const PolygonPaths& polygon : geometry.polygons) {
        if (!polygon.outer.empty()) return &polygon.outer.front();
    }
    return nullptr;
}

LocalPlane PlaneFor(const Vertex& first, const RecordGeometry& geometry, bool geographic) {
    LocalPlane plane;
    plane.originX = first.x;
    plane.originY = first.y;
    if (!geographic) return plane;
    double south = first.y;
    double north = first.y;
    const auto extend = [&](const Path& path) {
        for (const Vertex& v : path) {
            south = std::min(south, v.y);
            north = std::max(north, v.y);
        }
    };
    for (const Path& line : geometry.lines) extend(line);
    for (const PolygonPaths& polygon : geometry.polygons) extend(polygon.outer);
    plane.metresX = MetresPerDegreeOfLongitude((south + north) / 2.0);
    plane.metresY = kMetresPerDegree;
    return plane;
}

// How many vertices could each be left out alone with the shape kept within tolerance: those no
// further than tolerance from the segment joining their neighbours (a ring keeps four
// positions, so a smaller one has none). Douglas-Peucker leaves out nothing where there is
// none, but for zigzags within the tolerance's band, which are then written whole; counting
// them spares GEOS the records that are already as coarse as the tolerance.
std::size_t CountRemovable(const RecordGeometry& geometry, const LocalPlane& plane,
                           double tolerance, bool firstOnly) {
    const double squared = tolerance * tolerance;
    const auto near = [&](const Vertex& a, const Vertex& v, const Vertex& b) {
        const double dx = (b.x - a.x) * plane.metresX;
        const double dy = (b.y - a.y) * plane.metresY;
        const double px = (v.x - a.x) * plane.metresX;
        const double py = (v.y - a.y) * plane.metresY;
        const double length = dx * dx + dy * dy;
        const double t = length > 0.0 ? std::clamp((px * dx + py * dy) / length, 0.0, 1.0) : 0.0;
        const double ex = px - t * dx;
        const double ey = py - t * dy;
        return ex * ex + ey * ey <= squared;
    };
    std::size_t removable = 0;
    const auto line = [&](const Path& path) {
        for (std::size_t i = 1; i + 1 < path.size(); ++i) {
            if (near(path[i - 1], path[i], path[i + 1])) ++removable;
            if (firstOnly && removable > 0) return;
        }
    };
    const auto ring = [&](const Path& path) {
        // The last position closes the ring on the first.
        if (path.size() <= 4) return;
        const std::size_t corners = path.size() - 1;
        for (std::size_t i = 0; i < corners; ++i) {
            if (near(path[(i + corners - 1) % corners], path[i], path[(i + 1) % corners])) {
                ++removable;
            }
            if (firstOnly && removable > 0) return;
        }
    };
    for (const Path& path : geometry.lines) line(path);
    for (const PolygonPaths& polygon : geometry.polygons) {
        ring(polygon.outer);
        for (const Path& hole : polygon.holes) ring(hole);
    }
    return removable;
}

layers::XyzShapes ShapesIn(const LocalPlane& plane, const RecordGeometry& geometry) {
    layers::XyzShapes shapes;
    shapes.xyz.reserve(static_cast<std::size_t>(VertexCount(geometry)) * 3);
    for (const Path& line : geometry.lines) plane.Append(line, shapes);
    for (const PolygonPaths& polygon : geometry.polygons) {
        plane.Append(polygon.outer, shapes);
        for (const Path& hole : polygon.holes) plane.Append(hole, shapes);
        shapes.polygonEnds.push_back(shapes.pathEnds.size());
    }
    return shapes;
}

}  // namespace

double RemovableShare(const RecordGeometry& geometry, double tolerance, bool geographic) {
    const Vertex* first = FirstVertex(geometry);
    if (!(tolerance > 0.0) || first == nullptr) return 0.0;
    return static_cast<double>(
               CountRemovable(geometry, PlaneFor(*first, geometry, geographic), tolerance, false)) /
           static_cast<double>(VertexCount(geometry));
}

double GroundSpan(const Bounds& box, bool geographic) {
    const double width = box.xmax - box.xmin;
    const double height = box.ymax - box.ymin;
    if (!(width >= 0.0) || !(height >= 0.0)) return 0.0;
    if (!geographic) return std::max(width, height);
    return std::max(width * MetresPerDegreeOfLongitude((box.ymin + box.ymax) / 2.0),
                    height * kMetresPerDegree);
}

double GroundSide(const Bounds& box) {
    const double width =
        (box.xmax - box.xmin) * MetresPerDegreeOfLongitude((box.ymin + box.ymax) / 2.0);
    const double height = (box.ymax - box.ymin) * kMetresPerDegree;
    if (!(width >= 0.0) || !(height >= 0.0)) return 0.0;
    return std::sqrt(width * height);
}

std::int64_t VertexCount(const RecordGeometry& geometry) {
    std::size_t count = 0;
    for (const Path& line : geometry.lines) count += line.size();
    for (const PolygonPaths& polygon : geometry.polygons) {
        count += polygon.outer.size();
        for (const Path& hole : polygon.holes) count += hole.size();
    }
    return static_cast<std::int64_t>(count);
}

std::int64_t SimplifyRecord(RecordGeometry& geometry, double tolerance, bool geographic) {
    const Vertex* first = FirstVertex(geometry);
    if (!(tolerance > 0.0) || first == nullptr) return 0;
    const LocalPlane plane = PlaneFor(*first, geometry, geographic);
    if (CountRemovable(geometry, plane, tolerance, true) == 0 || !AllFinite(geometry)) return 0;
    const layers::XyzShapes shapes = ShapesIn(plane, geometry);
    const std::size_t before = shapes.xyz.size() / 3;
    const auto simplified = layers::SimplifyPreservingTopology(
        layers::CGeosContext::ForThisThread(), shapes, tolerance);
    if (!simplified || simplified->xyz.size() / 3 >= before) return 0;
    std::size_t path = 0;
    for (Path& line : geometry.lines) line = plane.Read(*simplified, path++);
    for (PolygonPaths& polygon : geometry.polygons) {
        polygon.outer = plane.Read(*simplified, path++);
        for (Path& hole : polygon.holes) hole = plane.Read(*simplified, path++);
    }
    return static_cast<std::int64_t>(before - simplified->xyz.size() / 3);
}

}  // namespace exporter
