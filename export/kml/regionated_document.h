#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/kml/kml_writer.h"
#include "export/kml/placemark_writer.h"
#include "export/package/kmz_archive.h"
#include "export/plan/style_plan.h"
#include "export/run_request.h"
#include "layers/cached_record_table.h"
#include "layers/feature_list.h"
#include "layers/types.h"
#include "platform/notice.h"
#include "platform/text_converter.h"

namespace exporter {

// What the root document and the tiles carry besides their placemarks' geometry.
struct TileLook {
    const StylePlan* plan;                   // the class of every record; null without styles
    const std::vector<std::string>& styles;  // each class's Style element, by class
    std::string_view overlay;                // the legend's ScreenOverlay, in the root only
};

// One shapefile of a regionated archive: its placemarks, what they look like, and how its
// own part of each tile is set apart. Every reference is non-owning.
struct RegionLayer {
    const CFeatureList& features;
    CPlacemarkWriter& placemarks;
    TileLook look;
    platform::CTextConverter& converter;  // its table's code page, for the writer
    std::string_view folder;              // its Folder's name (UTF-8); empty for a layer alone
    std::optional<int> rankField;
    ExportReport& report;                       // what its placemarks met
    const CCachedRecordTable* table = nullptr;  // the records placemarks read; may be null
    // Its lines or polygons are drawn coarser in the coarser tiles, each record again finer
    // below (CLevelVersions); else each record is written once, whole.
    bool coarserAbove = false;
};

// Writes the placemarks as tile documents, one after another through writer: every tile in
// breadth-first order of the quadtree, each with its Region and the Style elements of the
// classes its placemarks show (referred to as "#sN", "#lNsM" in a layer of many, so a tile
// stands alone), then the root document (the archive's doc.kml) with the legend and a
// NetworkLink to every tile carrying that tile's Region. Readers that follow links one level
// deep, or not past the root's, then still reach every tile; the Regions keep loading by view.
// Returns every document's name and bytes in the written file, doc.kml first, for the
// archive; the writer's sink is told where each tile ends (CKmlWriter::EndPiece). Keeps only a box,
// a rank and two links per record between the two passes (placing, then writing); a record's
// placemark is made again when its tile is written.
//
// Several layers share one tree: each tile holds a Folder per layer with placemarks in it, in
// the layers' order, and each layer takes its share of every tile in its own rank order (its
// ranks, whatever they measure, become places in its own order, so no layer's units outweigh
// another's). The tree's own figures (tiles, depth, largest tile) go into tree. The tiling sorts
// on up to threads threads (0: every usable core), with the same tiles on any number.
//
// A layer with coarserAbove has its records simplified per tile, each again finer below down to
// its whole shape, and every tile within tileVertices (see CLevelVersions); tiles may then be
// added below those Regionate made.
//
// Once cancel is set the writing stops at the next record placed or the next tile, the
// archive's documents unfinished, for the caller to throw away.
[[nodiscard]] std::vector<KmzEntry> WriteRegionated(
    CKmlWriter& writer, std::span<const RegionLayer> layers, std::uint32_t tileSize,
    platform::INoticeTarget* target, ExportReport& tree, unsigned threads = 1,
    std::int64_t tileVertices = kTileVertexBudget, CancelFlag cancel = nullptr);

}  // namespace exporter
