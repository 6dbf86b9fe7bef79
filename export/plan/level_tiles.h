#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "export/plan/regionator.h"
#include "export/run_request.h"
#include "layers/types.h"

namespace exporter {

// Where the versions of a record go when a regionated archive draws lines and polygons coarser
// in its coarse tiles: each version lies one step further down the tree than the one before, in
// a tile whose box holds the record whole (a quarter where one does, else an overflow tile with
// the same box that shows at twice the size), so the finer version shows exactly when the
// coarser one, hidden by a Region of that tile's box and threshold, stops showing. Tiles are
// made as needed, after those Regionate made (a parent always comes before its children, though
// the order is no longer breadth first, and RegionTile's firstChild and childCount describe
// Regionate's own tree only); each tile stays within the placemark and the vertex budget, but
// for a record alone.
class CLevelTiles final {
public:
    CLevelTiles(Regionation& regions, std::uint32_t tileSize, std::int64_t vertexBudget);

    // The candidates for the version after one in tile, one at a time: the quarter holding
    // box, else the overflow tile; after a candidate that has no room, its own overflow tile.
    // Made when the tree lacks it.
    [[nodiscard]] std::size_t Below(std::size_t tile, const Bounds& box);

    // Whether the tile takes one more placemark of this many vertices; an empty tile takes any.
    [[nodiscard]] bool HasRoom(std::size_t tile, std::int64_t vertices) const;
    // Whether one of the tile's own placemarks, of this many vertices, stays within its vertex
    // budget; the first one written always does.
    [[nodiscard]] bool Fits(std::size_t tile, std::int64_t vertices) const;
    // A version goes into the tile, to be written with the tile's own placemarks; final when it
    // is the record's full shape, whatever it would lose at the tile's tolerance.
    void Send(std::size_t tile, std::uint32_t item, std::int64_t vertices, bool final);
    // One of the tile's own placemarks is written there, with this many vertices.
    void Keep(std::size_t tile, std::int64_t vertices);
    // One of the tile's own placemarks leaves it for a tile below.
    void Leave(std::size_t tile);

    struct Arrival {
        std::uint32_t item;
        bool final;
    };
    // The versions sent to the tile, in the order they came.
    [[nodiscard]] const std::vector<Arrival>& Arrivals(std::size_t tile) const {
        return m_arrivals[tile];
    }
    [[nodiscard]] std::int64_t LargestVertices() const;
    [[nodiscard]] std::uint32_t LargestPlacemarks() const;

private:
    std::size_t Add(const RegionTile& tile);
    [[nodiscard]] bool IsOverflow(std::size_t tile) const;

    Regionation& m_regions;  // non-owning
    std::uint32_t m_tileSize;
    std::int64_t m_vertexBudget;
    std::vector<std::vector<std::size_t>> m_children;
    std::vector<std::vector<Arrival>> m_arrivals;
    std::vector<std::uint32_t> m_placemarks;  // own ones still there, and arrivals
    std::vector<std::int64_t> m_vertices;     // of the arrivals and the own ones written
};

}  // namespace exporter
