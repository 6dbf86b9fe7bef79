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
    // centroids averaged with equal weight. Where the area used is 0, or the centroid falls
    // outside the extent of the vertices used (rings that cross themselves or wind both ways),
    // the mean of those vertices. Each ring and each line part is summed on its own origin, so
    // parts far apart keep their digits. False when no part holds a vertex (a record that
    // lists no part has none, whatever vertices it carries) or the result is not finite.
    [[nodiscard]] bool Centroid(const CFeature& feature, Point& centroid) const;

    // Polygons: a point strictly inside one outer ring and outside its holes, for shapes whose
    // centroid can fall outside them (C shapes, island groups): the visual centre of the
    // largest part by area, at least kVisualCentreShare as far from its edges as the centre
    // of its largest inscribed circle (VisualCentre; GEOS's inscribed circle, then its point
    // on the surface, where that search finds none). Rings are taken by the shapefile's
    // winding rule (see AssemblePolygons). False when no ring encloses area or no such point
    // is found; nothing is written then.
    [[nodiscard]] bool InsidePoint(const CFeature& feature, Point& inside) const;

    // The foot of p on segment a-b and its distance from p; false when the foot falls beyond an
    // end (or the segment has no length), and then nothing is written.
    [[nodiscard]] bool ProjectOnSegment(const Point& a, const Point& b, const Point& p,
                                        double& distance, Point& foot) const;

private:
    CGeometryUtil() = default;
};
