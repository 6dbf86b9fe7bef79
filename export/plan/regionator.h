#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "layers/types.h"

namespace exporter {

// One tile of a regionated document: a box in longitude/latitude and the items written in it.
// Children follow their parent in breadth-first order, so each tile's children are one run of
// indices.
struct RegionTile {
    Bounds box;
    int parent = -1;  // none for the root
    int depth = 0;    // the root is 0
    // How many times the root's box was halved to make this one. An overflow tile (the same
    // box as its parent, for items that fit in no quarter of it) is one level deeper than its
    // parent with the same halvings.
    int halvings = 0;
    std::uint32_t firstItem = 0;  // into Regionation::items
    std::uint32_t itemCount = 0;
    int firstChild = 0;
    int childCount = 0;
};

// Which tile every item goes to: the tiles, root first, and the item indices grouped by tile.
struct Regionation {
    std::vector<RegionTile> tiles;
    std::vector<std::uint32_t> items;  // each tile's run, in rank order

    // The number of levels (1 for a lone root) and the most items one tile holds.
    [[nodiscard]] int Depth() const;
    [[nodiscard]] std::uint32_t LargestTile() const;
};

// Assigns every item to exactly one tile: in rank order (higher first, ties in index order,
// NaN last), each item goes to the coarsest tile whose box holds its box whole and that holds
// fewer than tileSize items. A tile's box is split in four quarters; an item that straddles
// the split of a full tile goes to an overflow tile with the same box. The root's box is the
// items' extent, widened toward a square and kept inside -180..180, -90..90 where the extent
// allows. Boxes are longitude/latitude with west <= east: no tile crosses the 180th meridian.
// The rank order is sorted, and the points' positions gathered, on up to threads threads (0:
// every usable core); the tiles are the same on any number.
//
// settled, when given, is called with each tile in order as soon as its own items are final
// (before its children are filed, so firstChild and childCount are not yet set), and with
// those items: they stay where they are in the result's items, so they can be used while the
// rest of the tree is filed.
using TileSettled = std::function<void(const RegionTile&, std::span<const std::uint32_t>)>;
[[nodiscard]] Regionation Regionate(std::span<const Bounds> boxes, std::span<const double> ranks,
                                    std::uint32_t tileSize, unsigned threads = 1,
                                    const TileSettled& settled = {});
// The same from the items already in rank order (as SpreadRanks can give it), without a sort;
// threads as there.
[[nodiscard]] Regionation RegionateInOrder(std::span<const Bounds> boxes,
                                           std::vector<std::uint32_t> order, std::uint32_t tileSize,
                                           unsigned threads = 1, const TileSettled& settled = {});
// Both, taking the boxes (and the ranks): they are let go early, the ranks once sorted, the
// boxes once the filing has gathered what it needs of them in rank order, so that the room
// they leave holds the rest of the filing.
[[nodiscard]] Regionation Regionate(std::vector<Bounds>&& boxes, std::vector<double>&& ranks,
                                    std::uint32_t tileSize, unsigned threads = 1,
                                    const TileSettled& settled = {});
[[nodiscard]] Regionation RegionateInOrder(std::vector<Bounds>&& boxes,
                                           std::vector<std::uint32_t> order, std::uint32_t tileSize,
                                           unsigned threads = 1, const TileSettled& settled = {});

// The quarter of a tile's box that holds an item's box whole, split as Regionate splits it; none
// when the box straddles a middle line or is too small to halve again.
[[nodiscard]] std::optional<Bounds> QuarterHolding(const RegionTile& tile, const Bounds& item);

// Ranks that spread points evenly: the extent is cut into a grid of cells, and the items take
// turns by cell (the first item of every cell, then the second, ...), cells and items within
// a cell in a fixed pseudo-random order. The first items of any tile are then a sample of its
// whole box, not of one corner, with sparse places as visible as dense ones.
// Sorted on up to threads threads like Regionate, with the same ranks on any number. order,
// when given, receives the items in Regionate's rank order of these ranks instead of the ranks
// (none are returned then), except in the rare case of turns too many to tell apart from the
// cells' offsets: order is then empty and the ranks are returned, for Regionate to sort.
[[nodiscard]] std::vector<double> SpreadRanks(std::span<const Bounds> boxes, unsigned threads = 1,
                                              std::vector<std::uint32_t>* order = nullptr);

}  // namespace exporter
