#pragma once

#include <vector>

#include "export/export_run.h"
#include "export/kml_writer.h"
#include "export/kmz_archive.h"
#include "export/placemark_writer.h"
#include "layers/feature_list.h"
#include "platform/notice.h"

namespace exporter {

// Writes the placemarks as a tree of tile documents, one after another through writer: the
// root tile first (the archive's doc.kml), then every other tile in breadth-first order, each
// with its Region and a NetworkLink to each of its children. Returns every document's name and
// bytes in the written file, for the archive. Keeps only a box, a rank and two links per
// record between the two passes (placing, then writing); a record's placemark is made again
// when its tile is written.
[[nodiscard]] std::vector<KmzEntry> WriteRegionated(
    CKmlWriter& writer, const CFeatureList& features, CPlacemarkWriter& placemarks,
    const ExportRequest& request, platform::INoticeTarget* target, ExportReport& report);

}  // namespace exporter
