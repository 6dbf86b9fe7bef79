/*
 * Turns one shapefile record at a time into points, lines or polygons in the document's
 * coordinates. A single pass over the features first settles the file-wide facts, the winding rule
 * and whether positions are longitude and latitude, and every later step takes them from the
 * context. A record's parts are then flattened into one array, reprojected together, and only
 * after that sorted by kind, so the cuts at the 180th meridian work on final longitudes. No state
 * is kept here between records; tallies of dropped, turned and cut pieces go into the caller's
 * GeometryCounts.
 */
#include "export/geometry/record_geometry.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "export/source/reprojector.h"
#include "layers/feature.h"
#include "layers/feature_list.h"
#include "layers/places.h"
#include "layers/polygon_assembly.h"
#include "layers/shoelace.h"

namespace exporter {

namespace {

// shapelib's code for MultiPatch files, kept here so that its header stays in layers/.
constexpr int kMultiPatchType = 31;

bool IsFinite(const Vertex& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The record's parts as paths in source coordinates, kept in one array so that they can be
// reprojected in one call; starts holds where each part begins, ends with the total.
struct FlatParts {
    std::vector<Vertex> vertices;
    std::vector<std::size_t> starts;

    // Needs the leading 0 that ReadParts puts into starts: with starts empty the subtraction would
    // wrap round.
    [[nodiscard]] std::size_t Count() const { return starts.size() - 1; }
    [[nodiscard]] Path Part(std::size_t i) const {
        return {vertices.begin() + static_cast<std::ptrdiff_t>(starts[i]),
                vertices.begin() + static_cast<std::ptrdiff_t>(starts[i + 1])};
    }
};

// An empty part is counted and adds no start, so an index into the result can be lower than the
// record's own part number. The result always has the leading start, even for a record without
// vertices.
FlatParts ReadParts(const CFeature& feature, const GeometryContext& context,
                    GeometryCounts& counts) {
    FlatParts flat;
    flat.vertices.reserve(static_cast<std::size_t>(std::max(feature.GetVertexCount(), 0)));
    flat.starts.push_back(0);
    const int parts = feature.GetPartCount();
    // Points and multipoints have no parts: their vertices are one run.
    const int runs = parts == 0 && feature.GetVertexCount() > 0 ? 1 : parts;
    for (int p = 0; p < runs; ++p) {
        const int n = feature.GetPartVertexCount(p);
        if (n <= 0) {
            ++counts.emptyParts;
            continue;
        }
        for (int j = 0; j < n; ++j) {
            Point point;
            feature.GetPartVertex(p, j, point);
            // A fixed height wins over the record's Z values; with neither in use every vertex
            // lies at 0.
            const double z = context.fixedHeight ? context.height
                             : context.useZ      ? feature.GetPartVertexZ(p, j)
                                                 : 0.0;
            flat.vertices.push_back({point.x, point.y, z});
        }
        flat.starts.push_back(flat.vertices.size());
    }
    return flat;
}

void Reverse(Path& path) { std::reverse(path.begin(), path.end()); }

void Close(Path& ring) {
    // Only the position decides: a ring whose ends differ in height alone counts as closed and
    // gets no extra vertex.
    if (!ring.empty() && (ring.front().x != ring.back().x || ring.front().y != ring.back().y)) {
        ring.push_back(ring.front());
    }
}

// Heights follow the vertices of an assembled ring from the closed ring they came from.
Path WithHeights(const layers::Ring& ring, const layers::RingSource& source,
                 const std::vector<Path>& closed) {
    const Path& from = closed[source.index];
    Path path(ring.size());
    for (std::size_t i = 0; i < ring.size(); ++i) {
        // A reversed ring of five vertices takes its first height from source vertex 4 and its
        // last from vertex 0.
        const std::size_t j = source.reversed ? ring.size() - 1 - i : i;
        path[i] = {ring[i].x, ring[i].y, j < from.size() ? from[j].z : 0.0};
    }
    return path;
}

// Assembly works on plain x and y, so each ring is kept twice, once without and once with heights.
// Both lists are filled in the same order and must stay in step, because the assembled rings name
// their source by its index.
void BuildPolygons(const FlatParts& flat, const GeometryContext& context, RecordGeometry& geometry,
                   GeometryCounts& counts) {
    std::vector<Path> closed;
    std::vector<layers::Ring> rings;
    closed.reserve(flat.Count());
    rings.reserve(flat.Count());
    for (std::size_t i = 0; i < flat.Count(); ++i) {
        Path ring = flat.Part(i);
        Close(ring);
        // Turning every ring brings a file of the opposite winding back to clockwise outer rings
        // before outer rings and holes are told apart. Afterwards it would be too late, as the
        // assembly would have read the roles the wrong way round.
        if (context.reversedWinding && !context.multiPatch) {
            Reverse(ring);
            ++counts.rewoundRings;
        }
        layers::Ring plain(ring.size());
        std::transform(ring.begin(), ring.end(), plain.begin(), [](const Vertex& v) {
            return Point{v.x, v.y};
        });
        rings.push_back(std::move(plain));
        closed.push_back(std::move(ring));
    }
    const layers::PolygonAssembly assembly =
        layers::AssemblePolygons(std::move(rings), layers::Winding::CounterClockwise);
    counts.orphanHoles += assembly.orphanHoles;
    // A hole without an outer ring enters two tallies, as an orphan and as a turned ring.
    counts.rewoundRings += assembly.orphanHoles;
    counts.emptyParts += assembly.droppedRings;
    for (const layers::AssembledPolygon& polygon : assembly.polygons) {
        PolygonPaths paths;
        paths.outer = WithHeights(polygon.outer, polygon.outerSource, closed);
        for (std::size_t h = 0; h < polygon.holes.size(); ++h) {
            paths.holes.push_back(WithHeights(polygon.holes[h], polygon.holeSources[h], closed));
        }
        counts.holesAssigned += static_cast<int>(paths.holes.size());
        ++counts.polygonsAssembled;
        if (context.geographic) {
            for (PolygonPaths& piece : SplitPolygonAtMeridian(paths, counts)) {
                geometry.polygons.push_back(std::move(piece));
            }
        } else {
            geometry.polygons.push_back(std::move(paths));
        }
    }
}

// Makes longitudes continuous along a path (no step over 180 degrees). Each step keeps its
// original length less whole turns, so one running offset moves every later vertex.
void Unwrap(Path& path) {
    // The step is measured between original longitudes, not moved ones, so the offset only changes
    // at a jump. For 170, -170, -160 the first step is -340 and sets the offset to 360, the second
    // is 10 and leaves it, giving 170, 190, 200.
    double offset = 0.0;
    double previous = path.empty() ? 0.0 : path.front().x;
    for (std::size_t i = 1; i < path.size(); ++i) {
        const double original = path[i].x;
        const double step = original - previous;
        if (step > 180.0) offset -= 360.0 * std::ceil((step - 180.0) / 360.0);
        if (step < -180.0) offset += 360.0 * std::ceil((-step - 180.0) / 360.0);
        previous = original;
        path[i].x = original + offset;
    }
}

int CountJumps(const Path& path) {
    int jumps = 0;
    for (std::size_t i = 1; i < path.size(); ++i) {
        // Exactly 180 degrees is no jump, the same limit that Unwrap and SplitLineAtMeridian use;
        // the three have to agree.
        if (std::fabs(path[i].x - path[i - 1].x) > 180.0) ++jumps;
    }
    return jumps;
}

void Shift(Path& path, double dx) {
    for (Vertex& v : path) v.x += dx;
}

// The part of a closed ring on one side of the meridian x = edge (Sutherland-Hodgman against
// one half-plane); empty when too little is left for a ring.
Path ClipRing(const Path& ring, double edge, bool keepWest) {
    // A vertex on the edge belongs to both sides, so the two halves of a ring share their border.
    const auto inside = [&](const Vertex& v) { return keepWest ? v.x <= edge : v.x >= edge; };
    const auto cross = [&](const Vertex& a, const Vertex& b) {
        // Called only when one end is inside and the other is not, so a.x and b.x differ and the
        // division is sound.
        const double t = (edge - a.x) / (b.x - a.x);
        return Vertex{edge, a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)};
    };
    Path out;
    // Walks the segments between neighbours and never from the last vertex back to the first, so
    // the ring must come in closed. A box from 170 to 190 clipped west of 180 keeps its two
    // corners at 170 and gains two at 180.
    for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
        const Vertex& a = ring[i];
        const Vertex& b = ring[i + 1];
        if (inside(b)) {
            if (!inside(a)) out.push_back(cross(a, b));
            out.push_back(b);
        } else if (inside(a)) {
            out.push_back(cross(a, b));
        }
    }
    Close(out);
    // The smallest closed ring has three corners and the first one repeated. A ring that merely
    // touches the edge can pass this count and still be flat, which the area test below catches.
    if (out.size() < 4) return {};
    return layers::TwiceSignedArea(out) != 0.0 ? out : Path{};
}

}  // namespace

GeometryContext GeometryContextFor(const CFeatureList& features, const ExportRequest& request,
                                   int shapeType) {
    GeometryContext context;
    context.multiPatch = shapeType == kMultiPatchType;
    // Heights clamped to the ground are not read from the records at all. The fixed height keeps
    // its defaults here.
    context.useZ = request.style.altitude != AltitudeMode::Clamp;
    int clockwise = 0;
    int counterClockwise = 0;
    bool inRange = true;
    CFeatureList::Cursor cursor;
    features.Begin(cursor);
    while (const CFeature* feature = features.Next(cursor)) {
        if (feature->GetKind() == FK_POLYGON && !context.multiPatch) {
            CountWindings(*feature, clockwise, counterClockwise);
        }
        // Records with no place among their coordinates get no placemark and say nothing of
        // the file's positions.
        if (inRange && request.reprojector == nullptr && feature->GetVertexCount() > 0 &&
            layers::HoldsOnlyPlaces(*feature)) {
            Bounds b;
            feature->GetBounds(b);
            // Two opposite corners in range put the whole box in range. The first record outside
            // settles the question for the file, and later bounds are no longer looked at.
            inRange = layers::IsPlace({b.xmin, b.ymin}, layers::PlaceFrame::Wgs84) &&
                      layers::IsPlace({b.xmax, b.ymax}, layers::PlaceFrame::Wgs84);
        }
    }
    // One record with a clockwise largest ring is enough to keep the usual rule for the whole
    // file.
    context.reversedWinding = clockwise == 0 && counterClockwise > 0;
    // Reprojected positions are taken as longitude and latitude without looking at the source
    // bounds.
    context.geographic = request.reprojector != nullptr || inRange;
    return context;
}

void CountWindings(const CFeature& feature, int& clockwise, int& counterClockwise) {
    double largest = 0.0;
    for (const layers::Ring& ring : layers::RingsOf(feature)) {
        const double area = layers::SignedArea(ring);
        // Compares sizes but keeps the sign: areas of -10 and 2 leave -10, so the record counts as
        // clockwise. A record whose rings have no finite area other than zero counts for neither
        // side.
        if (std::isfinite(area) && std::fabs(area) > std::fabs(largest)) largest = area;
    }
    if (largest < 0.0) ++clockwise;
    if (largest > 0.0) ++counterClockwise;
}

bool BuildGeometry(const CFeature& feature, const GeometryContext& context,
                   const CReprojector* reprojector, RecordGeometry& geometry,
                   GeometryCounts& counts) {
    // Clearing first lets the caller reuse one geometry for many records, and is why a failed
    // reprojection below leaves it empty.
    geometry = {};
    FlatParts flat = ReadParts(feature, context, counts);
    if (flat.vertices.empty()) return true;
    // The stride of a whole Vertex lets the transform step from one x or y to the next in place,
    // so heights stay in source units.
    if (reprojector != nullptr &&
        !reprojector->TransformArray(&flat.vertices[0].x, &flat.vertices[0].y, sizeof(Vertex),
                                     flat.vertices.size())) {
        return false;
    }
    switch (feature.GetKind()) {
        case FK_POINT:
        case FK_MULTIPOINT:
            for (const Vertex& v : flat.vertices) {
                // A multipoint loses only its unusable positions, while a line below is dropped
                // whole for one such vertex, since skipping it would join its neighbours by a
                // false segment.
                if (IsFinite(v)) geometry.points.push_back(v);
            }
            break;
        case FK_LINE:
            for (std::size_t i = 0; i < flat.Count(); ++i) {
                Path line = flat.Part(i);
                if (line.size() < 2 || !std::all_of(line.begin(), line.end(), IsFinite)) {
                    ++counts.emptyParts;
                    continue;
                }
                if (context.geographic) {
                    for (Path& piece : SplitLineAtMeridian(line, counts)) {
                        geometry.lines.push_back(std::move(piece));
                    }
                } else {
                    geometry.lines.push_back(std::move(line));
                }
            }
            break;
        default:
            BuildPolygons(flat, context, geometry, counts);
            geometry.alwaysMulti = context.multiPatch;
            break;
    }
    return true;
}

// The line must have at least one vertex; BuildGeometry passes two or more.
std::vector<Path> SplitLineAtMeridian(const Path& line, GeometryCounts& counts) {
    std::vector<Path> pieces;
    Path piece;
    piece.push_back(line.front());
    for (std::size_t i = 1; i < line.size(); ++i) {
        const Vertex& a = line[i - 1];
        const Vertex& b = line[i];
        const double step = b.x - a.x;
        if (std::fabs(step) > 180.0) {
            // Eastward over the meridian (179 to -179) or westward (-179 to 179).
            const double edge = step < 0.0 ? 180.0 : -180.0;
            // Moves b next to a so the crossing can be interpolated. From (179, 0) to (-179, 10),
            // b becomes 181 and t is 0.5, so one piece ends at (180, 5) and the next starts at
            // (-180, 5).
            const double bx = step < 0.0 ? b.x + 360.0 : b.x - 360.0;
            // The two ends can be the same meridian written as -180 and 180; bx then equals a.x,
            // and the cut falls at a itself.
            const double t = bx != a.x ? (edge - a.x) / (bx - a.x) : 0.0;
            const double y = a.y + t * (b.y - a.y);
            const double z = a.z + t * (b.z - a.z);
            piece.push_back({edge, y, z});
            pieces.push_back(std::move(piece));
            piece = {{-edge, y, z}};
            ++counts.meridianSplits;
        }
        piece.push_back(b);
    }
    pieces.push_back(std::move(piece));
    // A vertex on the meridian itself leaves a piece of one position.
    std::erase_if(pieces, [](const Path& p) {
        // Height is ignored, so a line that never leaves one position is removed too and the
        // result can be empty.
        return std::all_of(p.begin(), p.end(), [&p](const Vertex& v) {
            return v.x == p.front().x && v.y == p.front().y;
        });
    });
    return pieces;
}

std::vector<PolygonPaths> SplitPolygonAtMeridian(const PolygonPaths& polygon,
                                                 GeometryCounts& counts) {
    int jumps = CountJumps(polygon.outer);
    for (const Path& hole : polygon.holes) jumps += CountJumps(hole);
    if (jumps == 0) return {polygon};
    Path outer = polygon.outer;
    Unwrap(outer);
    // A ring round a pole ends a full 360 degrees from its start once unwrapped, so it has no
    // inside to clip.
    if (std::fabs(outer.back().x - outer.front().x) > 1e-9) return {polygon};
    // Read across the meridian, a ring can run the other way than it did read the long way
    // round.
    if (layers::TwiceSignedArea(outer) < 0.0) Reverse(outer);
    std::vector<Path> holes;
    for (Path hole : polygon.holes) {
        Unwrap(hole);
        // Such a hole is left out of the pieces, while the outer ring is still cut.
        if (std::fabs(hole.back().x - hole.front().x) > 1e-9) continue;
        // On the same sheet as the outer ring.
        const double turns = std::round((hole.front().x - outer.front().x) / 360.0);
        // Unwrapping keeps each ring's first longitude, so rings can end up a whole turn apart.
        // With the outer ring starting at 179 and the hole at -179.5, turns is -1 and the hole
        // moves to 180.5.
        if (std::isfinite(turns) && turns != 0.0) Shift(hole, -360.0 * turns);
        if (layers::TwiceSignedArea(hole) > 0.0) Reverse(hole);
        holes.push_back(std::move(hole));
    }
    Bounds extent = kEmptyBounds;
    for (const Vertex& v : outer) ExtendBounds(extent, v.x, v.y);
    double edge = 0.0;
    // The side depends on where the ring starts: from 179 it runs on past 180, from -179 it runs
    // past -180. An outer ring that passes neither is returned as it was read.
    if (extent.xmax > 180.0) {
        edge = 180.0;
    } else if (extent.xmin < -180.0) {
        edge = -180.0;
    } else {
        return {polygon};
    }
    // Counts jumping segments, not pieces: a ring that crosses and comes back adds two.
    counts.meridianSplits += jumps;
    std::vector<PolygonPaths> pieces;
    for (const bool west : {true, false}) {
        PolygonPaths piece;
        piece.outer = ClipRing(outer, edge, west);
        // Without an outer ring on this side there is no piece, and holes are not tried.
        if (piece.outer.empty()) continue;
        for (const Path& hole : holes) {
            Path part = ClipRing(hole, edge, west);
            if (!part.empty()) piece.holes.push_back(std::move(part));
        }
        // The half beyond the meridian goes back into -180..180.
        const bool beyond = edge > 0.0 ? !west : west;
        if (beyond) {
            // With the edge at 180, longitudes 180 to 190 become -180 to -170; with it at -180,
            // -190 to -180 become 170 to 180. Holes move by the same amount to stay inside their
            // outer ring.
            const double dx = edge > 0.0 ? -360.0 : 360.0;
            Shift(piece.outer, dx);
            for (Path& hole : piece.holes) Shift(hole, dx);
        }
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

}  // namespace exporter
