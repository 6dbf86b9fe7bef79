#pragma once

#include "layers/types.h"

class CFeature;

// Stateless geometry shared by all features through one instance.
class CGeometryUtil final {
public:
    [[nodiscard]] static const CGeometryUtil& Instance();

    // Signed area over all parts, holes subtracted. Clockwise rings (shapefile outer rings)
    // give a negative value.
    [[nodiscard]] double RingArea(const CFeature& feature) const;

    // Polygons: the centroid of the whole polygon, every ring weighted by its signed area, so
    // holes (wound the other way) subtract. Lines: each part closed into a ring, the parts'
    // centroids averaged with equal weight. Where the area used is 0, the mean of the vertices
    // involved. False when there is no vertex or the result is not finite.
    [[nodiscard]] bool Centroid(const CFeature& feature, Point& centroid) const;

    // Polygons: a point strictly inside the polygon and outside its holes, for shapes whose
    // centroid can fall outside them (C shapes, island groups). It is the middle of the widest
    // stretch, inside the rings by the even-odd rule, of a horizontal line through the middle
    // of the shape placed between vertex heights. False when the rings enclose no area or a
    // vertex is not finite; nothing is written then.
    [[nodiscard]] bool InsidePoint(const CFeature& feature, Point& inside) const;

    // The foot of p on segment a-b and its distance from p; false when the foot falls beyond an
    // end (or the segment has no length), and then nothing is written.
    [[nodiscard]] bool ProjectOnSegment(const Point& a, const Point& b, const Point& p,
                                        double& distance, Point& foot) const;

private:
    CGeometryUtil() = default;
};
