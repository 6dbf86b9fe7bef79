#pragma once

#include <string_view>
#include <vector>

#include "export/kml/kml_writer.h"
#include "export/kml/placemark_writer.h"
#include "export/package/kmz_archive.h"
#include "export/run_request.h"
#include "layers/feature_list.h"
#include "platform/notice.h"

namespace exporter {

// What the root document and the tiles carry besides their placemarks' geometry.
struct TileLook {
    const CPlacemarkHead& root;  // heads of the root document's placemarks
    const CPlacemarkHead& tile;  // heads of every other tile's: styles referred to in the root
    std::string_view styles;     // the shared Style elements, written into the root only
    std::string_view overlay;    // the legend's ScreenOverlay, in the root only
};

// Writes the placemarks as a tree of tile documents, one after another through writer: the
// root tile first (the archive's doc.kml), then every other tile in breadth-first order, each
// with its Region and a NetworkLink to each of its children. Returns every document's name and
// bytes in the written file, for the archive. Keeps only a box, a rank and two links per
// record between the two passes (placing, then writing); a record's placemark is made again
// when its tile is written.
[[nodiscard]] std::vector<KmzEntry> WriteRegionated(
    CKmlWriter& writer, const CFeatureList& features, CPlacemarkWriter& placemarks,
    const TileLook& look, const ExportRequest& request, platform::INoticeTarget* target,
    ExportReport& report);

}  // namespace exporter
