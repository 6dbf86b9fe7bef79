#include "layers/geometry_util.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "layers/feature.h"

namespace {

// The shoelace sums of one part, its last vertex paired with its first.
struct RingSums {
    double twiceArea = 0.0;
    double sx = 0.0;
    double sy = 0.0;
    double meanX = 0.0;
    double meanY = 0.0;
    int vertices = 0;
};

RingSums SumPart(const CFeature& feature, int part) {
    RingSums sums;
    const int n = feature.GetPartVertexCount(part);
    sums.vertices = n;
    if (n <= 0) return sums;
    Point first;
    feature.GetPartVertex(part, 0, first);
    Point p = first;
    for (int j = 0; j < n; ++j) {
        Point q = first;
        if (j + 1 < n) feature.GetPartVertex(part, j + 1, q);
        const double w = p.x * q.y - q.x * p.y;
        sums.twiceArea += w;
        sums.sx += (p.x + q.x) * w;
        sums.sy += (p.y + q.y) * w;
        sums.meanX += p.x;
        sums.meanY += p.y;
        p = q;
    }
    return sums;
}

bool Finite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

const CGeometryUtil& CGeometryUtil::Instance() {
    static const CGeometryUtil instance;
    return instance;
}

double CGeometryUtil::RingArea(const CFeature& feature) const {
    double total = 0.0;
    const int parts = feature.GetPartCount();
    for (int p = 0; p < parts; ++p) {
        const double a = SumPart(feature, p).twiceArea / 2.0;
        total += feature.IsHole(p) ? -a : a;
    }
    return total;
}

bool CGeometryUtil::Centroid(const CFeature& feature, Point& centroid) const {
    const int parts = feature.GetPartCount();
    Point result;
    if (feature.GetKind() == FK_LINE) {
        // Each part on its own, then an equal-weight mean of the parts.
        int used = 0;
        double sumX = 0.0;
        double sumY = 0.0;
        for (int p = 0; p < parts; ++p) {
            if (feature.IsHole(p)) continue;
            const RingSums s = SumPart(feature, p);
            if (s.vertices == 0) continue;
            const double area = s.twiceArea / 2.0;
            if (area != 0.0) {
                const double r = 1.0 / (6.0 * area);
                sumX += s.sx * r;
                sumY += s.sy * r;
            } else {
                sumX += s.meanX / s.vertices;
                sumY += s.meanY / s.vertices;
            }
            ++used;
        }
        if (used == 0) return false;
        result = {sumX / used, sumY / used};
    } else {
        double area = 0.0;
        double sx = 0.0;
        double sy = 0.0;
        double meanX = 0.0;
        double meanY = 0.0;
        int vertices = 0;
        for (int p = 0; p < parts; ++p) {
            const RingSums s = SumPart(feature, p);
            const double sign = feature.IsHole(p) ? -1.0 : 1.0;
            area += sign * s.twiceArea / 2.0;
            sx += sign * s.sx;
            sy += sign * s.sy;
            meanX += s.meanX;
            meanY += s.meanY;
            vertices += s.vertices;
        }
        if (parts == 0) {
            // Records without parts may still carry vertices; use them all.
            vertices = feature.GetVertexCount();
            for (int i = 0; i < vertices; ++i) {
                Point v;
                feature.GetVertex(i, v);
                meanX += v.x;
                meanY += v.y;
            }
        }
        if (vertices == 0) return false;
        if (area != 0.0) {
            const double r = 1.0 / (6.0 * area);
            result = {sx * r, sy * r};
        } else {
            result = {meanX / vertices, meanY / vertices};
        }
    }
    if (!Finite(result)) return false;
    centroid = result;
    return true;
}

bool CGeometryUtil::InsidePoint(const CFeature& feature, Point& inside) const {
    const int parts = feature.GetPartCount();
    double ymin = 0.0;
    double ymax = 0.0;
    bool any = false;
    for (int p = 0; p < parts; ++p) {
        const int n = feature.GetPartVertexCount(p);
        for (int j = 0; j < n; ++j) {
            Point v;
            feature.GetPartVertex(p, j, v);
            if (!Finite(v)) return false;
            ymin = any ? std::min(ymin, v.y) : v.y;
            ymax = any ? std::max(ymax, v.y) : v.y;
            any = true;
        }
    }
    if (!any || !(ymin < ymax)) return false;

    // The scan line sits halfway between the nearest vertex heights below and above the
    // middle, so no vertex lies on it and every crossing is a clean one.
    const double middle = ymin + (ymax - ymin) / 2.0;
    double below = ymin;
    double above = ymax;
    for (int p = 0; p < parts; ++p) {
        const int n = feature.GetPartVertexCount(p);
        for (int j = 0; j < n; ++j) {
            Point v;
            feature.GetPartVertex(p, j, v);
            if (v.y <= middle) {
                below = std::max(below, v.y);
            } else {
                above = std::min(above, v.y);
            }
        }
    }
    const double scanY = below + (above - below) / 2.0;

    // Crossings of every ring, holes included; each ring is closed from its last vertex back
    // to its first. The half-open test (one end above, the other not) keeps the count even
    // should rounding still put a vertex on the line.
    std::vector<double> crossings;
    for (int p = 0; p < parts; ++p) {
        const int n = feature.GetPartVertexCount(p);
        if (n < 2) continue;
        Point a;
        feature.GetPartVertex(p, n - 1, a);
        for (int j = 0; j < n; ++j) {
            Point b;
            feature.GetPartVertex(p, j, b);
            if ((a.y > scanY) != (b.y > scanY)) {
                crossings.push_back(a.x + (scanY - a.y) * (b.x - a.x) / (b.y - a.y));
            }
            a = b;
        }
    }
    std::sort(crossings.begin(), crossings.end());
    double widest = 0.0;
    double bestX = 0.0;
    for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
        const double width = crossings[i + 1] - crossings[i];
        if (width > widest) {
            widest = width;
            bestX = crossings[i] + width / 2.0;
        }
    }
    if (!(widest > 0.0) || !std::isfinite(bestX)) return false;
    inside = {bestX, scanY};
    return true;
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
