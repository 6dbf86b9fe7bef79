#include "export/kml/split_document.h"

#include <algorithm>

#include "export/plan/viewer_profiles.h"
#include "layers/cached_record_table.h"

namespace exporter {

std::vector<WrittenPart> WriteParts(CKmlWriter& writer, const CFeatureList& features,
                                    CCachedRecordTable* table, CPlacemarkWriter& placemarks,
                                    std::string_view preamble, GeometryMode geometry,
                                    std::int64_t maxPlacemarks, std::int64_t maxVertices,
                                    platform::INoticeTarget* target, ExportReport& report) {
    // The first pass keeps where each record lies, in the shapefile's own coordinates (their
    // order along the quadtree is as compact as that of the written ones), and how many
    // vertices its placemark writes; each placemark is made once, in its part.
    std::vector<Bounds> boxes;
    std::vector<std::int64_t> vertices;
    std::vector<const CFeature*> placed;
    const auto count = static_cast<std::size_t>(std::max(features.GetCount(), 0));
    boxes.reserve(count);
    vertices.reserve(count);
    placed.reserve(count);
    // Every record is fetched here, in file order, so that the parts find each in the cache
    // rather than reading the table in the quadtree's order.
    if (table != nullptr) table->Reserve(count);
    CFeatureList::Cursor cursor;
    features.Begin(cursor);
    while (const CFeature* feature = features.Next(cursor)) {
        if (table != nullptr) (void)table->Get(feature->GetNumber());
        Bounds box;
        feature->GetBounds(box);
        boxes.push_back(box);
        std::int64_t v = geometry == GeometryMode::Shapes ? 0 : 1;
        if (geometry != GeometryMode::Pins) v += feature->GetVertexCount();
        vertices.push_back(std::max<std::int64_t>(v, 1));
        placed.push_back(feature);
    }
    const std::vector<std::vector<std::uint32_t>> split =
        SplitAlongQuadtree(boxes, vertices, maxPlacemarks, maxVertices);
    std::vector<WrittenPart> parts;
    std::size_t done = 0;
    for (const std::vector<std::uint32_t>& items : split) {
        WrittenPart part;
        part.box = kEmptyBounds;
        part.entry.offset = writer.GetOffset();
        writer.WriteHeader();
        if (!preamble.empty()) writer.WriteRaw(preamble);
        for (const std::uint32_t item : items) {
            const CFeature& feature = *placed[item];
            const CAttrRecord* record =
                table != nullptr ? table->Get(feature.GetNumber()) : nullptr;
            if (!placemarks.Prepare(feature, record, report)) continue;
            placemarks.Write(writer, report);
            ++part.placemarks;
            part.vertices += vertices[item];
            ExtendBounds(part.box, placemarks.GetExtent());
        }
        writer.WriteFooter();
        part.entry.name = "doc.kml";
        part.entry.length = writer.GetOffset() - part.entry.offset;
        parts.push_back(std::move(part));
        done += items.size();
        if (target != nullptr && !placed.empty()) {
            target->PostNotice(
                {platform::WM_WRITE_PROGRESS, static_cast<int>(done * 100 / placed.size()), "kml"});
        }
    }
    return parts;
}

}  // namespace exporter
