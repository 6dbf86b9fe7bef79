#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "export/kml/kml_writer.h"
#include "export/kml/placemark_writer.h"
#include "export/plan/level_tiles.h"
#include "export/run_request.h"
#include "layers/feature.h"

namespace exporter {

// Writes the lines and polygons of a regionated archive coarser in its coarser tiles: a record
// in a tile is simplified to about one screen pixel at the size where the tile first shows (its
// box's side on the ground over its threshold). When that leaves out half its vertices or more
// (a lighter version is a second copy, and pays only when it is much lighter), the placemark
// carries a Region of its own that hides it once the tile holding its next, finer version
// shows (that tile's box and threshold), and the finer version is sent there, down to the
// level where the record is written whole, as a plain document has it. At any zoom exactly one
// version of a record shows. A tile's own record that would take the tile past its vertex
// budget is sent down whole instead, to show first from there.
class CLevelVersions final {
public:
    CLevelVersions(Regionation& regions, std::uint32_t tileSize, std::int64_t vertexBudget,
                   int lodPixels);

    [[nodiscard]] CLevelTiles& Tiles() { return m_tiles; }
    // The coarser versions written so far, beyond each record's final one.
    [[nodiscard]] int CoarserWritten() const { return m_coarserWritten; }

    // Writes one record in tile: one of the tile's own (arrival false), or a version sent there.
    // The final version is counted in report, the coarser ones in scratch, so the report counts
    // each record once and its vertices as the plain document holds them.
    void Write(std::size_t tile, std::uint32_t item, const CLevelTiles::Arrival* arrival,
               const CFeature& feature, CPlacemarkWriter& placemarks, CKmlWriter& writer,
               ExportReport& report, ExportReport& scratch);

private:
    // The tolerance in metres of the tile's versions: one pixel at the size it first shows.
    [[nodiscard]] double ToleranceOf(std::size_t tile) const;
    // Sends the record's next version below tile, where there is room: the record's shape at
    // that tile's tolerance, or whole when that saves little or the tolerance shrinks no more.
    // Returns the tile.
    std::size_t SendDown(std::size_t tile, std::uint32_t item, const RecordGeometry& full,
                         const Bounds& box);

    Regionation& m_regions;  // non-owning
    CLevelTiles m_tiles;
    int m_lodPixels;
    std::string m_region;
    // The coarse versions sent down and not written yet, by item: a record has one at a time.
    std::unordered_map<std::uint32_t, RecordGeometry> m_pending;
    int m_coarserWritten = 0;
};

}  // namespace exporter
