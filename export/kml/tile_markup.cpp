#include "export/kml/tile_markup.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace exporter {

namespace {

// The threshold for the default tile of 1,000 placemarks: a tile shows once its box covers
// about the height of a common screen.
constexpr double kBaseLodPixels = 1024.0;
constexpr double kBaseTileSize = 1000.0;
constexpr int kMinLodPixels = 64;
constexpr int kMaxLodPixels = 16384;
// Overflow chains past this many links share one threshold, so the number stays finite.
constexpr int kMaxOverflowDoublings = 8;

void AppendExact(std::string& out, double value) {
    std::array<char, 32> text{};
    // Fixed notation with the fewest digits that read back as the same double, so that a
    // child's box nests in its parent's exactly as computed.
    const auto [end, ec] =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (ec == std::errc()) {
        out.append(text.data(), end);
    } else {
        out.append("0");
    }
}

void AppendElement(std::string& out, std::string_view name, double value) {
    out.append("<").append(name).append(">");
    AppendExact(out, value);
    out.append("</").append(name).append(">\r\n");
}

}  // namespace

std::string TileEntryName(int index) {
    return std::string(kTileFolder) + std::to_string(index) + ".kml";
}

int LodPixelsFor(std::uint32_t tileSize) {
    const double pixels = kBaseLodPixels * std::sqrt(static_cast<double>(tileSize) / kBaseTileSize);
    return std::clamp(static_cast<int>(std::lround(pixels)), kMinLodPixels, kMaxLodPixels);
}

int MinLodPixels(const RegionTile& tile, int lodPixels) {
    if (tile.parent < 0) return 0;
    const int doublings = std::min(tile.depth - tile.halvings, kMaxOverflowDoublings);
    return lodPixels << doublings;
}

void AppendRegion(std::string& out, const Bounds& box, int minLodPixels, int maxLodPixels) {
    out.append("<Region>\r\n<LatLonAltBox>\r\n");
    AppendElement(out, "north", box.ymax);
    AppendElement(out, "south", box.ymin);
    AppendElement(out, "east", box.xmax);
    AppendElement(out, "west", box.xmin);
    out.append("</LatLonAltBox>\r\n<Lod>\r\n<minLodPixels>");
    out.append(std::to_string(minLodPixels));
    out.append("</minLodPixels>\r\n<maxLodPixels>");
    out.append(std::to_string(maxLodPixels));
    out.append("</maxLodPixels>\r\n</Lod>\r\n</Region>\r\n");
}

void AppendTileLink(std::string& out, std::string_view href, const Bounds& box, int minLodPixels) {
    out.append("<NetworkLink>\r\n");
    AppendRegion(out, box, minLodPixels);
    out.append("<Link>\r\n<href>").append(href).append("</href>\r\n");
    out.append("<viewRefreshMode>onRegion</viewRefreshMode>\r\n</Link>\r\n</NetworkLink>\r\n");
}

}  // namespace exporter
