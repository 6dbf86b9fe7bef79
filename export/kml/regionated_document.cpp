#include "export/kml/regionated_document.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "export/kml/tile_markup.h"
#include "export/plan/regionator.h"
#include "export/source/attribute_values.h"
#include "layers/polygon_assembly.h"

namespace exporter {

namespace {

// Ranks in source units: only their order within the file matters.
double AreaOf(const CFeature& feature) {
    double signedSum = 0.0;
    // Shapefile holes run against their outer ring, so the signed sum is the net area.
    for (const layers::Ring& ring : layers::RingsOf(feature)) {
        const double area = layers::SignedArea(ring);
        if (std::isfinite(area)) signedSum += area;
    }
    return std::fabs(signedSum);
}

double LengthOf(const CFeature& feature) {
    double length = 0.0;
    for (int p = 0; p < feature.GetPartCount(); ++p) {
        Point previous;
        for (int i = 0; i < feature.GetPartVertexCount(p); ++i) {
            Point point;
            feature.GetPartVertex(p, i, point);
            if (i > 0) {
                const double step = std::hypot(point.x - previous.x, point.y - previous.y);
                if (std::isfinite(step)) length += step;
            }
            previous = point;
        }
    }
    return length;
}

// The records that have a placemark: where they lie, how they rank, and what makes it again.
struct Placed {
    std::vector<Bounds> boxes;
    std::vector<double> ranks;
    // The features, kept rather than their rows: a row is found again by its record number
    // in the table's cache at the cost of an index, 8 bytes a record less held meanwhile.
    std::vector<const CFeature*> features;
};

// Writing notices in twentieths, as loading posts them; placing the records is the first half
// of the writing phase and writing the tiles the second.
class CHalfProgress final {
public:
    CHalfProgress(platform::INoticeTarget* target, std::int64_t total, int from)
        : m_target(target),
          m_total(total),
          m_step(std::max<std::int64_t>(total / 20, 1)),
          m_from(from) {}

    void Advance() {
        if (++m_done % m_step == 0 && m_done < m_total) {
            Post(m_from + static_cast<int>(m_done * 50 / m_total));
        }
    }
    void Post(int percent) const {
        if (m_target != nullptr) {
            m_target->PostNotice({platform::WM_WRITE_PROGRESS, percent, "kml"});
        }
    }

private:
    platform::INoticeTarget* m_target;  // non-owning, may be null
    std::int64_t m_total;
    std::int64_t m_step;
    int m_from;
    std::int64_t m_done = 0;
};

Placed PlaceRecords(const CFeatureList& features, CPlacemarkWriter& placemarks,
                    const ExportRequest& request, platform::INoticeTarget* target,
                    ExportReport& report) {
    Placed placed;
    const auto count = static_cast<std::size_t>(std::max(features.GetCount(), 0));
    placed.boxes.reserve(count);
    placed.features.reserve(count);
    const int kind = features.GetKind();
    const bool spread = !request.rankField && kind != FK_LINE && kind != FK_POLYGON;
    // Spread ranks are computed from the boxes alone, once all are in.
    if (!spread) placed.ranks.reserve(count);
    CHalfProgress progress(target, static_cast<std::int64_t>(count), 0);
    CFeatureList::Cursor cursor;
    features.Begin(cursor);
    while (const CFeature* feature = features.Next(cursor)) {
        progress.Advance();
        if (!placemarks.Prepare(*feature, report)) continue;
        placed.boxes.push_back(placemarks.GetExtent());
        placed.features.push_back(feature);
        if (spread) continue;
        double rank = 0.0;
        if (request.rankField) {
            rank = NumberIn(placemarks.GetRecord(), request.rankField)
                       .value_or(std::numeric_limits<double>::quiet_NaN());
        } else if (kind == FK_POLYGON) {
            rank = AreaOf(*feature);
        } else if (kind == FK_LINE) {
            rank = LengthOf(*feature);
        }
        placed.ranks.push_back(rank);
    }
    if (spread) placed.ranks = SpreadRanks(placed.boxes);
    return placed;
}

// The start of a tile document: its classes' styles before its Region, as the schema orders
// a Document's children.
void WriteTileHeader(CKmlWriter& writer, const RegionTile& tile, int lodPixels,
                     const std::vector<bool>& classesShown, const TileLook& look,
                     std::string& markup) {
    writer.WriteHeader();
    markup.clear();
    for (std::size_t c = 0; c < classesShown.size(); ++c) {
        if (classesShown[c]) markup.append(look.styles[c]);
    }
    AppendRegion(markup, tile.box, MinLodPixels(tile, lodPixels));
    writer.WriteRaw(markup);
}

}  // namespace

std::vector<KmzEntry> WriteRegionated(CKmlWriter& writer, const CFeatureList& features,
                                      CPlacemarkWriter& placemarks, const TileLook& look,
                                      const ExportRequest& request, platform::INoticeTarget* target,
                                      ExportReport& report) {
    std::vector<const CFeature*> placedFeatures;
    Regionation regions;
    placemarks.ClampToWorld();
    {
        Placed placed = PlaceRecords(features, placemarks, request, target, report);
        regions = Regionate(placed.boxes, placed.ranks, request.tileSize);
        placedFeatures = std::move(placed.features);
    }
    report.tiles = static_cast<int>(regions.tiles.size());
    report.tileDepth = regions.Depth();
    report.largestTile = static_cast<int>(regions.LargestTile());

    CHalfProgress progress(target, static_cast<std::int64_t>(regions.items.size()), 50);
    // The placing pass counted what each record did; the writing pass must not count it again.
    ExportReport again;
    const int lodPixels = LodPixelsFor(request.tileSize);
    std::string markup;
    std::vector<KmzEntry> entries(1);
    entries.reserve(regions.tiles.size() + 1);
    std::vector<bool> classesShown;
    for (std::size_t t = 0; t < regions.tiles.size(); ++t) {
        const RegionTile& tile = regions.tiles[t];
        const std::uint64_t offset = writer.GetOffset();
        classesShown.assign(look.styles.size(), false);
        for (std::uint32_t i = tile.firstItem;
             look.plan != nullptr && i < tile.firstItem + tile.itemCount; ++i) {
            const auto c = static_cast<std::size_t>(
                look.plan->ClassOf(placedFeatures[regions.items[i]]->GetNumber()));
            if (c < classesShown.size()) classesShown[c] = true;
        }
        WriteTileHeader(writer, tile, lodPixels, classesShown, look, markup);
        for (std::uint32_t i = tile.firstItem; i < tile.firstItem + tile.itemCount; ++i) {
            progress.Advance();
            if (placemarks.Prepare(*placedFeatures[regions.items[i]], again)) {
                placemarks.Write(writer, report);
            }
        }
        writer.WriteFooter();
        entries.push_back(
            {TileEntryName(static_cast<int>(t)), offset, writer.GetOffset() - offset});
    }
    // The root: the whole extent, always shown, the legend, and a link to every tile.
    const std::uint64_t offset = writer.GetOffset();
    writer.WriteHeader();
    markup.clear();
    if (!regions.tiles.empty()) AppendRegion(markup, regions.tiles.front().box, 0);
    markup.append(look.overlay);
    for (std::size_t t = 0; t < regions.tiles.size(); ++t) {
        const RegionTile& tile = regions.tiles[t];
        AppendTileLink(markup, TileEntryName(static_cast<int>(t)), tile.box,
                       MinLodPixels(tile, lodPixels));
    }
    writer.WriteRaw(markup);
    writer.WriteFooter();
    entries.front() = {std::string(kRootEntry), offset, writer.GetOffset() - offset};
    progress.Post(100);
    return entries;
}

}  // namespace exporter
