#include "export/plan/viewer_profiles.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "export/plan/sort_words.h"

namespace exporter {

namespace {

std::string Count(std::int64_t value) { return std::to_string(value); }

// The bits of v spread to the even positions, for a Z-order key.
std::uint64_t Spread(std::uint32_t v) {
    std::uint64_t x = v;
    x = (x | (x << 16)) & 0x0000ffff0000ffffULL;
    x = (x | (x << 8)) & 0x00ff00ff00ff00ffULL;
    x = (x | (x << 4)) & 0x0f0f0f0f0f0f0f0fULL;
    x = (x | (x << 2)) & 0x3333333333333333ULL;
    x = (x | (x << 1)) & 0x5555555555555555ULL;
    return x;
}

// A cell of the extent's grid of 2^20 by 2^20, for a coordinate from low to high.
std::uint32_t Cell(double value, double low, double high) {
    constexpr double kCells = 1048576.0;
    if (!(high > low) || !std::isfinite(value)) return 0;
    const double at = std::floor((value - low) / (high - low) * kCells);
    return static_cast<std::uint32_t>(std::clamp(at, 0.0, kCells - 1.0));
}

}  // namespace

// The limits are the viewers' own published ones, each named with its source in the README's
// "Which viewer" table; what a viewer draws was found by opening documents in it.
const std::vector<ViewerProfile>& ViewerProfiles() {
    static const std::vector<ViewerProfile> profiles = {
        {ViewerTarget::EarthPro, "earth-pro", "Google Earth Pro", true, true, true, true, 0, 0, 0,
         0, ""},
        // Refuses NetworkLink ("Unsupported element"); imports at most 10,000 features or
        // 250,000 vertices as editable map features.
        {ViewerTarget::EarthWeb, "earth-web", "Google Earth on the web", false, false, false, true,
         10000, 250000, 0, 0, "refuses the file"},
        // At most 2,000 rows per imported layer.
        {ViewerTarget::MyMaps, "my-maps", "Google My Maps", false, false, false, true, 2000, 0, 0,
         0, "refuses the file"},
        // GDAL (and so QGIS) reads a NetworkLink's document as a layer of its own and loads
        // none by view; draws no ScreenOverlay.
        {ViewerTarget::Gis, "gis", "QGIS, ArcGIS and GDAL", false, false, false, true, 0, 0, 0, 0,
         ""},
        // OpenLayers follows no NetworkLink, draws no ScreenOverlay and fetches its default
        // pushpin from a remote server; the Maps JavaScript API's KML layer takes at most 10 MB
        // of KML or 3 MB of KMZ.
        {ViewerTarget::Web, "web", "OpenLayers, Leaflet and other web maps", false, false, false,
         false, 0, 0, 10 * 1000 * 1000, 3 * 1000 * 1000, "refuses the file"},
        // Follows NetworkLinks two levels deep and ignores Regions: the flat tree of
        // --regionate is within its reach, and loads whole, so each record is written once.
        {ViewerTarget::Cesium, "cesium", "CesiumJS", true, false, true, true, 0, 0, 0, 0, ""},
    };
    return profiles;
}

const ViewerProfile& ProfileFor(ViewerTarget target) {
    for (const ViewerProfile& profile : ViewerProfiles()) {
        if (profile.target == target) return profile;
    }
    return ViewerProfiles().front();
}

std::optional<ViewerTarget> FindViewerTarget(std::string_view name) {
    for (const ViewerProfile& profile : ViewerProfiles()) {
        if (profile.name == name) return profile.target;
    }
    return std::nullopt;
}

std::vector<ViewerShortfall> ShortfallsOf(const DocumentSize& size) {
    std::vector<ViewerShortfall> found;
    for (const ViewerProfile& p : ViewerProfiles()) {
        std::string what;
        const auto add = [&what](const std::string& part) {
            what.append(what.empty() ? "" : "; ").append(part);
        };
        if (p.maxPlacemarks > 0 && size.placemarks > p.maxPlacemarks) {
            add(std::string(p.pastLimit) + " past " + Count(p.maxPlacemarks) +
                " placemarks in one file, and this one holds " + Count(size.placemarks));
        }
        if (p.maxVertices > 0 && size.vertices > p.maxVertices) {
            add(std::string(p.pastLimit) + " past " + Count(p.maxVertices) +
                " vertices in one file, and this one holds " + Count(size.vertices));
        }
        const std::int64_t maxBytes = size.kmz ? p.maxKmzBytes : p.maxKmlBytes;
        if (maxBytes > 0 && size.bytes > maxBytes) {
            add(std::string(p.pastLimit) + " past " + Count(maxBytes) + " bytes of " +
                (size.kmz ? "KMZ" : "KML") + ", and this one has " + Count(size.bytes));
        }
        if (!p.networkLinks && size.networkLinks > 0) {
            add("loads none of the " + Count(size.networkLinks) + " linked tiles by view");
        }
        // Viewers that load every tile at once draw each record's coarser versions over its
        // finer ones; GDAL reads every linked document too, each as a layer of its own.
        if (!p.loadsByRegion && size.coarserVersions > 0 &&
            (p.networkLinks || p.target == ViewerTarget::Gis)) {
            add("draws the " + Count(size.coarserVersions) +
                " coarser versions of lines and polygons over the finer ones, all at once");
        }
        if (!p.screenOverlays && size.screenOverlay) add("draws no legend overlay");
        if (!what.empty()) found.push_back({p.target, std::move(what)});
    }
    return found;
}

bool PassesLimits(const ViewerProfile& profile, std::int64_t placemarks, std::int64_t vertices) {
    return (profile.maxPlacemarks == 0 || placemarks <= profile.maxPlacemarks) &&
           (profile.maxVertices == 0 || vertices <= profile.maxVertices);
}

std::vector<std::vector<std::uint32_t>> SplitAlongQuadtree(
    const std::vector<Bounds>& boxes, const std::vector<std::int64_t>& vertices,
    std::int64_t maxPlacemarks, std::int64_t maxVertices, unsigned threads) {
    const std::size_t n = boxes.size();
    std::vector<std::vector<std::uint32_t>> parts;
    if (n == 0) return parts;
    Bounds extent = kEmptyBounds;
    const auto centre = [&](std::size_t i) {
        return Point{(boxes[i].xmin + boxes[i].xmax) / 2.0, (boxes[i].ymin + boxes[i].ymax) / 2.0};
    };
    for (std::size_t i = 0; i < n; ++i) {
        const Point c = centre(i);
        if (!std::isfinite(c.x) || !std::isfinite(c.y)) continue;
        ExtendBounds(extent, c.x, c.y);
    }
    // A square extent, so that the grid's cells are the quadtree's.
    const double side = std::max(extent.xmax - extent.xmin, extent.ymax - extent.ymin);
    const auto key = [&](std::size_t i) {
        const Point c = centre(i);
        return Spread(Cell(c.x, extent.xmin, extent.xmin + side)) |
               (Spread(Cell(c.y, extent.ymin, extent.ymin + side)) << 1);
    };
    std::vector<std::uint32_t> order(n);
    constexpr int kIndexBits = 24;
    if (n <= (std::size_t{1} << kIndexBits)) {
        // The 40 bits of a key and the 24 of an index fit one word, and sorting words whose
        // low bits break ties by index is the stable sort by key, without an indirection per
        // comparison. No two words are equal, so however SortWords shares them among threads
        // they come in the one order.
        std::vector<std::uint64_t> packed(n);
        for (std::size_t i = 0; i < n; ++i) packed[i] = (key(i) << kIndexBits) | i;
        SortWords(packed, threads);
        constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kIndexBits) - 1;
        for (std::size_t i = 0; i < n; ++i) {
            order[i] = static_cast<std::uint32_t>(packed[i] & kIndexMask);
        }
    } else {
        std::vector<std::uint64_t> keys(n);
        for (std::size_t i = 0; i < n; ++i) keys[i] = key(i);
        std::iota(order.begin(), order.end(), 0U);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
    }
    const std::int64_t total = std::accumulate(vertices.begin(), vertices.end(), std::int64_t{0});
    const auto count = static_cast<std::int64_t>(n);
    std::int64_t wanted = 1;
    if (maxPlacemarks > 0) wanted = std::max(wanted, (count + maxPlacemarks - 1) / maxPlacemarks);
    if (maxVertices > 0) wanted = std::max(wanted, (total + maxVertices - 1) / maxVertices);
    // Even parts: each about the same share of the placemarks and of the vertices.
    const std::int64_t placemarkShare = (count + wanted - 1) / wanted;
    const std::int64_t vertexShare =
        maxVertices > 0 ? std::min(maxVertices, (total + wanted - 1) / wanted +
                                                    (total + wanted - 1) / wanted / 10)
                        : 0;
    std::int64_t inPart = 0;
    std::int64_t verticesInPart = 0;
    for (const std::uint32_t item : order) {
        const std::int64_t v = item < vertices.size() ? vertices[item] : 1;
        const bool full = inPart >= placemarkShare ||
                          (vertexShare > 0 && inPart > 0 && verticesInPart + v > vertexShare);
        if (parts.empty() || full) {
            parts.emplace_back();
            inPart = 0;
            verticesInPart = 0;
        }
        parts.back().push_back(item);
        ++inPart;
        verticesInPart += v;
    }
    return parts;
}

}  // namespace exporter
