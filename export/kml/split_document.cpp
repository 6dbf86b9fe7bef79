#include "export/kml/split_document.h"

#include <algorithm>

#include "export/kml/plain_document.h"
#include "export/plan/viewer_profiles.h"
#include "layers/cached_record_table.h"

namespace exporter {

namespace {

// A pin is one vertex, beside any shape as simplifying left it; a placemark counts at least one.
std::int64_t ShownVertices(const CFeature& feature, GeometryMode geometry,
                           const CPlacemarkWriter& placemarks) {
    std::int64_t vertices = geometry == GeometryMode::Shapes ? 0 : 1;
    if (geometry != GeometryMode::Pins) {
        vertices += feature.GetVertexCount() - placemarks.GetVerticesRemoved();
    }
    return std::max<std::int64_t>(vertices, 1);
}

// The file of placemarks that holds a placemark's markup; none past the files given.
std::string_view FileOf(std::span<const std::string_view> files, const SplitPlacemark& placemark) {
    return placemark.file < files.size() ? files[placemark.file] : std::string_view();
}

}  // namespace

void WriteSplitPlacemarks(CKmlWriter& writer, const CFeatureList& features,
                          CCachedRecordTable* table, const CRowIndex* rows,
                          CPlacemarkWriter& placemarks, GeometryMode geometry, std::uint32_t layer,
                          SplitPlacemarks& written, platform::INoticeTarget* target,
                          ExportReport& report, CancelFlag cancel, SplitStretch stretch) {
    // Placemarks are made in file order, as in the plain document, so the features and rows
    // are walked forwards; only the copying of their markup follows the quadtree.
    const auto count = static_cast<std::size_t>(std::max(features.GetCount(), 0));
    const std::size_t end = std::min(stretch.end, count);
    const std::size_t first = std::min(stretch.first, end);
    const int total = static_cast<int>(end - first);
    const int step = std::max(total / 20, 1);
    int done = 0;
    if (table != nullptr && rows == nullptr && first == 0 && end == count)
        table->Reserve(static_cast<std::size_t>(total));
    written.reserve(written.size() + static_cast<std::size_t>(total));
    CFeatureList::Cursor cursor = first;
    for (std::size_t at = first; at < end; ++at) {
        const CFeature* feature = features.Next(cursor);
        if (feature == nullptr) break;
        if (IsCancelled(cancel)) return;
        if (++done % step == 0 && done < total && target != nullptr) {
            target->PostNotice({platform::WM_WRITE_PROGRESS,
                                static_cast<int>(std::int64_t{done} * 100 / total), "kml"});
        }
        const CAttrRecord* record = rows != nullptr    ? rows->Get(feature->GetNumber())
                                    : table == nullptr ? nullptr
                                    : stretch.rowsHeld ? table->Held(feature->GetNumber())
                                                       : table->Get(feature->GetNumber());
        if (!placemarks.Prepare(*feature, record, report)) continue;
        SplitPlacemark placemark;
        placemark.offset = writer.GetOffset();
        placemarks.Write(writer, report);
        placemark.length = writer.GetOffset() - placemark.offset;
        placemark.layer = layer;
        placemark.file = stretch.file;
        written.marks.push_back(placemark);
        written.places.boxes.push_back(placemarks.GetExtent());
        written.places.vertices.push_back(ShownVertices(*feature, geometry, placemarks));
    }
}

void SplitPlacemarks::reserve(std::size_t count) {
    marks.reserve(count);
    places.boxes.reserve(count);
    places.vertices.reserve(count);
}

void SplitPlacemarks::Append(const SplitPlacemarks& later) {
    marks.insert(marks.end(), later.marks.begin(), later.marks.end());
    places.boxes.insert(places.boxes.end(), later.places.boxes.begin(), later.places.boxes.end());
    places.vertices.insert(places.vertices.end(), later.places.vertices.begin(),
                           later.places.vertices.end());
}

std::vector<DocumentPart> PlanParts(const SplitPlaces& places, std::int64_t maxPlacemarks,
                                    std::int64_t maxVertices, unsigned threads) {
    // Parts are cut where the placemarks are drawn, so the layers of a run, whatever their
    // coordinate systems, share one quadtree.
    std::vector<std::vector<std::uint32_t>> split =
        SplitAlongQuadtree(places.boxes, places.vertices, maxPlacemarks, maxVertices, threads);
    // Within a part the placemarks go in the order they were written (layer by layer, each in
    // file order): no viewer orders them, and the copying then reads forwards. One pass over
    // the placemarks deals them out in that order, where sorting every part would cost as much
    // as the quadtree's own sort.
    std::vector<std::uint32_t> partOf(places.boxes.size());
    for (std::size_t p = 0; p < split.size(); ++p) {
        for (const std::uint32_t item : split[p]) partOf[item] = static_cast<std::uint32_t>(p);
        split[p].clear();
    }
    for (std::size_t item = 0; item < partOf.size(); ++item) {
        split[partOf[item]].push_back(static_cast<std::uint32_t>(item));
    }
    std::vector<DocumentPart> parts;
    parts.reserve(split.size());
    for (std::vector<std::uint32_t>& items : split) {
        DocumentPart part;
        part.items = std::move(items);
        parts.push_back(std::move(part));
    }
    return parts;
}

void WritePart(CKmlWriter& writer, DocumentPart& part,
               std::span<const std::string_view> placemarkFiles, const SplitPlacemarks& written,
               std::span<const SplitLayer> layers, std::string_view preamble) {
    // Counted here, on the thread that writes the part, while its placemarks are at hand.
    part.placemarks = 0;
    part.vertices = 0;
    part.box = kEmptyBounds;
    writer.WriteHeader();
    if (!preamble.empty()) writer.WriteRaw(preamble);
    bool inFolder = false;
    std::uint32_t layer = 0;
    // A part's placemarks lie scattered over the file of placemarks, each a line or three:
    // their markup is asked for a few placemarks ahead and where it lies further ahead still,
    // so the copying seldom waits on memory.
    constexpr std::size_t kAhead = 8;
    const std::vector<std::uint32_t>& items = part.items;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k + 2 * kAhead < items.size())
            __builtin_prefetch(&written.marks[items[k + 2 * kAhead]]);
        if (k + kAhead < items.size()) {
            const SplitPlacemark& ahead = written.marks[items[k + kAhead]];
            const std::string_view bytes = FileOf(placemarkFiles, ahead);
            if (ahead.offset + ahead.length <= bytes.size()) {
                for (std::uint64_t line = 0; line < ahead.length; line += 64)
                    __builtin_prefetch(bytes.data() + ahead.offset + line);
            }
        }
        const SplitPlacemark& placemark = written.marks[items[k]];
        if (!layers.empty() && (!inFolder || placemark.layer != layer)) {
            if (inFolder) EndLayerFolder(writer);
            layer = placemark.layer;
            BeginLayerFolder(writer, layers[layer].name);
            // The legend goes with its layer, so it shows and hides with it.
            writer.WriteRaw(layers[layer].overlay);
            inFolder = true;
        }
        // Clamped, never thrown: the caller writes only from whole files of placemarks.
        const std::string_view bytes = FileOf(placemarkFiles, placemark);
        writer.WriteRaw(bytes.substr(std::min<std::uint64_t>(placemark.offset, bytes.size()),
                                     placemark.length));
        ++part.placemarks;
        part.vertices += written.places.vertices[items[k]];
        ExtendBounds(part.box, written.places.boxes[items[k]]);
    }
    if (inFolder) EndLayerFolder(writer);
    writer.WriteFooter();
}

}  // namespace exporter
