#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "export/run_request.h"
#include "layers/types.h"

namespace exporter {

// What one viewer (or family of viewers) shows of a document, and how much of it one file may
// hold. One row per viewer a document can be written for; the README's "Which viewer" table
// is this table in words, with the source of each limit.
struct ViewerProfile {
    ViewerTarget target;
    std::string_view name;     // the word of --for
    std::string_view viewers;  // who it serves, as a report names them
    bool networkLinks;         // follows NetworkLink (and so loads the tiles of --regionate)
    // Loads a tile only once its Region is in view and large enough, so that a regionated
    // archive may draw a record coarser in the coarse tiles and finer below; a viewer that loads
    // every tile at once would draw every version together.
    bool loadsByRegion;
    bool screenOverlays;  // draws a ScreenOverlay (the legend)
    bool defaultIcon;     // draws a point without an icon of its own (offline too)
    // What one file may hold; 0 for no limit. Past a placemark or vertex limit the document
    // is split into parts; the byte limit is named in the report only.
    std::int64_t maxPlacemarks;
    std::int64_t maxVertices;
    std::int64_t maxKmlBytes;
    std::int64_t maxKmzBytes;
    // What happens past the limits, for the report: "drops", "refuses", ...
    std::string_view pastLimit;
};

// Every profile, earth-pro (today's document) first.
[[nodiscard]] const std::vector<ViewerProfile>& ViewerProfiles();
[[nodiscard]] const ViewerProfile& ProfileFor(ViewerTarget target);
[[nodiscard]] std::optional<ViewerTarget> FindViewerTarget(std::string_view name);

// What a written document holds, for the check against every profile's limits.
struct DocumentSize {
    std::int64_t placemarks = 0;
    std::int64_t vertices = 0;
    std::int64_t bytes = 0;
    bool kmz = false;
    int networkLinks = 0;
    // The coarser versions of records in a regionated archive, each hidden by a Region once
    // the finer one shows.
    int coarserVersions = 0;
    bool screenOverlay = false;
};

// One way a profile's viewers fall short of a document: what they do and which --for mends it.
struct ViewerShortfall {
    ViewerTarget target;
    std::string what;  // "imports at most 10000 placemarks; this document holds 20000"
};

// The shortfalls of every profile but earth-pro against a document.
[[nodiscard]] std::vector<ViewerShortfall> ShortfallsOf(const DocumentSize& size);

// Whether records of these counts pass a profile's limit of one file.
[[nodiscard]] bool PassesLimits(const ViewerProfile& profile, std::int64_t placemarks,
                                std::int64_t vertices);

// Cuts records into parts of at most maxPlacemarks and maxVertices each (0: no limit), as few
// as the limits allow and about even. The records are ordered along the quadtree of their
// extent (Z order of their boxes' centres), and each part is a run of that order, so a part
// covers a few neighbouring quadtree cells rather than records scattered by file order. A
// record alone past maxVertices gets a part of its own. Returns the items (indexes into boxes)
// of every part, each part in quadtree order; every item is in exactly one part. The order is
// sorted on up to threads threads (0: one per usable core) and does not depend on how many.
[[nodiscard]] std::vector<std::vector<std::uint32_t>> SplitAlongQuadtree(
    const std::vector<Bounds>& boxes, const std::vector<std::int64_t>& vertices,
    std::int64_t maxPlacemarks, std::int64_t maxVertices, unsigned threads = 0);

}  // namespace exporter
