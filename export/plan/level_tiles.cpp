/*
 * Keeps running placemark and vertex counts beside a Regionation's tile tree and grows that tree
 * on demand. Below finds or makes a child tile for a box, HasRoom tests it against both budgets,
 * and Send books a version there. Keep and Leave settle what becomes of a tile's own placemarks.
 * The per-tile vectors share the indices of the tile list, so a new tile must extend them all
 * together.
 */
#include "export/plan/level_tiles.h"

#include <algorithm>

namespace exporter {

CLevelTiles::CLevelTiles(Regionation& regions, std::uint32_t tileSize, std::int64_t vertexBudget)
    : m_regions(regions),
      m_tileSize(std::max<std::uint32_t>(tileSize, 1)),
      m_vertexBudget(vertexBudget),
      m_children(regions.tiles.size()),
      m_arrivals(regions.tiles.size()),
      m_placemarks(regions.tiles.size()),
      m_vertices(regions.tiles.size()) {
    for (std::size_t t = 0; t < regions.tiles.size(); ++t) {
        // Own placemarks count from the start, but their vertices only once Keep reports them.
        m_placemarks[t] = regions.tiles[t].itemCount;
        if (regions.tiles[t].parent >= 0) {
            m_children[static_cast<std::size_t>(regions.tiles[t].parent)].push_back(t);
        }
    }
}

// A quarter has one halving more than its parent, so an equal count marks an overflow tile; the
// root, with a negative parent, is none.
bool CLevelTiles::IsOverflow(std::size_t tile) const {
    const RegionTile& t = m_regions.tiles[tile];
    return t.parent >= 0 &&
           m_regions.tiles[static_cast<std::size_t>(t.parent)].halvings == t.halvings;
}

std::size_t CLevelTiles::Add(const RegionTile& tile) {
    const std::size_t index = m_regions.tiles.size();
    RegionTile made = tile;
    // Its placemarks are all sent; none of Regionate's items is its own.
    made.firstItem = 0;
    made.itemCount = 0;
    made.firstChild = 0;
    made.childCount = 0;
    m_regions.tiles.push_back(made);
    m_children.emplace_back();
    m_arrivals.emplace_back();
    m_placemarks.push_back(0);
    m_vertices.push_back(0);
    m_children[static_cast<std::size_t>(tile.parent)].push_back(index);
    return index;
}

std::size_t CLevelTiles::Below(std::size_t tile, const Bounds& box) {
    const RegionTile parent = m_regions.tiles[tile];
    RegionTile wanted;
    wanted.parent = static_cast<int>(tile);
    wanted.depth = parent.depth + 1;
    wanted.box = parent.box;
    wanted.halvings = parent.halvings;
    // Below an overflow tile everything straddles the middle lines its parent's items did.
    if (!IsOverflow(tile)) {
        if (const auto quarter = QuarterHolding(parent, box)) {
            wanted.box = *quarter;
            wanted.halvings = parent.halvings + 1;
        }
    }
    for (const std::size_t child : m_children[tile]) {
        const RegionTile& c = m_regions.tiles[child];
        // Exact comparison of doubles works here because a quarter's sides are computed the same
        // way from the same parent box each time.
        if (c.halvings == wanted.halvings && c.box.xmin == wanted.box.xmin &&
            c.box.xmax == wanted.box.xmax && c.box.ymin == wanted.box.ymin &&
            c.box.ymax == wanted.box.ymax) {
            return child;
        }
    }
    return Add(wanted);
}

bool CLevelTiles::HasRoom(std::size_t tile, std::int64_t vertices) const {
    // Lets a record larger than the vertex budget still find a place, alone in its tile.
    if (m_placemarks[tile] == 0) return true;
    return m_placemarks[tile] < m_tileSize && m_vertices[tile] + vertices <= m_vertexBudget;
}

bool CLevelTiles::Fits(std::size_t tile, std::int64_t vertices) const {
    return m_vertices[tile] == 0 || m_vertices[tile] + vertices <= m_vertexBudget;
}

void CLevelTiles::Send(std::size_t tile, std::uint32_t item, std::int64_t vertices, bool final) {
    m_arrivals[tile].push_back({item, final});
    ++m_placemarks[tile];
    m_vertices[tile] += vertices;
}

// The placemark count stays as it is, since the constructor already included this one.
void CLevelTiles::Keep(std::size_t tile, std::int64_t vertices) { m_vertices[tile] += vertices; }

void CLevelTiles::Leave(std::size_t tile) {
    // The count is unsigned, so going below zero would wrap and make the tile look full.
    if (m_placemarks[tile] > 0) --m_placemarks[tile];
}

std::int64_t CLevelTiles::LargestVertices() const {
    return m_vertices.empty() ? 0 : *std::max_element(m_vertices.begin(), m_vertices.end());
}

std::uint32_t CLevelTiles::LargestPlacemarks() const {
    return m_placemarks.empty() ? 0 : *std::max_element(m_placemarks.begin(), m_placemarks.end());
}

}  // namespace exporter
