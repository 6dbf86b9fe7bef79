#include "export/kml/level_versions.h"

#include "export/geometry/simplify.h"
#include "export/kml/tile_markup.h"

namespace exporter {

namespace {

// A version is written whole once its tile's tolerance is no longer clearly below the one
// before: overflow tiles past a few doublings share one threshold, and halving stops at the
// smallest boxes. Below a millimetre nothing is worth leaving out.
constexpr double kShrinkAtLeast = 0.75;
constexpr double kSmallestTolerance = 0.001;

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
                                     const RecordGeometry& full, const Bounds& box,
                                     bool geographic) {
    const double above = ToleranceOf(tile);
    const std::int64_t whole = VertexCount(full);
    std::size_t below = tile;
    for (;;) {
        below = m_tiles.Below(below, box);
        const double tolerance = ToleranceOf(below);
        const bool final = !(tolerance < above * kShrinkAtLeast) || tolerance < kSmallestTolerance;
        std::int64_t vertices = whole;
        if (!final) {
            RecordGeometry version = full;
            vertices -= SimplifyRecord(version, tolerance, geographic);
        }
        if (m_tiles.HasRoom(below, vertices)) {
            m_tiles.Send(below, item, vertices, final);
            return below;
        }
    }
}

void CLevelVersions::Write(std::size_t tile, std::uint32_t item,
                           const CLevelTiles::Arrival* arrival, const CFeature& feature,
                           CPlacemarkWriter& placemarks, CKmlWriter& writer, ExportReport& report,
                           ExportReport& scratch) {
    if (!placemarks.Prepare(feature, scratch)) return;
    const bool geographic = true;  // tiles are longitude/latitude boxes
    const std::int64_t whole = VertexCount(placemarks.GetGeometry());
    RecordGeometry version;
    std::int64_t removed = 0;
    if (arrival == nullptr || !arrival->final) {
        version = placemarks.GetGeometry();
        removed = SimplifyRecord(version, ToleranceOf(tile), geographic);
    }
    if (arrival == nullptr) {
        if (!m_tiles.Fits(tile, whole - removed)) {
            // Past the tile's vertex budget: it shows first from a tile below, whole or coarse.
            m_tiles.Leave(tile);
            static_cast<void>(
                SendDown(tile, item, placemarks.GetGeometry(), placemarks.GetExtent(), geographic));
            return;
        }
        m_tiles.Keep(tile, whole - removed);
    }
    if (removed == 0) {
        placemarks.Write(writer, report);
        return;
    }
    const std::size_t finer =
        SendDown(tile, item, placemarks.GetGeometry(), placemarks.GetExtent(), geographic);
    const RegionTile& next = m_regions.tiles[finer];
    m_region.clear();
    AppendRegion(m_region, next.box, 0, MinLodPixels(next, m_lodPixels));
    placemarks.ReplaceGeometry(std::move(version));
    placemarks.SetRegion(m_region);
    placemarks.Write(writer, scratch);
    placemarks.SetRegion({});
}

}  // namespace exporter
