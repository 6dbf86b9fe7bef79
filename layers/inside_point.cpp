#include "layers/inside_point.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <experimental/simd>
#include <limits>
#include <numbers>
#include <vector>

namespace layers {

namespace {

namespace stdx = std::experimental;

// One edge, from a to a + e, relative to the search's origin, with what the crossing test
// needs: the half-open span of heights [low, high) the edge covers (the ring's own heights,
// since ay + ey may round differently, so that sides are told as LocateInRing tells them) and
// which way it runs (+1 up, -1 down, 0 level).
struct Edge {
    double ax;
    double ay;
    double ex;
    double ey;
    double invSquared;  // 1 / |e|², 0 for an edge without length
    double low;
    double high;
    double up;
};

// An edge of a convex ring as the line through it: nx·x + ny·y + c is the distance from the
// line, positive on the inner side.
struct Line {
    double nx;
    double ny;
    double c;
};

// A square of the search: its centre, half its side, the signed distance of its centre from
// the edges (positive inside), and the most any point of the square can be from them: the
// centre's distance plus half the diagonal, since the distance changes no faster than the
// position.
struct Cell {
    double x;
    double y;
    double half;
    double distance;
    double bound;
};

// Kept per thread and reused, so that a run of many small polygons does not allocate for each.
struct Scratch {
    std::vector<Edge> edges;
    std::vector<Line> lines;
    std::vector<Cell> cells;
};

Scratch& ThreadScratch() {
    thread_local Scratch scratch;
    return scratch;
}

// Beyond this many squares the search stops with the best centre so far: only shapes whose
// edges crowd into a tiny share of their extent get there, and their label moves by less
// than the squares are wide.
constexpr int kMaxCells = 1 << 14;
// Shapes far longer than wide start from squares as wide as this share of their length
// rather than one square per width.
constexpr double kMaxFirstCellsAlong = 1024.0;
// Squares smaller than this share of the shape no longer split: their centres would differ
// by less than the coordinates can tell apart.
constexpr double kFinestShare = 1e-12;

// Positions are measured four at a time, the four squares a split makes: one pass over the
// edges serves them all. They go as two pairs in the processor's vector registers (the
// standard library's portable SIMD types; plain doubles where a processor has none), two
// independent pairs so that one waits on no result of the other.
using Pair = stdx::simd<double, stdx::simd_abi::deduce_t<double, 2>>;

struct Four {
    std::array<double, 4> x;
    std::array<double, 4> y;
};

// The nearest edge so far, squared, and the sign of the even-odd rule (positive inside) of
// one pair of positions.
struct PairDistance {
    Pair squared = std::numeric_limits<double>::infinity();
    Pair::mask_type inside{false};
};

// The step of one edge for one pair. Inlined by force: the SIMD types are only fast inlined,
// and GCC does not inline a function it sees called twice in a loop.
[[gnu::always_inline]] inline void AddEdge(const Edge& e, const Pair& x, const Pair& y,
                                           PairDistance& d) {
    const Pair px = x - e.ax;
    const Pair py = y - e.ay;
    // A ray to the right crosses the edge when the edge spans the height half-open and the
    // position lies on the side the edge turns from: left going up, right going down.
    const Pair cross = (e.ex * py - e.ey * px) * e.up;
    d.inside ^= (e.low <= y) & (y < e.high) & (cross > 0.0);
    const Pair along = (px * e.ex + py * e.ey) * e.invSquared;
    const Pair t = stdx::min(stdx::max(along, Pair(0.0)), Pair(1.0));
    const Pair dx = px - t * e.ex;
    const Pair dy = py - t * e.ey;
    d.squared = stdx::min(d.squared, dx * dx + dy * dy);
}

// The signed distances of four positions from the edges of every ring at once.
std::array<double, 4> SignedDistances(const std::vector<Edge>& edges, const Four& at) {
    const Pair x0(at.x.data(), stdx::element_aligned);
    const Pair y0(at.y.data(), stdx::element_aligned);
    const Pair x1(at.x.data() + 2, stdx::element_aligned);
    const Pair y1(at.y.data() + 2, stdx::element_aligned);
    PairDistance d0;
    PairDistance d1;
    for (const Edge& e : edges) {
        AddEdge(e, x0, y0, d0);
        AddEdge(e, x1, y1, d1);
    }
    std::array<double, 4> out;
    const auto store = [&out](const PairDistance& d, std::size_t first) {
        const Pair distance = stdx::sqrt(d.squared);
        Pair result = -distance;
        stdx::where(d.inside, result) = distance;
        result.copy_to(out.data() + first, stdx::element_aligned);
    };
    store(d0, 0);
    store(d1, 2);
    return out;
}

// Inside a convex ring the distance to its boundary is the distance to the nearest line
// through an edge; outside, that is negative and no farther from zero than the true distance,
// which is all the search's bounds need.
std::array<double, 4> ConvexDistances(const std::vector<Line>& lines, const Four& at) {
    const Pair x0(at.x.data(), stdx::element_aligned);
    const Pair y0(at.y.data(), stdx::element_aligned);
    const Pair x1(at.x.data() + 2, stdx::element_aligned);
    const Pair y1(at.y.data() + 2, stdx::element_aligned);
    Pair d0 = std::numeric_limits<double>::infinity();
    Pair d1 = d0;
    for (const Line& line : lines) {
        d0 = stdx::min(d0, line.nx * x0 + line.ny * y0 + line.c);
        d1 = stdx::min(d1, line.nx * x1 + line.ny * y1 + line.c);
    }
    std::array<double, 4> out;
    d0.copy_to(out.data(), stdx::element_aligned);
    d1.copy_to(out.data() + 2, stdx::element_aligned);
    return out;
}

// The ring's edges relative to origin; false when a coordinate is not finite.
bool AddEdges(const Ring& ring, const Point& origin, std::vector<Edge>& edges) {
    for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
        const double ax = ring[i].x - origin.x;
        const double ay = ring[i].y - origin.y;
        const double bx = ring[i + 1].x - origin.x;
        const double by = ring[i + 1].y - origin.y;
        if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(bx) || !std::isfinite(by)) {
            return false;
        }
        const double ex = bx - ax;
        const double ey = by - ay;
        const double squared = ex * ex + ey * ey;
        edges.push_back({ax, ay, ex, ey, squared > 0.0 ? 1.0 / squared : 0.0, std::min(ay, by),
                         std::max(ay, by), ay < by ? 1.0 : (by < ay ? -1.0 : 0.0)});
    }
    return true;
}

// The lines of a ring's edges when the ring is convex: every turn the same way (or straight
// on), and the edges' direction reversing at most twice along each axis, which rules out
// rings that wind round more than once and spikes that double back. False otherwise.
bool ConvexLines(const std::vector<Edge>& edges, std::vector<Line>& lines) {
    lines.clear();
    int turnSign = 0;
    int xTurns = 0;
    int yTurns = 0;
    int lastX = 0;
    int lastY = 0;
    int firstX = 0;
    int firstY = 0;
    const Edge* previous = nullptr;
    const Edge* first = nullptr;
    const auto sign = [](double v) { return (v > 0.0) - (v < 0.0); };
    const auto step = [&](const Edge& e) {
        if (previous != nullptr) {
            const int turn = sign(previous->ex * e.ey - previous->ey * e.ex);
            if (turn != 0) {
                if (turnSign != 0 && turn != turnSign) return false;
                turnSign = turn;
            }
        }
        const int sx = sign(e.ex);
        const int sy = sign(e.ey);
        if (sx != 0) {
            if (lastX != 0 && sx != lastX) ++xTurns;
            if (firstX == 0) firstX = sx;
            lastX = sx;
        }
        if (sy != 0) {
            if (lastY != 0 && sy != lastY) ++yTurns;
            if (firstY == 0) firstY = sy;
            lastY = sy;
        }
        previous = &e;
        return true;
    };
    for (const Edge& e : edges) {
        if (e.invSquared == 0.0) continue;
        if (first == nullptr) first = &e;
        if (!step(e)) return false;
    }
    if (first == nullptr || turnSign == 0) return false;
    // Close the loop: the turn from the last edge back to the first, and the reversals there.
    if (sign(previous->ex * first->ey - previous->ey * first->ex) == -turnSign) return false;
    if (lastX != 0 && firstX != 0 && lastX != firstX) ++xTurns;
    if (lastY != 0 && firstY != 0 && lastY != firstY) ++yTurns;
    if (xTurns > 2 || yTurns > 2) return false;
    // Turning right (clockwise) keeps the inside on the right of each edge.
    const double side = turnSign < 0 ? -1.0 : 1.0;
    for (const Edge& e : edges) {
        if (e.invSquared == 0.0) continue;
        const double length = std::sqrt(e.ex * e.ex + e.ey * e.ey);
        const double nx = -side * e.ey / length;
        const double ny = side * e.ex / length;
        lines.push_back({nx, ny, -(nx * e.ax + ny * e.ay)});
    }
    return true;
}

// The area centroid of the polygon's rings relative to origin (holes, wound the other way,
// subtract); the extent's centre when the rings enclose no area.
Point CentroidOf(const std::vector<Edge>& edges, const Bounds& extent) {
    double twiceArea = 0.0;
    double sx = 0.0;
    double sy = 0.0;
    for (const Edge& e : edges) {
        const double bx = e.ax + e.ex;
        const double by = e.ay + e.ey;
        const double w = e.ax * by - bx * e.ay;
        twiceArea += w;
        sx += (e.ax + bx) * w;
        sy += (e.ay + by) * w;
    }
    if (twiceArea == 0.0) {
        return {(extent.xmin + extent.xmax) / 2, (extent.ymin + extent.ymax) / 2};
    }
    return {sx / (3.0 * twiceArea), sy / (3.0 * twiceArea)};
}

// The best-first search over squares of the extent (polylabel's method): the
// square that may hold the farthest point is split first, and a square is dropped once even
// its bound cannot beat the best centre found by more than the share allows. The bounds of
// the squares dropped and of those left therefore all lie within best / share, and so does
// the largest inscribed circle's radius.
template <typename Distances>
std::optional<Point> Search(const Bounds& extent, const Point& guess, const Distances& distances,
                            std::vector<Cell>& cells) {
    const double width = extent.xmax - extent.xmin;
    const double height = extent.ymax - extent.ymin;
    const double size = std::max(width, height);
    const double side = std::max(std::min(width, height), size / kMaxFirstCellsAlong);
    if (!(side > 0.0) || !std::isfinite(size)) return std::nullopt;

    Cell best{guess.x, guess.y, 0.0, -std::numeric_limits<double>::infinity(), 0.0};
    cells.clear();
    // Squares wait in a heap by their bound, the highest first.
    const auto below = [](const Cell& a, const Cell& b) { return a.bound < b.bound; };
    Four at;
    std::array<double, 4> halves;
    std::size_t waiting = 0;
    // Measures the waiting squares (a lone one fills the other places with copies of itself)
    // and queues those with a half side; the best centre is updated as they are measured, so
    // that the bound to beat rises as early as it can.
    const auto measure = [&]() {
        for (std::size_t k = waiting; k < 4; ++k) {
            at.x[k] = at.x[0];
            at.y[k] = at.y[0];
        }
        const std::array<double, 4> d = distances(at);
        for (std::size_t k = 0; k < waiting; ++k) {
            const Cell cell{at.x[k], at.y[k], halves[k], d[k],
                            d[k] + halves[k] * std::numbers::sqrt2};
            if (cell.distance > best.distance) best = cell;
            if (cell.half > 0.0) {
                cells.push_back(cell);
                std::push_heap(cells.begin(), cells.end(), below);
            }
        }
        waiting = 0;
    };
    const auto add = [&](double x, double y, double half) {
        at.x[waiting] = x;
        at.y[waiting] = y;
        halves[waiting] = half;
        if (++waiting == 4) measure();
    };
    add(guess.x, guess.y, 0.0);
    add((extent.xmin + extent.xmax) / 2, (extent.ymin + extent.ymax) / 2, 0.0);
    const double half = side / 2;
    for (double x = extent.xmin; x < extent.xmax; x += side) {
        for (double y = extent.ymin; y < extent.ymax; y += side) add(x + half, y + half, half);
    }
    if (waiting > 0) measure();

    const double finest = size * kFinestShare;
    int evaluated = static_cast<int>(cells.size());
    while (!cells.empty() && evaluated < kMaxCells) {
        std::pop_heap(cells.begin(), cells.end(), below);
        const Cell cell = cells.back();
        cells.pop_back();
        // The heap gives the squares by falling bound: once one cannot beat the best by
        // enough, none of the rest can.
        if (cell.bound * kVisualCentreShare <= std::max(best.distance, 0.0)) break;
        if (cell.half < finest) continue;
        const double h = cell.half / 2;
        add(cell.x - h, cell.y - h, h);
        add(cell.x + h, cell.y - h, h);
        add(cell.x - h, cell.y + h, h);
        add(cell.x + h, cell.y + h, h);
        evaluated += 4;
    }
    if (!(best.distance > 0.0)) return std::nullopt;
    return Point{best.x, best.y};
}

}  // namespace

std::optional<Point> VisualCentre(const AssembledPolygon& polygon) {
    if (polygon.outer.size() < 4) return std::nullopt;
    // Relative to the middle of the extent, the arithmetic works on the size of the shape, not
    // on the size of its coordinates (UTM metres lose the digits a small parcel needs).
    const Bounds absolute = ExtentOf(polygon.outer);
    const Point origin{(absolute.xmin + absolute.xmax) / 2, (absolute.ymin + absolute.ymax) / 2};
    const Bounds extent{absolute.xmin - origin.x, absolute.ymin - origin.y,
                        absolute.xmax - origin.x, absolute.ymax - origin.y};

    Scratch& scratch = ThreadScratch();
    scratch.edges.clear();
    if (!AddEdges(polygon.outer, origin, scratch.edges)) return std::nullopt;
    for (const Ring& hole : polygon.holes) {
        if (!AddEdges(hole, origin, scratch.edges)) return std::nullopt;
    }
    const Point guess = CentroidOf(scratch.edges, extent);

    std::optional<Point> found;
    if (polygon.holes.empty() && ConvexLines(scratch.edges, scratch.lines)) {
        const auto& lines = scratch.lines;
        found = Search(
            extent, guess, [&lines](const Four& at) { return ConvexDistances(lines, at); },
            scratch.cells);
    } else {
        const auto& edges = scratch.edges;
        found = Search(
            extent, guess, [&edges](const Four& at) { return SignedDistances(edges, at); },
            scratch.cells);
    }
    if (!found) return std::nullopt;
    return Point{origin.x + found->x, origin.y + found->y};
}

}  // namespace layers
