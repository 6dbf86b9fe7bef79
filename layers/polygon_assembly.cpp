#include "layers/polygon_assembly.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <utility>

#include "layers/feature.h"
#include "layers/shoelace.h"

namespace layers {

namespace {

struct RingInfo {
    Ring ring;
    double area = 0.0;  // signed, as stored
    Bounds extent;
    std::size_t source = 0;
};

bool Covers(const Bounds& outer, const Bounds& inner) {
    return outer.xmin <= inner.xmin && inner.xmax <= outer.xmax && outer.ymin <= inner.ymin &&
           inner.ymax <= outer.ymax;
}

bool AllFinite(const Ring& ring) {
    return std::all_of(ring.begin(), ring.end(),
                       [](const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

// Whether a hole lies in an outer ring. A hole may touch its outer ring at vertices or along
// edges, so the first of its vertices, then of its edge midpoints, that is clear of the outer
// ring's boundary decides. A hole lying wholly on the boundary (the ring repeated) counts as
// inside.
bool HoleInside(const Ring& hole, const Ring& outer) {
    for (const Point& p : hole) {
        const RingSide side = LocateInRing(outer, p);
        if (side != RingSide::Boundary) return side == RingSide::Inside;
    }
    for (std::size_t i = 0; i + 1 < hole.size(); ++i) {
        const Point mid{hole[i].x + (hole[i + 1].x - hole[i].x) / 2,
                        hole[i].y + (hole[i + 1].y - hole[i].y) / 2};
        const RingSide side = LocateInRing(outer, mid);
        if (side != RingSide::Boundary) return side == RingSide::Inside;
    }
    return true;
}

}  // namespace

std::vector<Ring> RingsOf(const CFeature& feature) {
    std::vector<Ring> rings;
    const int parts = feature.GetPartCount();
    rings.reserve(static_cast<std::size_t>(std::max(parts, 0)));
    for (int p = 0; p < parts; ++p) {
        const int n = feature.GetPartVertexCount(p);
        if (n <= 0) continue;
        Ring ring(static_cast<std::size_t>(n));
        for (int j = 0; j < n; ++j) feature.GetPartVertex(p, j, ring[static_cast<std::size_t>(j)]);
        if (ring.front().x != ring.back().x || ring.front().y != ring.back().y) {
            ring.push_back(ring.front());
        }
        rings.push_back(std::move(ring));
    }
    return rings;
}

Bounds ExtentOf(const Ring& ring) {
    Bounds b = kEmptyBounds;
    for (const Point& p : ring) ExtendBounds(b, p.x, p.y);
    return b;
}

double SignedArea(const Ring& ring) { return TwiceSignedArea(ring) / 2.0; }

RingSide LocateInRing(const Ring& ring, const Point& p) {
    bool inside = false;
    for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
        const Point& a = ring[i];
        const Point& b = ring[i + 1];
        const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
        if (cross == 0.0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
            std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y)) {
            return RingSide::Boundary;
        }
        // A ray to the right of p crosses the edge when the edge spans p's height (half-open,
        // so a vertex at that height counts once) and p is on its left going up, or on its
        // right going down. The side comes from the same cross product as the boundary test,
        // so the two never disagree.
        if (a.y <= p.y && p.y < b.y && cross > 0.0) inside = !inside;
        if (b.y <= p.y && p.y < a.y && cross < 0.0) inside = !inside;
    }
    return inside ? RingSide::Inside : RingSide::Outside;
}

bool StrictlyInside(const AssembledPolygon& polygon, const Point& p) {
    if (LocateInRing(polygon.outer, p) != RingSide::Inside) return false;
    return std::none_of(polygon.holes.begin(), polygon.holes.end(), [&p](const Ring& hole) {
        return LocateInRing(hole, p) != RingSide::Outside;
    });
}

PolygonAssembly AssemblePolygons(std::vector<Ring> rings, Winding outer) {
    PolygonAssembly result;
    std::vector<RingInfo> outers;
    std::vector<RingInfo> holes;
    for (std::size_t index = 0; index < rings.size(); ++index) {
        Ring& ring = rings[index];
        if (!ring.empty() && (ring.front().x != ring.back().x || ring.front().y != ring.back().y)) {
            ring.push_back(ring.front());
        }
        // Three distinct corners and the closing vertex at the least; a ring with a
        // non-finite vertex has no area to speak of.
        const double area = ring.size() >= 4 && AllFinite(ring) ? SignedArea(ring) : 0.0;
        if (!(area != 0.0) || !std::isfinite(area)) {
            ++result.droppedRings;
            continue;
        }
        RingInfo info{std::move(ring), area, {}, index};
        info.extent = ExtentOf(info.ring);
        (area < 0.0 ? outers : holes).push_back(std::move(info));
    }

    // Each hole into the smallest outer ring that contains it: nested outer rings (an island
    // in a lake) must not take the holes of the ring around them.
    std::vector<std::vector<std::size_t>> holesOf(outers.size());
    std::vector<RingInfo> orphans;
    for (std::size_t h = 0; h < holes.size(); ++h) {
        std::optional<std::size_t> best;
        for (std::size_t o = 0; o < outers.size(); ++o) {
            if (!Covers(outers[o].extent, holes[h].extent)) continue;
            if (best && -outers[o].area >= -outers[*best].area) continue;
            if (HoleInside(holes[h].ring, outers[o].ring)) best = o;
        }
        if (best) {
            holesOf[*best].push_back(h);
        } else {
            ++result.orphanHoles;
            orphans.push_back(std::move(holes[h]));
        }
    }

    const bool clockwise = outer == Winding::Clockwise;
    // Reverses a ring whose winding differs from the one wanted; shapefile winding is the
    // sign of its area (negative: clockwise).
    const auto orient = [&result](RingInfo& info, bool wantClockwise) {
        const bool reverse = (info.area < 0.0) != wantClockwise;
        if (reverse) {
            std::reverse(info.ring.begin(), info.ring.end());
            ++result.rewoundRings;
        }
        return RingSource{info.source, reverse};
    };
    result.polygons.reserve(outers.size() + orphans.size());
    for (std::size_t o = 0; o < outers.size(); ++o) {
        AssembledPolygon polygon;
        polygon.area = -outers[o].area;
        polygon.outerSource = orient(outers[o], clockwise);
        polygon.outer = std::move(outers[o].ring);
        for (const std::size_t h : holesOf[o]) {
            polygon.area -= holes[h].area;
            polygon.holeSources.push_back(orient(holes[h], !clockwise));
            polygon.holes.push_back(std::move(holes[h].ring));
        }
        result.polygons.push_back(std::move(polygon));
    }
    for (RingInfo& orphan : orphans) {
        AssembledPolygon polygon;
        polygon.area = orphan.area;
        polygon.outerSource = orient(orphan, clockwise);
        polygon.outer = std::move(orphan.ring);
        result.polygons.push_back(std::move(polygon));
    }
    return result;
}

}  // namespace layers
