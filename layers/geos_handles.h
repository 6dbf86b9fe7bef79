#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#define GEOS_USE_ONLY_R_API
#include <geos_c.h>

#include "layers/polygon_assembly.h"
#include "layers/types.h"

// The one place that calls GEOS: a context per thread, geometries that release themselves, and
// the few operations the converter needs.
namespace layers {

// A GEOS context whose messages go nowhere (the library prints nothing). GEOS keeps per-call
// state in its context, so each thread uses its own.
class CGeosContext final {
public:
    CGeosContext();
    ~CGeosContext();
    CGeosContext(const CGeosContext&) = delete;
    CGeosContext& operator=(const CGeosContext&) = delete;

    // The calling thread's context, made on first use and released when the thread ends.
    [[nodiscard]] static CGeosContext& ForThisThread();

    [[nodiscard]] GEOSContextHandle_t Handle() const { return m_handle; }

private:
    GEOSContextHandle_t m_handle;
};

// Releases a geometry in the context that made it.
class GeosGeometryDeleter {
public:
    GeosGeometryDeleter() = default;
    explicit GeosGeometryDeleter(GEOSContextHandle_t handle) : m_handle(handle) {}
    void operator()(GEOSGeometry* geometry) const;

private:
    GEOSContextHandle_t m_handle = nullptr;  // non-owning
};

using GeosGeometryPtr = std::unique_ptr<GEOSGeometry, GeosGeometryDeleter>;

// A polygon with its holes, its coordinates less origin (so that the arithmetic inside GEOS
// works on the size of the shape, not of the coordinates). Null when GEOS refuses it.
[[nodiscard]] GeosGeometryPtr MakeGeosPolygon(const CGeosContext& context,
                                              const AssembledPolygon& polygon, const Point& origin);

// The centre of the largest circle inside the polygon, found to within tolerance.
[[nodiscard]] std::optional<Point> MaximumInscribedCentre(const CGeosContext& context,
                                                          const GEOSGeometry& polygon,
                                                          double tolerance);

// A point GEOS guarantees on the polygon's surface.
[[nodiscard]] std::optional<Point> PointOnSurface(const CGeosContext& context,
                                                  const GEOSGeometry& polygon);

// Lines or polygons as flat x, y, z triples, the form GEOS copies in one call. Each path is one
// line or one ring; a polygon is a run of paths, its outer ring first, then its holes.
struct XyzShapes {
    std::vector<double> xyz;
    std::vector<std::size_t> pathEnds;     // in triples, one past each path's last
    std::vector<std::size_t> polygonEnds;  // in paths, one past each polygon's last; empty: lines

    [[nodiscard]] bool Polygons() const { return !polygonEnds.empty(); }
};

// The shapes as one GEOS geometry (a MultiPolygon or a MultiLineString, whatever the count).
// Null when GEOS refuses them.
[[nodiscard]] GeosGeometryPtr MakeGeosShapes(const CGeosContext& context, const XyzShapes& shapes);

// The shapes simplified through GEOS with every vertex within tolerance of the original and
// every line and ring kept (a ring keeps at least four positions), holes inside their shell and
// no new crossings among the parts: polygons by Douglas-Peucker where that comes out valid and
// of the original's own vertices, else (and lines always) by the topology-preserving
// simplifier. None when GEOS fails, changes the shapes' structure, or gives a result that is
// not valid; the caller then keeps the original.
[[nodiscard]] std::optional<XyzShapes> SimplifyPreservingTopology(const CGeosContext& context,
                                                                  const XyzShapes& shapes,
                                                                  double tolerance);

// Whether GEOS finds the geometry valid (no self-intersection, holes inside, rings closed).
[[nodiscard]] bool IsValidGeometry(const CGeosContext& context, const GEOSGeometry& geometry);

// The discrete Hausdorff distance between two geometries: from every vertex of each to the other
// whole. A simplified shape strays furthest at a vertex it left out, so that is the distance
// that matters between a shape and its simplification. None when GEOS fails.
[[nodiscard]] std::optional<double> HausdorffDistance(const CGeosContext& context,
                                                      const GEOSGeometry& a, const GEOSGeometry& b);

}  // namespace layers
