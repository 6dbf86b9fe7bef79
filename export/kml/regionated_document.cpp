#include "export/kml/regionated_document.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "export/kml/level_versions.h"
#include "export/kml/plain_document.h"
#include "export/kml/tile_markup.h"
#include "export/plan/regionator.h"
#include "export/plan/tiles_ahead.h"
#include "export/source/attribute_values.h"
#include "layers/polygon_assembly.h"
#include "platform/page_memory.h"
#include "platform/process.h"

namespace exporter {

namespace {

// Tile order jumps about the file, so each record's memory is asked for a few turns ahead, in
// steps that each need the one before: the feature's slot, the feature (for its number), the
// record's slot, the record.
constexpr std::size_t kPrefetchAhead = 8;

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
// Each layer's records are one run, in the layers' order.
struct Placed {
    std::vector<Bounds> boxes;
    std::vector<double> ranks;
    std::vector<std::uint32_t> order;  // the items in rank order when the ranks came in it
    // The features, kept rather than their rows: a row is found again by its record number
    // in the table's cache at the cost of an index, 8 bytes a record less held meanwhile.
    std::vector<const CFeature*> features;
    std::vector<std::uint32_t> layerStarts;  // the first record of each layer

    [[nodiscard]] std::size_t LayerOf(std::uint32_t item) const {
        return static_cast<std::size_t>(
                   std::upper_bound(layerStarts.begin(), layerStarts.end(), item) -
                   layerStarts.begin()) -
               1;
    }
};

// Writing notices in twentieths, as loading posts them; placing the records is the first half
// of the writing phase and writing the tiles the second. Carries the run's cancel flag into
// the placing, which prepares every placemark and is as long as the writing.
class CHalfProgress final {
public:
    CHalfProgress(platform::INoticeTarget* target, std::int64_t total, int from,
                  CancelFlag cancel = nullptr)
        : m_target(target),
          m_total(total),
          m_step(std::max<std::int64_t>(total / 20, 1)),
          m_from(from),
          m_cancel(cancel) {}

    [[nodiscard]] bool Stopped() const { return IsCancelled(m_cancel); }
    [[nodiscard]] CancelFlag GetCancel() const { return m_cancel; }

    void Advance(std::int64_t steps = 1) {
        const std::int64_t before = m_done;
        m_done += steps;
        if (m_done / m_step != before / m_step && m_done < m_total) {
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
    CancelFlag m_cancel;
    std::int64_t m_done = 0;
};

// The ranks as places in the layer's own order (first highest, NaN last, ties in record
// order, as Regionate orders them), spread over 0..-1 whatever the layer's size, so that
// layers of different sizes and measures share every tile in proportion.
void RankWithinLayer(std::span<double> ranks) {
    std::vector<std::uint32_t> order(ranks.size());
    std::iota(order.begin(), order.end(), 0U);
    const auto rankOf = [&](std::uint32_t i) {
        return std::isnan(ranks[i]) ? -std::numeric_limits<double>::infinity() : ranks[i];
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return rankOf(a) > rankOf(b); });
    const auto count = static_cast<double>(ranks.size());
    for (std::size_t place = 0; place < order.size(); ++place) {
        ranks[order[place]] = -(static_cast<double>(place) + 0.5) / count;
    }
}

// Fetching a row from a large table is a good part of preparing a point's placemark, and a
// box needs no row unless a rank or a height is read from one: then a second core fetches the
// rows while this one places, unless the load has read them all ahead already (the second core
// then prepares half of the lines and polygons, PrepareInTurns).
bool RowsFetchedAside(std::span<const RegionLayer> layers, unsigned threads) {
    const unsigned cores = threads == 0 ? platform::UsableCores() : threads;
    return cores >= 2 && std::none_of(layers.begin(), layers.end(), [](const RegionLayer& layer) {
               return layer.rankField || layer.placemarks.BuildsFromRecord();
           });
}

// Whether the table already holds every feature's row (the load reads them ahead), or there
// is no table: a thread fetching them would then only take the core from the one that faults
// the placing's arrays in.
bool RowsHeld(const RegionLayer& layer) {
    const CCachedRecordTable* table = layer.placemarks.GetTable();
    return table == nullptr || HoldsRowsOf(*table, layer.features);
}

// Every layer's rows in the order and number placing fetches them itself, so the table ends
// the placing holding what it would have held (its lock covers the reads).
void FetchRows(std::span<const RegionLayer> layers, const std::stop_token& stop,
               CancelFlag cancel) {
    for (const RegionLayer& layer : layers) {
        CCachedRecordTable* const table = layer.placemarks.GetTable();
        if (table == nullptr) continue;
        CFeatureList::Cursor cursor;
        layer.features.Begin(cursor);
        while (const CFeature* feature = layer.features.Next(cursor)) {
            if (stop.stop_requested() || IsCancelled(cancel)) return;
            (void)table->Get(feature->GetNumber());
        }
    }
}

// A polygon takes about 0.4 microseconds to prepare (polygons_200k): below this many records
// the turns would spare a few milliseconds at most.
constexpr std::size_t kPreparedInTurnsFrom = std::size_t{1} << 14;
// The two threads take turns by stretches of this many features; the second's stretches wait
// in a few buffers, still in the cache when the first copies them in.
constexpr std::size_t kTurnFeatures = 4096;
constexpr std::size_t kTurnBuffers = 4;

// Where a stretch of preparing ended: at its end, at an emptied slot of the list (where a
// cursor's walk ends, so nothing after it is placed), or on the run's cancel.
enum class StretchEnd { Whole, EmptySlot, Stopped };

// Prepares the features at positions from to to through placemarks, keeping each placemark's
// box and feature in file order in out, and its rank unless the layer is spread; their rows
// fetched elsewhere when rowsAside. tick comes before each feature; false stops the stretch.
template <typename Tick>
StretchEnd PrepareStretch(const RegionLayer& layer, CPlacemarkWriter& placemarks, bool rowsAside,
                          bool spread, CFeatureList::Cursor from, CFeatureList::Cursor to,
                          ExportReport& report, Placed& out, const Tick& tick) {
    const int kind = layer.features.GetKind();
    for (CFeatureList::Cursor cursor = from; cursor < to;) {
        const CFeature* feature = layer.features.Next(cursor);
        if (feature == nullptr) return StretchEnd::EmptySlot;
        if (!tick()) return StretchEnd::Stopped;
        const bool prepared = rowsAside ? placemarks.Prepare(*feature, nullptr, report)
                                        : placemarks.Prepare(*feature, report);
        if (!prepared) continue;
        out.boxes.push_back(placemarks.GetExtent());
        out.features.push_back(feature);
        if (spread) continue;
        double rank = 0.0;
        if (layer.rankField) {
            rank = NumberIn(placemarks.GetRecord(), layer.rankField)
                       .value_or(std::numeric_limits<double>::quiet_NaN());
        } else if (kind == FK_POLYGON) {
            rank = AreaOf(*feature);
        } else if (kind == FK_LINE) {
            rank = LengthOf(*feature);
        }
        out.ranks.push_back(rank);
    }
    return StretchEnd::Whole;
}

// One stretch the second thread prepared, waiting to be copied in: its placemarks and what
// preparing them counted.
struct PreparedTurn {
    Placed placed;
    ExportReport counts;
    StretchEnd end = StretchEnd::Whole;
    std::size_t features = 0;
};

// Prepares the layer's count features after those already placed on two threads in turns:
// this one prepares every other stretch in place and copies in the one the second thread
// prepared meanwhile through a twin of the layer's writer, with its counts, so that the
// placemarks and the report are those of one pass. aheadFrom is called once the second thread
// and its buffers are made: memory mapped while pages are faulted in would wait for them.
// False when stopped.
template <typename AheadFrom>
bool PrepareInTurns(const RegionLayer& layer, bool rowsAside, bool spread, std::size_t count,
                    CHalfProgress& progress, Placed& placed, const AheadFrom& aheadFrom) {
    const auto tick = [&progress] {
        if (progress.Stopped()) return false;
        progress.Advance();
        return true;
    };
    const std::unique_ptr<CPlacemarkWriter> twin = layer.placemarks.Twin();
    std::array<PreparedTurn, kTurnBuffers> turns;
    for (PreparedTurn& turn : turns) {
        turn.placed.boxes.reserve(kTurnFeatures);
        turn.placed.features.reserve(kTurnFeatures);
        if (!spread) turn.placed.ranks.reserve(kTurnFeatures);
    }
    const std::size_t stretches = (count + kTurnFeatures - 1) / kTurnFeatures;
    std::mutex mutex;
    std::condition_variable_any changed;
    std::size_t ready = 0;   // the second thread's stretches prepared, guarded by mutex
    std::size_t copied = 0;  // of those, copied in here, guarded by mutex
    std::exception_ptr failure;
    // The progress's counts share a cache line that this thread writes at every feature.
    const CancelFlag cancel = progress.GetCancel();
    const auto second = [&](const std::stop_token& stop) {
        // The odd stretches, each into the next buffer once it has been copied in.
        for (std::size_t k = 0; 2 * k + 1 < stretches; ++k) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (!changed.wait(lock, stop, [&] { return ready - copied < kTurnBuffers; })) {
                    return;
                }
            }
            PreparedTurn& turn = turns[k % kTurnBuffers];
            turn.placed.boxes.clear();
            turn.placed.features.clear();
            turn.placed.ranks.clear();
            turn.counts = ExportReport();
            const std::size_t from = (2 * k + 1) * kTurnFeatures;
            turn.features = std::min(kTurnFeatures, count - from);
            try {
                turn.end = PrepareStretch(layer, *twin, rowsAside, spread, from,
                                          from + turn.features, turn.counts, turn.placed,
                                          [cancel] { return !IsCancelled(cancel); });
            } catch (...) {
                failure = std::current_exception();
                turn.end = StretchEnd::Stopped;
            }
            {
                const std::lock_guard<std::mutex> lock(mutex);
                ++ready;
            }
            changed.notify_all();
            if (turn.end != StretchEnd::Whole) return;
        }
    };
    // Last, so that it is stopped and joined before what it uses goes.
    std::jthread helper;
    try {
        helper = std::jthread(second);
    } catch (const std::system_error&) {
        aheadFrom();
        return PrepareStretch(layer, layer.placemarks, rowsAside, spread, 0, count, layer.report,
                              placed, tick) != StretchEnd::Stopped;
    }
    aheadFrom();
    for (std::size_t k = 0; 2 * k < stretches; ++k) {
        const std::size_t from = 2 * k * kTurnFeatures;
        const StretchEnd end =
            PrepareStretch(layer, layer.placemarks, rowsAside, spread, from,
                           std::min(from + kTurnFeatures, count), layer.report, placed, tick);
        if (end == StretchEnd::Stopped) return false;
        if (end == StretchEnd::EmptySlot || 2 * k + 1 == stretches) break;
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [&] { return ready > copied; });
        }
        PreparedTurn& turn = turns[k % kTurnBuffers];
        if (failure) std::rethrow_exception(failure);
        if (turn.end == StretchEnd::Stopped) return false;
        const Placed& theirs = turn.placed;
        placed.boxes.insert(placed.boxes.end(), theirs.boxes.begin(), theirs.boxes.end());
        placed.features.insert(placed.features.end(), theirs.features.begin(),
                               theirs.features.end());
        placed.ranks.insert(placed.ranks.end(), theirs.ranks.begin(), theirs.ranks.end());
        AddPreparedCounts(layer.report, turn.counts);
        progress.Advance(static_cast<std::int64_t>(turn.features));
        const bool emptySlot = turn.end == StretchEnd::EmptySlot;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ++copied;
        }
        changed.notify_all();
        if (emptySlot) break;
    }
    return true;
}

// Places one layer's records after those already placed; their rows fetched elsewhere when
// rowsAside. With inTurns, a layer whose placemarks take long to prepare (its lines and
// polygons are built, or their label points found) and whose writer can be twinned is
// prepared on two threads in turns; a point's is quicker than the writing of its box, which
// the second core, faulting the boxes in meanwhile, does not speed up. aheadFrom is called
// once before the first feature is prepared.
template <typename AheadFrom>
void PlaceLayer(const RegionLayer& layer, bool ownOrder, unsigned threads, bool rowsAside,
                bool inTurns, CHalfProgress& progress, Placed& placed, const AheadFrom& aheadFrom) {
    const std::size_t first = placed.boxes.size();
    placed.layerStarts.push_back(static_cast<std::uint32_t>(first));
    const int kind = layer.features.GetKind();
    const bool spread = !layer.rankField && kind != FK_LINE && kind != FK_POLYGON;
    const auto count = static_cast<std::size_t>(std::max(layer.features.GetCount(), 0));
    if (inTurns && (kind == FK_LINE || kind == FK_POLYGON) && count >= kPreparedInTurnsFrom &&
        layer.placemarks.PreparesOnAnyThread()) {
        if (!PrepareInTurns(layer, rowsAside, spread, count, progress, placed, aheadFrom)) return;
    } else {
        aheadFrom();
        if (PrepareStretch(layer, layer.placemarks, rowsAside, spread, 0, count, layer.report,
                           placed, [&progress] {
                               if (progress.Stopped()) return false;
                               progress.Advance();
                               return true;
                           }) == StretchEnd::Stopped) {
            return;
        }
    }
    // Spread ranks are computed from the boxes alone, once all are in.
    if (spread) {
        // A layer alone is the whole file: its order is the one Regionate would sort, and
        // comes instead of its ranks.
        const std::vector<double> ranks =
            SpreadRanks(std::span<const Bounds>(placed.boxes).subspan(first), threads,
                        ownOrder ? nullptr : &placed.order);
        placed.ranks.insert(placed.ranks.end(), ranks.begin(), ranks.end());
    }
    if (ownOrder) RankWithinLayer(std::span<double>(placed.ranks).subspan(first));
}

Placed PlaceRecords(std::span<const RegionLayer> layers, unsigned threads, CHalfProgress& progress,
                    CancelFlag cancel) {
    const bool rowsAside = RowsFetchedAside(layers, threads);
    const bool rowsHeld = std::all_of(layers.begin(), layers.end(), RowsHeld);
    std::jthread fetcher;
    if (rowsAside && !rowsHeld) {
        fetcher = std::jthread(
            [layers, cancel](const std::stop_token& stop) { FetchRows(layers, stop, cancel); });
    }
    Placed placed;
    std::size_t count = 0;
    for (const RegionLayer& layer : layers) {
        count += static_cast<std::size_t>(std::max(layer.features.GetCount(), 0));
    }
    placed.boxes.reserve(count);
    placed.features.reserve(count);
    placed.ranks.reserve(count);
    // Filled once, a record at a time, before the first tile: faulted in on another core
    // meanwhile.
    std::optional<platform::CPagesAhead> boxesAhead;
    std::optional<platform::CPagesAhead> featuresAhead;
    const auto aheadFrom = [&] {
        if (boxesAhead) return;
        boxesAhead.emplace(placed.boxes.data(), count * sizeof(Bounds));
        featuresAhead.emplace(placed.features.data(), count * sizeof(const CFeature*));
    };
    // With every row in the table already, the second core is free to prepare.
    for (const RegionLayer& layer : layers) {
        PlaceLayer(layer, layers.size() > 1, threads, rowsAside, rowsAside && rowsHeld, progress,
                   placed, aheadFrom);
    }
    // Stopped only when the run is (the jthread asks on leaving); else every row is in.
    if (fetcher.joinable() && !progress.Stopped()) fetcher.join();
    return placed;
}

std::int64_t RecordCount(std::span<const RegionLayer> layers) {
    std::int64_t count = 0;
    for (const RegionLayer& layer : layers) count += std::max(layer.features.GetCount(), 0);
    return count;
}

// The start of a tile document: its classes' styles, layer by layer, before its Region, as
// the schema orders a Document's children.
void WriteTileHeader(CKmlWriter& writer, const RegionTile& tile, int lodPixels,
                     std::span<const RegionLayer> layers,
                     const std::vector<std::vector<bool>>& classesShown, std::string& markup) {
    writer.WriteHeader();
    markup.clear();
    for (std::size_t l = 0; l < layers.size(); ++l) {
        for (std::size_t c = 0; c < classesShown[l].size(); ++c) {
            if (classesShown[l][c]) markup.append(layers[l].look.styles[c]);
        }
    }
    AppendRegion(markup, tile.box, MinLodPixels(tile, lodPixels));
    writer.WriteRaw(markup);
}

}  // namespace

std::vector<KmzEntry> WriteRegionated(CKmlWriter& writer, std::span<const RegionLayer> layers,
                                      std::uint32_t tileSize, platform::INoticeTarget* target,
                                      ExportReport& tree, unsigned threads,
                                      std::int64_t tileVertices, CancelFlag cancel) {
    Placed placed;
    for (const RegionLayer& layer : layers) layer.placemarks.ClampToWorld();
    {
        CHalfProgress progress(target, RecordCount(layers), 0, cancel);
        placed = PlaceRecords(layers, threads, progress, cancel);
        if (IsCancelled(cancel)) return {};
    }
    // The first tiles are written while the rest of the tree is filed.
    CTilesAhead ahead(std::move(placed.boxes), std::move(placed.ranks), std::move(placed.order),
                      tileSize, threads);

    CHalfProgress progress(target, static_cast<std::int64_t>(placed.features.size()), 50);
    // The placing pass counted what each record did; the writing pass must not count it again.
    ExportReport again;
    const int lodPixels = LodPixelsFor(tileSize);
    std::string markup;
    std::vector<KmzEntry> entries(1);
    std::vector<std::vector<bool>> classesShown(layers.size());
    // A tile's records of each layer, in rank order.
    std::vector<std::vector<std::uint32_t>> byLayer(layers.size());
    // Coarser versions send records to tiles below the one they show in, so they need the
    // whole tree before the first tile; without them tiles go out as they are settled.
    Regionation regions;
    std::optional<CLevelVersions> versions;
    // Copied out: sending versions below adds tiles, and the tiles' lists move.
    std::vector<std::vector<CLevelTiles::Arrival>> arrivals(layers.size());
    if (std::any_of(layers.begin(), layers.end(),
                    [](const RegionLayer& layer) { return layer.coarserAbove; })) {
        regions = ahead.Finish();
        versions.emplace(regions, tileSize, tileVertices, lodPixels);
    }
    const auto showClass = [&](std::size_t l, std::uint32_t item) {
        const StylePlan* plan = layers[l].look.plan;
        if (plan == nullptr) return;
        const auto c = static_cast<std::size_t>(plan->ClassOf(placed.features[item]->GetNumber()));
        if (c < classesShown[l].size()) classesShown[l][c] = true;
    };
    std::int64_t mostVertices = 0;
    // With every row read ahead by the load, the tiles look them up without the tables' locks:
    // nothing reads rows into them while the tiles are written.
    std::vector<char> rowsHeld(layers.size());
    for (std::size_t l = 0; l < layers.size(); ++l) {
        rowsHeld[l] = layers[l].table != nullptr && RowsHeld(layers[l]);
    }
    // Tiles may be added below while the tree is written, always after their parent.
    for (std::size_t t = 0;; ++t) {
        if (IsCancelled(cancel)) return {};
        RegionTile tile;
        // Read before any placemark is written: writing versions may add tiles and items.
        std::span<const std::uint32_t> tileItems;
        if (versions) {
            if (t >= regions.tiles.size()) break;
            tile = regions.tiles[t];
            tileItems = std::span<const std::uint32_t>(regions.items)
                            .subspan(tile.firstItem, tile.itemCount);
        } else {
            const std::optional<SettledTile> settled = ahead.Next(t);
            if (!settled) break;
            tile = settled->tile;
            tileItems = settled->items;
        }
        const std::uint64_t offset = writer.GetOffset();
        std::int64_t verticesBefore = again.geometry.verticesWritten;
        for (const RegionLayer& layer : layers) {
            verticesBefore += layer.report.geometry.verticesWritten;
        }
        for (std::size_t l = 0; l < layers.size(); ++l) {
            classesShown[l].assign(layers[l].look.styles.size(), false);
            byLayer[l].clear();
            arrivals[l].clear();
        }
        if (versions) {
            for (const CLevelTiles::Arrival& arrival : versions->Tiles().Arrivals(t)) {
                const std::size_t l = placed.LayerOf(arrival.item);
                arrivals[l].push_back(arrival);
                showClass(l, arrival.item);
            }
        }
        for (const std::uint32_t item : tileItems) {
            const std::size_t l = placed.LayerOf(item);
            byLayer[l].push_back(item);
            showClass(l, item);
        }
        WriteTileHeader(writer, tile, lodPixels, layers, classesShown, markup);
        for (std::size_t l = 0; l < layers.size(); ++l) {
            if (byLayer[l].empty() && arrivals[l].empty()) continue;
            const RegionLayer& layer = layers[l];
            writer.SetConverter(layer.converter);
            if (!layer.folder.empty()) BeginLayerFolder(writer, layer.folder);
            // The finer versions of records shown above come first: they outrank the tile's own.
            for (const CLevelTiles::Arrival& arrival : arrivals[l]) {
                versions->Write(t, arrival.item, &arrival, *placed.features[arrival.item],
                                layer.placemarks, writer, layer.report, again);
            }
            const std::vector<std::uint32_t>& items = byLayer[l];
            for (std::size_t k = 0; k < items.size(); ++k) {
                if (k + 4 * kPrefetchAhead < items.size()) {
                    __builtin_prefetch(&placed.features[items[k + 4 * kPrefetchAhead]]);
                }
                if (k + 3 * kPrefetchAhead < items.size()) {
                    // A feature may straddle two cache lines (its size is its kind's): both.
                    const auto* feature = reinterpret_cast<const char*>(
                        placed.features[items[k + 3 * kPrefetchAhead]]);
                    __builtin_prefetch(feature);
                    __builtin_prefetch(feature + 63);
                }
                if (layer.table != nullptr) {
                    if (k + 2 * kPrefetchAhead < items.size()) {
                        layer.table->PrefetchSlot(
                            placed.features[items[k + 2 * kPrefetchAhead]]->GetNumber());
                    }
                    if (k + kPrefetchAhead < items.size()) {
                        layer.table->PrefetchRecord(
                            placed.features[items[k + kPrefetchAhead]]->GetNumber());
                    }
                    if (k + kPrefetchAhead / 2 < items.size()) {
                        layer.table->PrefetchValues(
                            placed.features[items[k + kPrefetchAhead / 2]]->GetNumber());
                    }
                }
                const std::uint32_t item = items[k];
                progress.Advance();
                if (layer.coarserAbove) {
                    versions->Write(t, item, nullptr, *placed.features[item], layer.placemarks,
                                    writer, layer.report, again);
                } else {
                    const CFeature& feature = *placed.features[item];
                    const bool prepared =
                        rowsHeld[l] ? layer.placemarks.Prepare(
                                          feature, layer.table->Held(feature.GetNumber()), again)
                                    : layer.placemarks.Prepare(feature, again);
                    if (prepared) layer.placemarks.Write(writer, layer.report);
                }
            }
            if (!layer.folder.empty()) EndLayerFolder(writer);
        }
        std::int64_t verticesAfter = again.geometry.verticesWritten;
        for (const RegionLayer& layer : layers) {
            verticesAfter += layer.report.geometry.verticesWritten;
        }
        mostVertices = std::max(mostVertices, verticesAfter - verticesBefore);
        writer.WriteFooter();
        entries.push_back(
            {TileEntryName(static_cast<int>(t)), offset, writer.GetOffset() - offset});
        // Each tile is an entry of its own, packed while the next is written.
        writer.EndPiece();
    }
    if (!versions) regions = ahead.Finish();
    tree.tiles = static_cast<int>(regions.tiles.size());
    tree.tileDepth = regions.Depth();
    tree.largestTile =
        static_cast<int>(versions ? versions->Tiles().LargestPlacemarks() : regions.LargestTile());
    tree.largestTileVertices = mostVertices;
    if (versions) tree.coarserVersions = versions->CoarserWritten();

    // The root: the whole extent, always shown, the legends, and a link to every tile.
    const std::uint64_t offset = writer.GetOffset();
    writer.WriteHeader();
    markup.clear();
    if (!regions.tiles.empty()) AppendRegion(markup, regions.tiles.front().box, 0);
    writer.WriteRaw(markup);
    for (const RegionLayer& layer : layers) {
        if (layer.look.overlay.empty()) continue;
        // A layer's legend shows and hides with its Folder, as in the plain document.
        if (!layer.folder.empty()) BeginLayerFolder(writer, layer.folder);
        writer.WriteRaw(layer.look.overlay);
        if (!layer.folder.empty()) EndLayerFolder(writer);
    }
    markup.clear();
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
