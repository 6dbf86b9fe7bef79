#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "export/kml/kml_writer.h"
#include "export/kml/placemark_writer.h"
#include "export/package/kmz_archive.h"
#include "export/run_request.h"
#include "layers/feature_list.h"
#include "platform/notice.h"

class CCachedRecordTable;

class CCachedRecordTable;

namespace exporter {

// One part of a split document as written: its bytes in the written file and what it holds.
struct WrittenPart {
    KmzEntry entry;
    int placemarks = 0;
    std::int64_t vertices = 0;
    Bounds box;
};

// Writes the placemarks as documents of at most maxPlacemarks and maxVertices each (0: no
// limit), one after another through writer, each with the preamble (shared styles) and the
// records of one run of the quadtree order (SplitAlongQuadtree). Every record with a
// placemark is in exactly one part; the placemarks are the plain document's. Records come
// from table (may be null), fetched once in file order. Records come
// from table (may be null), fetched once in file order.
[[nodiscard]] std::vector<WrittenPart> WriteParts(
    CKmlWriter& writer, const CFeatureList& features, CCachedRecordTable* table,
    CPlacemarkWriter& placemarks, std::string_view preamble, GeometryMode geometry,
    std::int64_t maxPlacemarks, std::int64_t maxVertices, platform::INoticeTarget* target,
    ExportReport& report);

}  // namespace exporter
