#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "export/plan/regionator.h"

namespace exporter {

// The archive entry of the root document, which links every tile.
inline constexpr std::string_view kRootEntry = "doc.kml";
// The folder of the tiles, the top one included.
inline constexpr std::string_view kTileFolder = "tiles/";

// The archive entry of tile number index ("tiles/0.kml" for the top tile), which is also the
// root document's link to it.
[[nodiscard]] std::string TileEntryName(int index);

// The size in screen pixels (the side of the square its box covers) at which a tile of this
// size starts to show. Every tile shows as long as it stays in view once shown, so what a
// view holds adds up over the levels: about tileSize * 4/3 * (view area) / lodPixels^2
// placemarks for evenly filled tiles. The threshold grows with the square root of the tile
// size to keep that near 2,600 on a 1920 x 1080 view whatever the tile size.
[[nodiscard]] int LodPixelsFor(std::uint32_t tileSize);
// The threshold of one tile: none for the root, which always shows; the base for a quarter;
// twice its parent's for an overflow tile, which shares its parent's box but should appear
// with the next level.
[[nodiscard]] int MinLodPixels(const RegionTile& tile, int lodPixels);

// Appends a Region element: the box as a LatLonAltBox (shortest exact decimals), and a Lod
// that shows it from minLodPixels on until maxLodPixels (-1: never hides it again).
void AppendRegion(std::string& out, const Bounds& box, int minLodPixels, int maxLodPixels = -1);
// Appends a NetworkLink that loads href when its region comes into view at its size.
void AppendTileLink(std::string& out, std::string_view href, const Bounds& box, int minLodPixels);

}  // namespace exporter
