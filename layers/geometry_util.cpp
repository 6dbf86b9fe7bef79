#include "layers/geometry_util.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "layers/feature.h"
#include "layers/geos_handles.h"
#include "layers/inside_point.h"
#include "layers/polygon_assembly.h"
#include "layers/shoelace.h"

namespace {

// The most grid cells the inscribed circle may start from: a hundred thousand take GEOS a
// fraction of a second, and a road drawn as a polygon, ten metres by a hundred kilometres,
// needs ten thousand.
constexpr double kMaxInscribedCircleCells = 1e5;

// The shoelace sums of one or more parts, each closed from its last vertex back to its first,
// over coordinates taken relative to an origin near the shape.
struct RingSums : layers::ShoelaceSums {
    // The vertices, as offsets from the origin, summed for the vertex mean.
    double offsetX = 0.0;
    double offsetY = 0.0;
    int vertices = 0;
    // The vertices' extent, in absolute coordinates.
    Bounds extent = kEmptyBounds;
};

// Adds one part to sums; sign is -1 for a hole, whose area and moments subtract.
void AddPart(const CFeature& feature, int part, const Point& origin, double sign, RingSums& sums) {
    const int n = feature.GetPartVertexCount(part);
    if (n <= 0) return;
    Point v;
    feature.GetPartVertex(part, 0, v);
    const Point first{v.x - origin.x, v.y - origin.y};
    Point p = first;
    layers::ShoelaceSums edges;
    for (int j = 0; j < n; ++j) {
        ExtendBounds(sums.extent, v.x, v.y);
        Point q = first;
        if (j + 1 < n) {
            feature.GetPartVertex(part, j + 1, v);
            q = {v.x - origin.x, v.y - origin.y};
        }
        edges.AddEdge(p, q);
        sums.offsetX += p.x;
        sums.offsetY += p.y;
        p = q;
    }
    sums.twiceArea += sign * edges.twiceArea;
    sums.sx += sign * edges.sx;
    sums.sy += sign * edges.sy;
    sums.vertices += n;
}

bool Finite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool Within(const Point& p, const Bounds& b) {
    return b.xmin <= p.x && p.x <= b.xmax && b.ymin <= p.y && p.y <= b.ymax;
}

// The centroid of the summed rings, back in absolute coordinates. A true centroid of a simple
// ring never leaves the vertices' extent; one that does comes from rings that cross themselves
// or wind both ways, whose signed areas cancel into a near-zero divisor, and then the vertex
// mean is the better position. No area at all also gives the vertex mean.
Point LabelOf(const RingSums& sums, const Point& origin) {
    const Point mean{origin.x + sums.offsetX / sums.vertices,
                     origin.y + sums.offsetY / sums.vertices};
    if (sums.twiceArea == 0.0) return mean;
    const double r = 1.0 / (3.0 * sums.twiceArea);
    const Point centroid{origin.x + sums.sx * r, origin.y + sums.sy * r};
    return Within(centroid, sums.extent) ? centroid : mean;
}

}  // namespace

const CGeometryUtil& CGeometryUtil::Instance() {
    static const CGeometryUtil instance;
    return instance;
}

double CGeometryUtil::RingArea(const CFeature& feature) const {
    // The area does not depend on the origin, so each part takes its own first vertex.
    double total = 0.0;
    const int parts = feature.GetPartCount();
    for (int p = 0; p < parts; ++p) {
        if (feature.GetPartVertexCount(p) <= 0) continue;
        Point origin;
        feature.GetPartVertex(p, 0, origin);
        RingSums sums;
        AddPart(feature, p, origin, feature.IsHole(p) ? -1.0 : 1.0, sums);
        total += sums.twiceArea / 2.0;
    }
    return total;
}

bool CGeometryUtil::Centroid(const CFeature& feature, Point& centroid) const {
    const int parts = feature.GetPartCount();
    Point result;
    if (feature.GetKind() == FK_LINE) {
        // Each part on its own, relative to its own first vertex (parts can lie far apart),
        // then an equal-weight mean of the parts. The extent check is made per part, so one
        // part that winds both ways cannot drag the mean away.
        int used = 0;
        double sumX = 0.0;
        double sumY = 0.0;
        for (int p = 0; p < parts; ++p) {
            if (feature.IsHole(p) || feature.GetPartVertexCount(p) <= 0) continue;
            Point origin;
            feature.GetPartVertex(p, 0, origin);
            RingSums sums;
            AddPart(feature, p, origin, 1.0, sums);
            const Point part = LabelOf(sums, origin);
            sumX += part.x;
            sumY += part.y;
            ++used;
        }
        if (used == 0) return false;
        result = {sumX / used, sumY / used};
    } else {
        // Each ring's sums on its own first vertex: on an origin shared with a ring far away,
        // a ring's terms are the size of that distance and their difference, its area, is
        // lost. The rings' moments are then moved to the first ring's origin, where the far
        // ones weigh in as area times distance, which keeps its digits, and add up there.
        RingSums sums;
        Point origin;
        bool haveOrigin = false;
        for (int p = 0; p < parts; ++p) {
            if (feature.GetPartVertexCount(p) <= 0) continue;
            Point local;
            feature.GetPartVertex(p, 0, local);
            if (!haveOrigin) {
                origin = local;
                haveOrigin = true;
            }
            RingSums ring;
            AddPart(feature, p, local, feature.IsHole(p) ? -1.0 : 1.0, ring);
            const double dx = local.x - origin.x;
            const double dy = local.y - origin.y;
            // The ring's centroid is its moment over three times its twice-area, so moving it
            // by (dx, dy) adds three times the twice-area times the shift to the moment.
            sums.twiceArea += ring.twiceArea;
            sums.sx += ring.sx + 3.0 * ring.twiceArea * dx;
            sums.sy += ring.sy + 3.0 * ring.twiceArea * dy;
            sums.offsetX += ring.offsetX + ring.vertices * dx;
            sums.offsetY += ring.offsetY + ring.vertices * dy;
            sums.vertices += ring.vertices;
            ExtendBounds(sums.extent, ring.extent);
        }
        // A record that lists no part has no geometry, whatever vertices it carries.
        if (sums.vertices == 0) return false;
        result = LabelOf(sums, origin);
    }
    if (!Finite(result)) return false;
    centroid = result;
    return true;
}

bool CGeometryUtil::InsidePoint(const CFeature& feature, Point& inside) const {
    const layers::PolygonAssembly assembly = layers::AssemblePolygons(layers::RingsOf(feature));
    const layers::AssembledPolygon* largest = nullptr;
    for (const layers::AssembledPolygon& polygon : assembly.polygons) {
        if (largest == nullptr || polygon.area > largest->area) largest = &polygon;
    }
    if (largest == nullptr || !(largest->area > 0.0)) return false;

    // Every centre is checked again in the file's own coordinates: moving it back from the
    // search's origin rounds, and rings that cross themselves can mislead any search.
    const auto accept = [&](const std::optional<Point>& p) {
        if (!p || !Finite(*p) || !layers::StrictlyInside(*largest, *p)) return false;
        inside = *p;
        return true;
    };
    if (accept(layers::VisualCentre(*largest))) return true;

    // GEOS's inscribed circle, then its point on the surface, for the shapes that search
    // gives up on.
    const Bounds extent = layers::ExtentOf(largest->outer);
    const double size = std::max(extent.xmax - extent.xmin, extent.ymax - extent.ymin);
    // GEOS starts the inscribed circle from a grid of square cells as wide as the extent's
    // narrower side, one cell per step along the longer one: a sliver, or a ring with a stray
    // vertex far out (a fuzzer's 1e306), would need more cells than any run has time for.
    const double narrow = std::min(extent.xmax - extent.xmin, extent.ymax - extent.ymin);
    const bool gridFits = size / narrow <= kMaxInscribedCircleCells;
    const Point origin = largest->outer.front();
    const layers::CGeosContext& context = layers::CGeosContext::ForThisThread();
    const layers::GeosGeometryPtr polygon = layers::MakeGeosPolygon(context, *largest, origin);
    if (!polygon) return false;
    const auto moved = [&origin](const std::optional<Point>& p) -> std::optional<Point> {
        if (!p) return std::nullopt;
        return Point{p->x + origin.x, p->y + origin.y};
    };
    return (gridFits &&
            accept(moved(layers::MaximumInscribedCentre(context, *polygon, size / 100.0)))) ||
           accept(moved(layers::PointOnSurface(context, *polygon)));
}

bool CGeometryUtil::ProjectOnSegment(const Point& a, const Point& b, const Point& p,
                                     double& distance, Point& foot) const {
    const double length = std::sqrt((a.y - b.y) * (a.y - b.y) + (a.x - b.x) * (a.x - b.x));
    // A zero-length segment has no direction to project on (t would be 0/0).
    if (length == 0.0) return false;
    const double t = ((p.x - a.x) * (b.x - a.x) + (p.y - a.y) * (b.y - a.y)) / (length * length);
    if (!(t >= 0.0 && t <= 1.0)) return false;
    foot = {a.x + (b.x - a.x) * t, a.y + t * (b.y - a.y)};
    distance = std::sqrt((foot.y - p.y) * (foot.y - p.y) + (foot.x - p.x) * (foot.x - p.x));
    return true;
}
