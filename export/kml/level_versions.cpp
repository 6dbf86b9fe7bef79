#include "export/kml/level_versions.h"

#include <optional>
#include <utility>

#include "export/geometry/simplify.h"
#include "export/kml/tile_markup.h"

namespace exporter {

namespace {

// A version is written whole once its tile's tolerance is no longer clearly below the one
// before: overflow tiles past a few doublings share one threshold, and halving stops at the
// smallest boxes. Below a millimetre nothing is worth leaving out.
constexpr double kShrinkAtLeast = 0.75;
constexpr double kSmallestTolerance = 0.001;
constexpr double kLeastRemovableShare = 0.5;

// The record at the tolerance, as a coarse version: none when it would keep more than half its
// vertices, since a coarse version is a second copy of the record in the archive and pays only
// when it is much lighter than the whole; the record is then written whole already.
std::optional<RecordGeometry> CoarseVersion(const RecordGeometry& full, std::int64_t whole,
                                            double tolerance) {
    // Where few vertices could go even one at a time, simplifying would not save half.
    if (RemovableShare(full, tolerance, true) < kLeastRemovableShare) return std::nullopt;
    RecordGeometry version = full;
    // Tiles are longitude/latitude boxes.
    const std::int64_t removed = SimplifyRecord(version, tolerance, true);
    if (removed == 0 || (whole - removed) * 2 > whole) return std::nullopt;
    return version;
}

}  // namespace

CLevelVersions::CLevelVersions(Regionation& regions, std::uint32_t tileSize,
                               std::int64_t vertexBudget, int lodPixels)
    : m_regions(regions), m_tiles(regions, tileSize, vertexBudget), m_lodPixels(lodPixels) {}

double CLevelVersions::ToleranceOf(std::size_t tile) const {
    const RegionTile& t = m_regions.tiles[tile];
    // The top tile always shows; it is at its coarsest when the tiles below are about to.
    const int pixels = t.parent < 0 ? m_lodPixels : MinLodPixels(t, m_lodPixels);
    return GroundSide(t.box) / static_cast<double>(std::max(pixels, 1));
}

std::size_t CLevelVersions::SendDown(std::size_t tile, std::uint32_t item,
                                     const RecordGeometry& full, const Bounds& box) {
    const double above = ToleranceOf(tile);
    const std::int64_t whole = VertexCount(full);
    std::size_t below = tile;
    for (;;) {
        below = m_tiles.Below(below, box);
        const double tolerance = ToleranceOf(below);
        std::optional<RecordGeometry> version;
        if (tolerance < above * kShrinkAtLeast && tolerance >= kSmallestTolerance) {
            version = CoarseVersion(full, whole, tolerance);
        }
        const bool final = !version;
        const std::int64_t vertices = final ? whole : VertexCount(*version);
        if (m_tiles.HasRoom(below, vertices)) {
            m_tiles.Send(below, item, vertices, final);
            if (version) m_pending[item] = std::move(*version);
            return below;
        }
    }
}

void CLevelVersions::Write(std::size_t tile, std::uint32_t item,
                           const CLevelTiles::Arrival* arrival, const CFeature& feature,
                           CPlacemarkWriter& placemarks, CKmlWriter& writer, ExportReport& report,
                           ExportReport& scratch) {
    if (!placemarks.Prepare(feature, scratch)) return;
    const std::int64_t whole = VertexCount(placemarks.GetGeometry());
    std::optional<RecordGeometry> version;
    if (arrival == nullptr) {
        version = CoarseVersion(placemarks.GetGeometry(), whole, ToleranceOf(tile));
    } else if (!arrival->final) {
        // Made when it was sent, at this tile's tolerance.
        const auto pending = m_pending.find(item);
        if (pending != m_pending.end()) {
            version = std::move(pending->second);
            m_pending.erase(pending);
        }
    }
    const std::int64_t vertices = version ? VertexCount(*version) : whole;
    if (arrival == nullptr) {
        if (!m_tiles.Fits(tile, vertices)) {
            // Past the tile's vertex budget: it shows first from a tile below, whole or coarse.
            m_tiles.Leave(tile);
            static_cast<void>(
                SendDown(tile, item, placemarks.GetGeometry(), placemarks.GetExtent()));
            return;
        }
        m_tiles.Keep(tile, vertices);
    }
    if (!version) {
        placemarks.Write(writer, report);
        return;
    }
    const std::size_t finer =
        SendDown(tile, item, placemarks.GetGeometry(), placemarks.GetExtent());
    const RegionTile& next = m_regions.tiles[finer];
    m_region.clear();
    AppendRegion(m_region, next.box, 0, MinLodPixels(next, m_lodPixels));
    placemarks.ReplaceGeometry(std::move(*version));
    placemarks.SetRegion(m_region);
    placemarks.Write(writer, scratch);
    placemarks.SetRegion({});
    ++m_coarserWritten;
}

}  // namespace exporter
