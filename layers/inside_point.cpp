#include "layers/inside_point.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <experimental/simd>
#include <limits>
#include <numbers>
#include <vector>

#include "layers/shoelace.h"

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

// Which edges a square was measured against: a run of the candidates list.
struct Span {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// A square of the search: its centre, half its side, the signed distance of its centre from
// the edges (positive inside), the most any point of the square can be from them (the
// centre's distance plus half the diagonal, since the distance changes no faster than the
// position), and the edges that can be nearest to any point of it.
struct Cell {
    double x;
    double y;
    double half;
    double distance;
    double bound;
    Span span;
};

// Kept per thread and reused, so that a run of many small polygons does not allocate for each.
struct Scratch {
    std::vector<Edge> edges;
    std::vector<Line> lines;
    std::vector<Cell> cells;
    std::vector<std::uint32_t> candidates;
    std::vector<std::uint32_t> rowStarts;
    std::vector<std::uint32_t> rowEdges;
};

Scratch& ThreadScratch() {
    thread_local Scratch scratch;
    return scratch;
}

// Beyond this many squares the search stops with the best centre so far: only shapes whose
// edges crowd into a tiny share of their extent, or long bands of even width, get there, and
// their label moves by less than the squares are wide.
constexpr int kMaxCells = 1 << 12;
// Shapes far longer than wide start from squares as wide as this share of their length
// rather than one square per width.
constexpr double kMaxFirstCellsAlong = 1024.0;
// Squares smaller than this share of the shape no longer split: their centres would differ
// by less than the coordinates can tell apart.
constexpr double kFinestShare = 1e-12;
// From this many edges on, each split keeps only the edges that can still be nearest to its
// squares, so that a square deep in a detailed coastline measures the few edges near it.
constexpr std::size_t kNarrowFrom = 96;

// Positions are measured four at a time, the four squares a split makes: one pass over the
// edges serves them all. They go as two pairs in the processor's vector registers (the
// standard library's portable SIMD types; plain doubles where a processor has none), two
// independent pairs so that one waits on no result of the other. The SIMD types are only fast
// when every call inside them is inlined, which GCC's own judgement does not always do, so
// the steps are inlined by force and the functions that measure are flattened.
using Pair = stdx::simd<double, stdx::simd_abi::deduce_t<double, 2>>;
using Mask = Pair::mask_type;

struct Four {
    std::array<double, 4> x;
    std::array<double, 4> y;
};

// The nearest edge so far, squared, and the side by the even-odd rule (inside when set) of one
// pair of positions.
struct PairDistance {
    Pair squared = std::numeric_limits<double>::infinity();
    Mask inside{false};
};

// The steps of one edge for one pair.
[[gnu::always_inline]] inline void AddDistance(const Edge& e, const Pair& px, const Pair& py,
                                               PairDistance& d) {
    const Pair along = (px * e.ex + py * e.ey) * e.invSquared;
    const Pair t = stdx::min(stdx::max(along, Pair(0.0)), Pair(1.0));
    const Pair dx = px - t * e.ex;
    const Pair dy = py - t * e.ey;
    d.squared = stdx::min(d.squared, dx * dx + dy * dy);
}

[[gnu::always_inline]] inline void AddEdge(const Edge& e, const Pair& x, const Pair& y,
                                           PairDistance& d) {
    const Pair px = x - e.ax;
    const Pair py = y - e.ay;
    // A ray to the right crosses the edge when the edge spans the height half-open and the
    // position lies on the side the edge turns from: left going up, right going down.
    const Pair cross = (e.ex * py - e.ey * px) * e.up;
    d.inside ^= (e.low <= y) & (y < e.high) & (cross > 0.0);
    AddDistance(e, px, py, d);
}

// The same test for one position, for the edges of a row.
bool Crosses(const Edge& e, double x, double y) {
    const double cross = (e.ex * (y - e.ay) - e.ey * (x - e.ax)) * e.up;
    return e.low <= y && y < e.high && cross > 0.0;
}

std::array<double, 4> Signed(const PairDistance& d0, const PairDistance& d1) {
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

// Measures against every edge of every ring, the side by the even-odd rule in the same pass.
class CAllEdges final {
public:
    explicit CAllEdges(const std::vector<Edge>& edges) : m_edges(edges) {}

    [[nodiscard]] Span Narrow(const Cell& cell, std::vector<Cell>& /*waiting*/) const {
        return cell.span;
    }

    [[nodiscard, gnu::flatten]] std::array<double, 4> Measure(const Four& at, Span /*span*/) const {
        const Pair x0(at.x.data(), stdx::element_aligned);
        const Pair y0(at.y.data(), stdx::element_aligned);
        const Pair x1(at.x.data() + 2, stdx::element_aligned);
        const Pair y1(at.y.data() + 2, stdx::element_aligned);
        PairDistance d0;
        PairDistance d1;
        for (const Edge& e : m_edges) {
            AddEdge(e, x0, y0, d0);
            AddEdge(e, x1, y1, d1);
        }
        return Signed(d0, d1);
    }

private:
    const std::vector<Edge>& m_edges;
};

// Inside a convex ring the distance to its boundary is the distance to the nearest line
// through an edge; outside, that is negative and no farther from zero than the true distance,
// which is all the search's bounds need.
class CConvexLines final {
public:
    explicit CConvexLines(const std::vector<Line>& lines) : m_lines(lines) {}

    [[nodiscard]] Span Narrow(const Cell& cell, std::vector<Cell>& /*waiting*/) const {
        return cell.span;
    }

    [[nodiscard, gnu::flatten]] std::array<double, 4> Measure(const Four& at, Span /*span*/) const {
        const Pair x0(at.x.data(), stdx::element_aligned);
        const Pair y0(at.y.data(), stdx::element_aligned);
        const Pair x1(at.x.data() + 2, stdx::element_aligned);
        const Pair y1(at.y.data() + 2, stdx::element_aligned);
        Pair d0 = std::numeric_limits<double>::infinity();
        Pair d1 = d0;
        for (const Line& line : m_lines) {
            d0 = stdx::min(d0, line.nx * x0 + line.ny * y0 + line.c);
            d1 = stdx::min(d1, line.nx * x1 + line.ny * y1 + line.c);
        }
        std::array<double, 4> out;
        d0.copy_to(out.data(), stdx::element_aligned);
        d1.copy_to(out.data() + 2, stdx::element_aligned);
        return out;
    }

private:
    const std::vector<Line>& m_lines;
};

// Measures against the edges that can still be nearest, for rings of many edges. The distance
// from a point moves no faster than the point, so within a square whose centre is d from the
// edges every point is within d + half the diagonal of some edge, and only edges within
// d + the diagonal of the centre can be nearest to any point of it: a split hands its four
// squares those alone. Which side of the rings a position is on needs every edge a ray from it
// crosses, so that comes from rows of the edges by height.
class CNarrowedEdges final {
public:
    CNarrowedEdges(const std::vector<Edge>& edges, const Bounds& extent, Scratch& scratch)
        : m_edges(edges),
          m_candidates(scratch.candidates),
          m_rowStarts(scratch.rowStarts),
          m_rowEdges(scratch.rowEdges) {
        m_candidates.clear();
        for (std::uint32_t i = 0; i < m_edges.size(); ++i) m_candidates.push_back(i);
        m_room = 4 * m_edges.size() + 65536;
        // About eight edges to a row; each edge in every row its heights reach.
        m_rows = static_cast<std::uint32_t>(std::clamp<std::size_t>(edges.size() / 8, 1, 4096));
        m_low = extent.ymin;
        const double height = extent.ymax - extent.ymin;
        m_scale = height > 0.0 ? m_rows / height : 0.0;
        m_rowStarts.assign(m_rows + 1, 0);
        for (const Edge& e : m_edges) {
            if (!(e.low < e.high)) continue;
            const std::uint32_t last = RowOf(e.high);
            for (std::uint32_t r = RowOf(e.low); r <= last; ++r) ++m_rowStarts[r + 1];
        }
        for (std::uint32_t r = 0; r < m_rows; ++r) m_rowStarts[r + 1] += m_rowStarts[r];
        m_rowEdges.resize(m_rowStarts[m_rows]);
        std::vector<std::uint32_t> next(m_rowStarts.begin(), m_rowStarts.end() - 1);
        for (std::uint32_t i = 0; i < m_edges.size(); ++i) {
            const Edge& e = m_edges[i];
            if (!(e.low < e.high)) continue;
            const std::uint32_t last = RowOf(e.high);
            for (std::uint32_t r = RowOf(e.low); r <= last; ++r) m_rowEdges[next[r]++] = i;
        }
    }

    [[nodiscard]] Span All() const { return {0, static_cast<std::uint32_t>(m_edges.size())}; }

    // The edges the split of cell hands on. waiting holds the squares still to be split, whose
    // lists are kept when the room for lists runs out and the others are cleared away.
    [[nodiscard]] Span Narrow(Cell& cell, std::vector<Cell>& waiting) {
        if (m_candidates.size() > m_room) Compact(cell, waiting);
        // Lists that stay this long after clearing are not worth their memory.
        if (m_candidates.size() > 16 * m_edges.size() + (1u << 20)) return cell.span;
        // A little beyond the reach, so that rounding never drops the nearest edge.
        const double reach =
            (std::abs(cell.distance) + 2 * cell.half * std::numbers::sqrt2) * (1 + 1e-9);
        const double limit = reach * reach;
        const auto first = static_cast<std::uint32_t>(m_candidates.size());
        for (std::uint32_t i = cell.span.first; i < cell.span.first + cell.span.count; ++i) {
            const std::uint32_t index = m_candidates[i];
            const Edge& e = m_edges[index];
            const double px = cell.x - e.ax;
            const double py = cell.y - e.ay;
            const double t = std::clamp((px * e.ex + py * e.ey) * e.invSquared, 0.0, 1.0);
            const double dx = px - t * e.ex;
            const double dy = py - t * e.ey;
            if (dx * dx + dy * dy <= limit) m_candidates.push_back(index);
        }
        const auto count = static_cast<std::uint32_t>(m_candidates.size() - first);
        // Keeping nearly all of them would only copy them.
        if (count * 4 > cell.span.count * 3) {
            m_candidates.resize(first);
            return cell.span;
        }
        return {first, count};
    }

    [[nodiscard, gnu::flatten]] std::array<double, 4> Measure(const Four& at, Span span) const {
        const Pair x0(at.x.data(), stdx::element_aligned);
        const Pair y0(at.y.data(), stdx::element_aligned);
        const Pair x1(at.x.data() + 2, stdx::element_aligned);
        const Pair y1(at.y.data() + 2, stdx::element_aligned);
        PairDistance d0;
        PairDistance d1;
        const std::uint32_t* index = m_candidates.data() + span.first;
        for (std::uint32_t i = 0; i < span.count; ++i) {
            const Edge& e = m_edges[index[i]];
            AddDistance(e, x0 - e.ax, y0 - e.ay, d0);
            AddDistance(e, x1 - e.ax, y1 - e.ay, d1);
        }
        std::array<bool, 4> inside{};
        for (std::size_t k = 0; k < 4; ++k) {
            const std::uint32_t row = RowOf(at.y[k]);
            for (std::uint32_t i = m_rowStarts[row]; i < m_rowStarts[row + 1]; ++i) {
                if (Crosses(m_edges[m_rowEdges[i]], at.x[k], at.y[k])) inside[k] = !inside[k];
            }
        }
        d0.inside = Mask(inside.data(), stdx::element_aligned);
        d1.inside = Mask(inside.data() + 2, stdx::element_aligned);
        return Signed(d0, d1);
    }

private:
    // Keeps the lists of the squares still waiting (a split's four share one) and of cell,
    // each once, after the first list of every edge. Lists of squares split or dropped go.
    void Compact(Cell& cell, std::vector<Cell>& waiting) {
        const std::size_t all = m_edges.size();
        std::vector<Span*> spans;
        for (Cell& c : waiting) {
            if (c.span.first >= all) spans.push_back(&c.span);
        }
        if (cell.span.first >= all) spans.push_back(&cell.span);
        std::sort(spans.begin(), spans.end(),
                  [](const Span* a, const Span* b) { return a->first < b->first; });
        std::vector<std::uint32_t> kept(m_candidates.begin(),
                                        m_candidates.begin() + static_cast<std::ptrdiff_t>(all));
        std::uint32_t from = std::numeric_limits<std::uint32_t>::max();
        std::uint32_t to = 0;
        for (Span* span : spans) {
            if (span->first != from) {
                from = span->first;
                to = static_cast<std::uint32_t>(kept.size());
                kept.insert(kept.end(), m_candidates.begin() + span->first,
                            m_candidates.begin() + span->first + span->count);
            }
            span->first = to;
        }
        m_candidates.swap(kept);
        // Room for as much again before the next clearing, so that it never comes every split.
        m_room = std::max(m_room, 2 * m_candidates.size());
    }

    // Monotone in y, so an edge spanning y is listed in y's row; heights beyond the rings
    // fall into the first or last row, where no edge spans them.
    [[nodiscard]] std::uint32_t RowOf(double y) const {
        const double row = std::floor((y - m_low) * m_scale);
        if (!(row > 0.0)) return 0;
        return row >= m_rows ? m_rows - 1 : static_cast<std::uint32_t>(row);
    }

    const std::vector<Edge>& m_edges;
    std::vector<std::uint32_t>& m_candidates;  // non-owning: the edges first, then each split's
    std::vector<std::uint32_t>& m_rowStarts;   // non-owning
    std::vector<std::uint32_t>& m_rowEdges;    // non-owning
    std::size_t m_room;  // candidates kept before the lists of finished squares are cleared
    std::uint32_t m_rows = 1;
    double m_low = 0.0;
    double m_scale = 0.0;
};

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
    ShoelaceSums sums;
    for (const Edge& e : edges) sums.AddEdge({e.ax, e.ay}, {e.ax + e.ex, e.ay + e.ey});
    if (sums.twiceArea == 0.0) {
        return {(extent.xmin + extent.xmax) / 2, (extent.ymin + extent.ymax) / 2};
    }
    return {sums.sx / (3.0 * sums.twiceArea), sums.sy / (3.0 * sums.twiceArea)};
}

// The best-first search over squares of the extent (polylabel's method): the square that may
// hold the farthest point is split first, and a square is dropped once even its bound cannot
// beat the best centre found by more than the share allows. The bounds of the squares dropped
// and of those left therefore all lie within best / share, and so does the largest inscribed
// circle's radius. The first squares are measured against all edges (span); the edges measures
// squares and narrows the edges a split hands on.
template <typename Edges>
std::optional<Point> Search(const Bounds& extent, const Point& guess, Edges& edges, Span all,
                            double firstCellsAlong, std::vector<Cell>& cells) {
    const double width = extent.xmax - extent.xmin;
    const double height = extent.ymax - extent.ymin;
    const double size = std::max(width, height);
    const double side = std::max(std::min(width, height), size / firstCellsAlong);
    if (!(side > 0.0) || !std::isfinite(size)) return std::nullopt;

    Cell best{guess.x, guess.y, 0.0, -std::numeric_limits<double>::infinity(), 0.0, all};
    cells.clear();
    // Squares wait in a heap by their bound, the highest first.
    const auto below = [](const Cell& a, const Cell& b) { return a.bound < b.bound; };
    Four at;
    std::array<double, 4> halves;
    std::size_t waiting = 0;
    Span span = all;
    // Measures the waiting squares (a lone one fills the other places with copies of itself)
    // and queues those with a half side; the best centre is updated as they are measured, so
    // that the bound to beat rises as early as it can.
    const auto measure = [&]() {
        for (std::size_t k = waiting; k < 4; ++k) {
            at.x[k] = at.x[0];
            at.y[k] = at.y[0];
        }
        const std::array<double, 4> d = edges.Measure(at, span);
        for (std::size_t k = 0; k < waiting; ++k) {
            const Cell cell{
                at.x[k], at.y[k], halves[k], d[k], d[k] + halves[k] * std::numbers::sqrt2, span};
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
        Cell cell = cells.back();
        cells.pop_back();
        // The heap gives the squares by falling bound: once one cannot beat the best by
        // enough, none of the rest can.
        if (cell.bound * kVisualCentreShare <= std::max(best.distance, 0.0)) break;
        if (cell.half < finest) continue;
        span = edges.Narrow(cell, cells);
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
    if (scratch.edges.size() >= std::numeric_limits<std::uint32_t>::max() / 16) {
        return std::nullopt;
    }
    const Point guess = CentroidOf(scratch.edges, extent);
    const Span all{0, static_cast<std::uint32_t>(scratch.edges.size())};

    std::optional<Point> found;
    if (polygon.holes.empty() && ConvexLines(scratch.edges, scratch.lines)) {
        CConvexLines lines(scratch.lines);
        found = Search(extent, guess, lines, all, kMaxFirstCellsAlong, scratch.cells);
    } else if (scratch.edges.size() < kNarrowFrom) {
        CAllEdges edges(scratch.edges);
        found = Search(extent, guess, edges, all, kMaxFirstCellsAlong, scratch.cells);
    } else {
        // One first square over the whole shape: squares along a long detailed shape then
        // narrow their edges from the first split on, rather than each measuring them all.
        CNarrowedEdges edges(scratch.edges, extent, scratch);
        found = Search(extent, guess, edges, edges.All(), 1.0, scratch.cells);
    }
    if (!found) return std::nullopt;
    return Point{origin.x + found->x, origin.y + found->y};
}

}  // namespace layers
