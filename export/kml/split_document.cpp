#include "export/kml/split_document.h"

#include <algorithm>
#include <cmath>

#include "export/plan/viewer_profiles.h"

namespace exporter {

std::vector<WrittenPart> WriteParts(CKmlWriter& writer, const CFeatureList& features,
                                    CPlacemarkWriter& placemarks, std::string_view preamble,
                                    GeometryMode geometry, std::int64_t maxPlacemarks,
                                    std::int64_t maxVertices, platform::INoticeTarget* target,
                                    ExportReport& report) {
    // The first pass keeps where each placemark lies and how many vertices it writes; the
    // second makes it again in its part.
    std::vector<Bounds> boxes;
    std::vector<std::int64_t> vertices;
    std::vector<const CFeature*> placed;
    const auto count = static_cast<std::size_t>(std::max(features.GetCount(), 0));
    boxes.reserve(count);
    vertices.reserve(count);
    placed.reserve(count);
    CFeatureList::Cursor cursor;
    features.Begin(cursor);
    while (const CFeature* feature = features.Next(cursor)) {
        if (!placemarks.Prepare(*feature, report)) continue;
        boxes.push_back(placemarks.GetExtent());
        std::int64_t v = geometry == GeometryMode::Shapes ? 0 : 1;
        if (geometry != GeometryMode::Pins) v += feature->GetVertexCount();
        vertices.push_back(std::max<std::int64_t>(v, 1));
        placed.push_back(feature);
    }
    const std::vector<std::vector<std::uint32_t>> split =
        SplitAlongQuadtree(boxes, vertices, maxPlacemarks, maxVertices);
    // The placing pass counted what each record did; the writing pass must not count it again.
    ExportReport again;
    std::vector<WrittenPart> parts;
    std::size_t done = 0;
    for (const std::vector<std::uint32_t>& items : split) {
        WrittenPart part;
        part.box = {HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        part.entry.offset = writer.GetOffset();
        writer.WriteHeader();
        if (!preamble.empty()) writer.WriteRaw(preamble);
        for (const std::uint32_t item : items) {
            if (!placemarks.Prepare(*placed[item], again)) continue;
            placemarks.Write(writer, report);
            ++part.placemarks;
            part.vertices += vertices[item];
            const Bounds& b = boxes[item];
            part.box = {std::min(part.box.xmin, b.xmin), std::min(part.box.ymin, b.ymin),
                        std::max(part.box.xmax, b.xmax), std::max(part.box.ymax, b.ymax)};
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
