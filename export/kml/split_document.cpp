#include "export/kml/split_document.h"

#include <algorithm>

#include "export/kml/plain_document.h"
#include "export/plan/viewer_profiles.h"
#include "layers/cached_record_table.h"

namespace exporter {

void WriteSplitPlacemarks(CKmlWriter& writer, const CFeatureList& features,
                          CCachedRecordTable* table, const CRowIndex* rows,
                          CPlacemarkWriter& placemarks, GeometryMode geometry, std::uint32_t layer,
                          std::vector<SplitPlacemark>& written, platform::INoticeTarget* target,
                          ExportReport& report, CancelFlag cancel) {
    // Placemarks are made in file order, as in the plain document, so the features and rows
    // are walked forwards; only the copying of their markup follows the quadtree.
    const int total = features.GetCount();
    const int step = std::max(total / 20, 1);
    int done = 0;
    if (table != nullptr && rows == nullptr) table->Reserve(static_cast<std::size_t>(total));
    written.reserve(written.size() + static_cast<std::size_t>(std::max(total, 0)));
    CFeatureList::Cursor cursor;
    features.Begin(cursor);
    while (const CFeature* feature = features.Next(cursor)) {
        if (IsCancelled(cancel)) return;
        if (++done % step == 0 && done < total && target != nullptr) {
            target->PostNotice({platform::WM_WRITE_PROGRESS,
                                static_cast<int>(std::int64_t{done} * 100 / total), "kml"});
        }
        const CAttrRecord* record = rows != nullptr    ? rows->Get(feature->GetNumber())
                                    : table != nullptr ? table->Get(feature->GetNumber())
                                                       : nullptr;
        if (!placemarks.Prepare(*feature, record, report)) continue;
        SplitPlacemark placemark;
        placemark.offset = writer.GetOffset();
        placemarks.Write(writer, report);
        placemark.length = writer.GetOffset() - placemark.offset;
        placemark.box = placemarks.GetExtent();
        // A pin is one vertex, beside any shape; a placemark counts at least one.
        std::int64_t vertices = geometry == GeometryMode::Shapes ? 0 : 1;
        if (geometry != GeometryMode::Pins) vertices += feature->GetVertexCount();
        placemark.vertices = std::max<std::int64_t>(vertices, 1);
        placemark.layer = layer;
        written.push_back(placemark);
    }
}

std::vector<DocumentPart> PlanParts(const std::vector<SplitPlacemark>& written,
                                    std::int64_t maxPlacemarks, std::int64_t maxVertices) {
    // Parts are cut where the placemarks are drawn, so the layers of a run, whatever their
    // coordinate systems, share one quadtree.
    std::vector<Bounds> boxes;
    std::vector<std::int64_t> vertices;
    boxes.reserve(written.size());
    vertices.reserve(written.size());
    for (const SplitPlacemark& placemark : written) {
        boxes.push_back(placemark.box);
        vertices.push_back(placemark.vertices);
    }
    std::vector<std::vector<std::uint32_t>> split =
        SplitAlongQuadtree(boxes, vertices, maxPlacemarks, maxVertices);
    std::vector<DocumentPart> parts;
    parts.reserve(split.size());
    for (std::vector<std::uint32_t>& items : split) {
        // Within a part the placemarks go in the order they were written (layer by layer,
        // each in file order): no viewer orders them, and the copying then reads forwards.
        std::sort(items.begin(), items.end());
        DocumentPart part;
        part.items = std::move(items);
        parts.push_back(std::move(part));
    }
    return parts;
}

void WritePart(CKmlWriter& writer, DocumentPart& part, std::string_view placemarkBytes,
               const std::vector<SplitPlacemark>& written, std::span<const SplitLayer> layers,
               std::string_view preamble) {
    // Counted here, on the thread that writes the part, while its placemarks are at hand.
    part.placemarks = 0;
    part.vertices = 0;
    part.box = kEmptyBounds;
    writer.WriteHeader();
    if (!preamble.empty()) writer.WriteRaw(preamble);
    bool inFolder = false;
    std::uint32_t layer = 0;
    for (const std::uint32_t item : part.items) {
        const SplitPlacemark& placemark = written[item];
        if (!layers.empty() && (!inFolder || placemark.layer != layer)) {
            if (inFolder) EndLayerFolder(writer);
            layer = placemark.layer;
            BeginLayerFolder(writer, layers[layer].name);
            // The legend goes with its layer, so it shows and hides with it.
            writer.WriteRaw(layers[layer].overlay);
            inFolder = true;
        }
        // Clamped, never thrown: the caller writes only from a whole file of placemarks.
        writer.WriteRaw(placemarkBytes.substr(
            std::min<std::uint64_t>(placemark.offset, placemarkBytes.size()), placemark.length));
        ++part.placemarks;
        part.vertices += placemark.vertices;
        ExtendBounds(part.box, placemark.box);
    }
    if (inFolder) EndLayerFolder(writer);
    writer.WriteFooter();
}

}  // namespace exporter
