#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "layers/types.h"

namespace testsupport {

// A tile's view of a Region: its box and the size from which it shows.
struct KmzRegion {
    bool present = false;
    Bounds box;
    int minLodPixels = -2;
    int maxLodPixels = -2;
};

// One document of a regionated archive, as read back from its text.
struct KmzTile {
    std::string entry;
    int parent = -1;  // index into Tiles(); none for doc.kml
    int depth = 0;
    KmzRegion region;
    struct Placemark {
        std::string name;
        Bounds extent;  // of every coordinate it holds
        int coordinates = 0;
        std::string styleUrl;
        KmzRegion region;  // its own, when it has one
        // Its lines and rings, x and y in turn; each polygon's rings, its outer ring first.
        std::vector<std::vector<double>> lines;
        std::vector<std::vector<std::vector<double>>> polygons;
    };
    std::set<std::string> styleIds;  // the ids of the document's own Style elements
    std::vector<Placemark> placemarks;
    struct Link {
        std::string href;
        std::string viewRefreshMode;
        KmzRegion region;
        int child = -1;  // the tile it resolves to; none when it does not
    };
    std::vector<Link> links;
    std::vector<std::string> imageHrefs;  // of every Icon: the styles' icons, the legend
};

// Opens a regionated KMZ through libzip, parses every document with expat and walks the tree
// of NetworkLinks from doc.kml, breadth first. Check() proves the tree sound; the rest gives
// tests what they need to look at a particular tile or record.
class RegionatedKmz final {
public:
    explicit RegionatedKmz(const std::string& path);

    // Every fault found, in words; empty for a sound tree: the archive opens and holds
    // doc.kml; every document parses and has a Region; every link's href resolves inside the
    // archive (relative to its document's folder) to a document no other link reaches, with
    // viewRefreshMode onRegion and the Region of the document it loads; no document is left
    // unlinked; no tile holds more than tileSize placemarks; each placemark's coordinates lie
    // in its tile's box, give or take tolerance (the rounding of the written decimals); each
    // child's box nests in its parent's; every styleUrl names a Style of its own document
    // ("#id"), never one in another file; every image a document refers to lies in the archive,
    // relative to that document's folder as a viewer resolves it.
    [[nodiscard]] std::vector<std::string> Check(std::size_t tileSize, double tolerance) const;
    // The rule for records drawn coarser in the coarser tiles, checked for every placemark name
    // against the plain document of the same records (full, its text): the versions of a
    // record show over zooms that do not overlap and leave no gap (each range runs from the
    // size its tile shows at to the size its own Region hides it at, both as metres per pixel
    // of the boxes' sides), down to the deepest zoom; the finest version is the plain
    // document's shape; every coarser one keeps each line, polygon and ring, is valid where the
    // full shape is (GEOS), and lies within one pixel of its tile (its box's side over the size
    // it first shows at; the top tile's the size of the tiles below it) of the full shape
    // (Hausdorff distance through GEOS). Every fault in words; empty when the rule holds.
    [[nodiscard]] std::vector<std::string> CheckVersions(const std::string& full) const;
    // How many placemarks of each name the whole tree holds.
    [[nodiscard]] std::map<std::string, int> NameCounts() const;
    // The tree's documents, doc.kml first.
    [[nodiscard]] const std::vector<KmzTile>& Tiles() const { return m_tiles; }
    // Levels of the tree of links: 1 for doc.kml alone.
    [[nodiscard]] int Depth() const;
    // Levels of the quadtree the tiles make, whichever document links them: a tile lies below
    // the smallest other tile whose box holds its own (an equal box only if that one shows
    // from fewer pixels). 0 without tiles.
    [[nodiscard]] int QuadtreeLevels() const;
    // The text of an entry; empty when the archive lacks it.
    [[nodiscard]] std::string Entry(const std::string& name) const;
    // Writes every .kml entry under folder and runs the KML validator over them: empty when
    // each validates, else the validator's report (skipped, visibly, without a validator).
    [[nodiscard]] std::string Validate(const std::string& folder) const;

private:
    std::map<std::string, std::string> m_entries;
    std::vector<KmzTile> m_tiles;
    std::vector<std::string> m_problems;
};

}  // namespace testsupport
