#pragma once

#include <cstddef>

#include "layers/types.h"

namespace layers {

// The shoelace sums of a ring's edges, each edge given by its ends relative to an origin near
// the ring. Relative to such an origin the products in each term are the size of the ring; on
// absolute coordinates they are the size of the coordinates, and their difference cancels
// most of the digits (UTM metres, or a few metres of a degree, lose everything).
struct ShoelaceSums {
    void AddEdge(const Point& p, const Point& q) {
        const double w = p.x * q.y - q.x * p.y;
        twiceArea += w;
        sx += (p.x + q.x) * w;
        sy += (p.y + q.y) * w;
    }

    double twiceArea = 0.0;
    // The first moments: three times the area times the centroid's coordinates.
    double sx = 0.0;
    double sy = 0.0;
};

// Twice the signed area of the ring through count vertices, vertexAt(i) giving the i-th (any
// type with x and y), closed from the last back to the first whether or not it repeats the
// first; positive when it runs counter-clockwise. Summed about the first vertex, so that rings
// far from 0,0 keep their digits.
template <class VertexAt>
[[nodiscard]] double TwiceSignedArea(std::size_t count, VertexAt vertexAt) {
    if (count < 3) return 0.0;
    const auto origin = vertexAt(std::size_t{0});
    const auto relative = [&](std::size_t i) {
        const auto v = vertexAt(i);
        return Point{v.x - origin.x, v.y - origin.y};
    };
    ShoelaceSums sums;
    Point p = relative(1);
    for (std::size_t i = 1; i + 1 < count; ++i) {
        const Point q = relative(i + 1);
        sums.AddEdge(p, q);
        p = q;
    }
    return sums.twiceArea;
}

// The same over a container of vertices.
template <class Vertices>
[[nodiscard]] double TwiceSignedArea(const Vertices& ring) {
    return TwiceSignedArea(ring.size(), [&](std::size_t i) { return ring[i]; });
}

}  // namespace layers
