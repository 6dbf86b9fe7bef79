#include "export/plan/regionator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "export/plan/sort_on_cores.h"
#include "export/plan/sort_words.h"
#include "platform/page_memory.h"
#include "platform/process.h"

namespace exporter {

namespace {

// Below about a centimetre a box is not worth halving, and 30 halvings of the globe already
// reach that; items left over go to overflow tiles instead.
constexpr int kMaxHalvings = 30;
// The smallest root: a set of identical positions still gets a box with an area, which a
// viewer needs to measure it on the screen.
constexpr double kMinSide = 1e-6;
// SpreadRanks' cells per side: 1024 cells on a side leave about a thousand cells to a tile of
// the fifth level, as many as a tile holds by default.
constexpr std::uint32_t kGrid = 1024;
constexpr int kStraddles = 4;

// A side of the root: [lo, hi] widened to side, moved back inside [worldLo, worldHi] when the
// extent lies inside it, and never narrower than the extent.
std::pair<double, double> Fit(double lo, double hi, double side, double worldLo, double worldHi) {
    const double centre = lo + (hi - lo) / 2.0;
    double a = centre - side / 2.0;
    double b = centre + side / 2.0;
    if (lo >= worldLo && hi <= worldHi) {
        if (b - a >= worldHi - worldLo) {
            a = worldLo;
            b = worldHi;
        } else if (a < worldLo) {
            b += worldLo - a;
            a = worldLo;
        } else if (b > worldHi) {
            a -= b - worldHi;
            b = worldHi;
        }
    }
    return {std::min(a, lo), std::max(b, hi)};
}

// What one pass over a set of boxes (not empty) tells: their extent, and whether every box is
// a point.
struct BoxesSeen {
    Bounds extent;
    bool allPoints = true;
};

// In two halves side by side when threads allow. The first half starts from the first box, as
// a pass in one does (a NaN there stays), the second from an empty extent, so that its first
// box counts as any other: each side then keeps the first of its equal extremes, as one pass
// does, and the halves join into the extent of one pass.
BoxesSeen SeeBoxes(std::span<const Bounds> boxes, unsigned threads) {
    const auto see = [&boxes](std::size_t from, std::size_t to, const Bounds& start) {
        BoxesSeen seen{start};
        for (std::size_t i = from; i < to; ++i) {
            const Bounds& b = boxes[i];
            ExtendBounds(seen.extent, b);
            seen.allPoints = seen.allPoints && b.xmin == b.xmax && b.ymin == b.ymax;
        }
        return seen;
    };
    if ((threads == 0 ? platform::UsableCores() : threads) < 2 || boxes.size() < kSortOnCoresFrom) {
        return see(0, boxes.size(), boxes.front());
    }
    const std::size_t middle = boxes.size() / 2;
    BoxesSeen first;
    BoxesSeen second;
    {
        const std::jthread other([&] { second = see(middle, boxes.size(), kEmptyBounds); });
        first = see(0, middle, boxes.front());
    }
    ExtendBounds(first.extent, second.extent);
    first.allPoints = first.allPoints && second.allPoints;
    return first;
}

// Square boxes keep a tile's size on the screen about the same across and up and down, so
// that one size threshold fits every tile.
Bounds RootBox(const Bounds& extent) {
    const double side = std::max({extent.xmax - extent.xmin, extent.ymax - extent.ymin, kMinSide});
    const auto [west, east] = Fit(extent.xmin, extent.xmax, side, -180.0, 180.0);
    const auto [south, north] = Fit(extent.ymin, extent.ymax, side, -90.0, 90.0);
    return {west, south, east, north};
}

// 0 south-west, 1 south-east, 2 north-west, 3 north-east; kStraddles when the box crosses a
// middle line. A box on a middle line belongs to the west or south quarter. Without branches:
// a random set of items takes either side of a line at random, and the filing would spend
// more time on mispredicted branches than on its reads.
int QuarterOf(const Bounds& b, double midX, double midY) {
    const int west = static_cast<int>(b.xmax <= midX);
    const int east = static_cast<int>(b.xmin >= midX);
    const int south = static_cast<int>(b.ymax <= midY);
    const int north = static_cast<int>(b.ymin >= midY);
    const int fits = (west | east) & (south | north);
    const int quarter = 2 * (1 - south) + (1 - west);
    return fits != 0 ? quarter : kStraddles;
}

Bounds QuarterBox(const Bounds& box, int quarter, double midX, double midY) {
    Bounds q = box;
    if (quarter % 2 == 0) {
        q.xmax = midX;
    } else {
        q.xmin = midX;
    }
    if (quarter < 2) {
        q.ymax = midY;
    } else {
        q.ymin = midY;
    }
    return q;
}

// A fixed scramble of 32 bits (the finaliser of MurmurHash3), so that the order among cells
// and within a cell follows neither the file's order nor the map.
std::uint32_t Scramble(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6bU;
    h ^= h >> 13;
    h *= 0xc2b2ae35U;
    h ^= h >> 16;
    return h;
}

// The inverse of Scramble, so that a sort key holding the scrambled number gives the number
// back without a second word per item.
std::uint32_t Unscramble(std::uint32_t h) {
    h ^= h >> 16;
    h *= 0x7ed1b41dU;
    h ^= (h >> 13) ^ (h >> 26);
    h *= 0xa5cb9243U;
    h ^= h >> 16;
    return h;
}

constexpr std::uint32_t kBoxesAhead = 16;

std::uint32_t Cell(double value, double lo, double hi) {
    if (!(hi > lo)) return 0;
    const double at = std::floor((value - lo) / (hi - lo) * kGrid);
    if (!(at >= 0.0)) return 0;
    return std::min(static_cast<std::uint32_t>(std::min(at, double{kGrid})), kGrid - 1);
}

// Rank order, higher first, NaN last, ties in index order: the key holds the rank negated
// beside the index, so a plain sort of keys gives the stable order without reaching into the
// ranks at every comparison.
std::vector<std::uint32_t> RankOrder(std::span<const double> ranks, std::size_t count,
                                     unsigned threads) {
    const auto n = static_cast<std::uint32_t>(count);
    std::vector<std::pair<double, std::uint32_t>> keys(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const double rank = i < ranks.size() ? ranks[i] : 0.0;
        keys[i] = {std::isnan(rank) ? std::numeric_limits<double>::infinity() : -rank, i};
    }
    const std::size_t middle = SortRunsOnCores(keys, threads);
    std::vector<std::uint32_t> items(n);
    std::uint32_t at = 0;
    VisitSorted(keys, middle,
                [&](const std::pair<double, std::uint32_t>& key) { items[at++] = key.second; });
    return items;
}

// What the filing moves along with an item to find its quarters when every box is a point:
// its position, at half a box's bytes. No initial values, so that the room for a million of
// them is not written twice.
struct Spot {
    double x;
    double y;

    static Spot Of(const Bounds& b) { return {b.xmin, b.ymin}; }
    [[nodiscard]] int QuarterIn(double midX, double midY) const {
        return QuarterOf(Bounds{x, y, x, y}, midX, midY);
    }
};

// Nothing moved: the boxes are read where they are, through the items. Used for boxes, whose
// two copies would take more room than the boxes themselves, for reads that cost little beside
// a whole run (measured on a set of polygons: the same time, 7 MiB more at the peak).
struct InPlace {};

// RegionateInOrder's walk from the root, which result holds with the items in rank order.
// owned, when given, holds the boxes, and is let go once they are gathered.
template <typename Where>
void FileTiles(std::span<const Bounds> boxes, std::uint32_t tileSize, unsigned threads,
               const TileSettled& settled, Regionation& result, std::vector<Bounds>* owned) {
    const auto n = static_cast<std::uint32_t>(boxes.size());
    // The items still to place are on one of two sides: each pass by quarter reads one side in
    // order and writes the groups to the other. Points travel with their positions: items in
    // rank order and boxes in file order would make every read of a box a miss, on every
    // level. The first side of the items is the result's own, so the tiles whose runs end
    // there need no copy of their own items.
    constexpr bool kMoved = !std::is_same_v<Where, InPlace>;
    std::array<std::unique_ptr<Where[]>, 2> sideWhere;
    std::unique_ptr<std::uint32_t[]> otherItems;
    std::vector<std::uint8_t> quarters;
    // Fresh pages of the sides and of the other side's items are faulted in on another core
    // (the writer's, which waits for the first tiles meanwhile) while they are filled. Declared
    // after them, so that they are joined before they go.
    std::optional<platform::CPagesAhead> sideAhead;
    std::optional<platform::CPagesAhead> itemsAhead;
    const std::uint32_t rootOwn = std::min(n, tileSize);
    if constexpr (kMoved) {
        if (rootOwn < n) {
            sideWhere[0] = std::make_unique_for_overwrite<Where[]>(n);
            sideAhead.emplace(sideWhere[0].get(), n * sizeof(Where));
        }
        const auto gather = [&](std::uint32_t from, std::uint32_t to) {
            for (std::uint32_t i = from; i < to; ++i) {
                // Ask for the boxes a little ahead, so that many misses are under way at once.
                if (i + kBoxesAhead < to) __builtin_prefetch(&boxes[result.items[i + kBoxesAhead]]);
                sideWhere[0][i] = Where::Of(boxes[result.items[i]]);
            }
        };
        // Each position is its item's alone, so halves gathered side by side (a miss for
        // every box either way) are the gathering in one.
        if ((threads == 0 ? platform::UsableCores() : threads) >= 2 &&
            n - rootOwn >= kSortOnCoresFrom) {
            const std::uint32_t middle = rootOwn + (n - rootOwn) / 2;
            const std::jthread second([&gather, middle, n] { gather(middle, n); });
            gather(rootOwn, middle);
        } else {
            gather(rootOwn, n);
        }
        sideAhead.reset();
    }
    // Once gathered, the boxes make room for the other side. (Assigning {} would keep their
    // room: that is the assignment from an empty list, which keeps the capacity.)
    if (kMoved && owned != nullptr) *owned = std::vector<Bounds>();
    if (rootOwn < n) {
        // Memory mapped while pages are faulted in would wait for them: all of it first.
        quarters.reserve(n - rootOwn);
        if (kMoved) sideWhere[1] = std::make_unique_for_overwrite<Where[]>(n);
        otherItems = std::make_unique_for_overwrite<std::uint32_t[]>(n);
        if (kMoved) sideAhead.emplace(sideWhere[1].get(), n * sizeof(Where));
        itemsAhead.emplace(otherItems.get(), n * sizeof(std::uint32_t));
    }
    const std::array<std::uint32_t*, 2> sideItems{result.items.data(), otherItems.get()};
    // The items each tile and everything below it still has to place, as a run of items on
    // one side.
    struct Pending {
        std::uint32_t begin = 0;
        std::uint32_t end = 0;
        std::uint8_t side = 0;
    };
    std::vector<Pending> pending{{0, n, 0}};
    for (std::size_t t = 0; t < result.tiles.size(); ++t) {
        const auto [begin, end, side] = pending[t];
        const std::uint32_t own = std::min(end - begin, tileSize);
        const std::uint32_t* items = sideItems[side];
        if (side != 0) std::copy_n(items + begin, own, result.items.begin() + begin);
        result.tiles[t].firstItem = begin;
        result.tiles[t].itemCount = own;
        if (settled) {
            settled(result.tiles[t],
                    std::span<const std::uint32_t>(result.items).subspan(begin, own));
        }
        const std::uint32_t restBegin = begin + own;
        if (restBegin == end) continue;

        const RegionTile tile = result.tiles[t];
        const Bounds& box = tile.box;
        const double midX = box.xmin + (box.xmax - box.xmin) / 2.0;
        const double midY = box.ymin + (box.ymax - box.ymin) / 2.0;
        // Everything below an overflow tile straddles its (shared) middle lines already.
        const bool overflow =
            tile.parent >= 0 &&
            result.tiles[static_cast<std::size_t>(tile.parent)].halvings == tile.halvings;
        const bool split = !overflow && tile.halvings < kMaxHalvings && midX > box.xmin &&
                           midX < box.xmax && midY > box.ymin && midY < box.ymax;
        std::array<std::uint32_t, 5> counts{};
        // A run that is not split stays where it is.
        std::uint8_t childSide = side;
        if (split) {
            const Where* from = sideWhere[side].get();
            quarters.resize(end - restBegin);
            for (std::uint32_t i = restBegin; i < end; ++i) {
                int q = kStraddles;
                if constexpr (kMoved) {
                    q = from[i].QuarterIn(midX, midY);
                } else {
                    if (i + kBoxesAhead < end) __builtin_prefetch(&boxes[items[i + kBoxesAhead]]);
                    q = QuarterOf(boxes[items[i]], midX, midY);
                }
                quarters[i - restBegin] = static_cast<std::uint8_t>(q);
                ++counts[static_cast<std::size_t>(q)];
            }
            // A stable counting sort by quarter keeps each group in rank order.
            childSide = static_cast<std::uint8_t>(1 - side);
            Where* toWhere = sideWhere[childSide].get();
            std::uint32_t* toItems = sideItems[childSide];
            std::array<std::uint32_t, 5> next{restBegin};
            for (std::size_t q = 1; q < next.size(); ++q) next[q] = next[q - 1] + counts[q - 1];
            for (std::uint32_t i = restBegin; i < end; ++i) {
                const std::uint32_t to = next[quarters[i - restBegin]]++;
                if constexpr (kMoved) toWhere[to] = from[i];
                toItems[to] = items[i];
            }
        } else {
            counts[kStraddles] = end - restBegin;
        }

        const auto firstChild = static_cast<int>(result.tiles.size());
        std::uint32_t start = restBegin;
        for (int q = 0; q <= kStraddles; ++q) {
            const std::uint32_t count = counts[static_cast<std::size_t>(q)];
            if (count == 0) continue;
            RegionTile child;
            child.parent = static_cast<int>(t);
            child.depth = tile.depth + 1;
            child.halvings = q == kStraddles ? tile.halvings : tile.halvings + 1;
            child.box = q == kStraddles ? box : QuarterBox(box, q, midX, midY);
            result.tiles.push_back(child);
            pending.push_back({start, start + count, childSide});
            start += count;
        }
        result.tiles[t].firstChild = firstChild;
        result.tiles[t].childCount = static_cast<int>(result.tiles.size()) - firstChild;
    }
}

Regionation FileTree(std::span<const Bounds> boxes, std::vector<std::uint32_t> order,
                     std::uint32_t tileSize, unsigned threads, const TileSettled& settled,
                     std::vector<Bounds>* owned) {
    tileSize = std::max<std::uint32_t>(tileSize, 1);
    const auto n = static_cast<std::uint32_t>(boxes.size());
    Regionation result;
    result.items = std::move(order);
    result.items.resize(n);

    RegionTile root;
    root.box = {-180.0, -90.0, 180.0, 90.0};
    bool allPoints = true;
    if (!boxes.empty()) {
        const BoxesSeen seen = SeeBoxes(boxes, threads);
        root.box = RootBox(seen.extent);
        allPoints = seen.allPoints;
    }
    result.tiles.push_back(root);
    if (allPoints) {
        FileTiles<Spot>(boxes, tileSize, threads, settled, result, owned);
    } else {
        FileTiles<InPlace>(boxes, tileSize, threads, settled, result, owned);
    }
    if (owned != nullptr) *owned = std::vector<Bounds>();
    return result;
}

}  // namespace

std::optional<Bounds> QuarterHolding(const RegionTile& tile, const Bounds& item) {
    const Bounds& box = tile.box;
    const double midX = box.xmin + (box.xmax - box.xmin) / 2.0;
    const double midY = box.ymin + (box.ymax - box.ymin) / 2.0;
    if (tile.halvings >= kMaxHalvings || !(midX > box.xmin && midX < box.xmax) ||
        !(midY > box.ymin && midY < box.ymax)) {
        return std::nullopt;
    }
    const int quarter = QuarterOf(item, midX, midY);
    if (quarter == kStraddles) return std::nullopt;
    return QuarterBox(box, quarter, midX, midY);
}

int Regionation::Depth() const {
    int depth = 0;
    for (const RegionTile& tile : tiles) depth = std::max(depth, tile.depth + 1);
    return depth;
}

std::uint32_t Regionation::LargestTile() const {
    std::uint32_t largest = 0;
    for (const RegionTile& tile : tiles) largest = std::max(largest, tile.itemCount);
    return largest;
}

Regionation Regionate(std::span<const Bounds> boxes, std::span<const double> ranks,
                      std::uint32_t tileSize, unsigned threads, const TileSettled& settled) {
    return RegionateInOrder(boxes, RankOrder(ranks, boxes.size(), threads), tileSize, threads,
                            settled);
}

Regionation Regionate(std::vector<Bounds>&& boxes, std::vector<double>&& ranks,
                      std::uint32_t tileSize, unsigned threads, const TileSettled& settled) {
    std::vector<std::uint32_t> order = RankOrder(ranks, boxes.size(), threads);
    ranks = std::vector<double>();
    return RegionateInOrder(std::move(boxes), std::move(order), tileSize, threads, settled);
}

Regionation RegionateInOrder(std::span<const Bounds> boxes, std::vector<std::uint32_t> order,
                             std::uint32_t tileSize, unsigned threads, const TileSettled& settled) {
    return FileTree(boxes, std::move(order), tileSize, threads, settled, nullptr);
}

Regionation RegionateInOrder(std::vector<Bounds>&& boxes, std::vector<std::uint32_t> order,
                             std::uint32_t tileSize, unsigned threads, const TileSettled& settled) {
    std::vector<Bounds> owned = std::move(boxes);
    return FileTree(owned, std::move(order), tileSize, threads, settled, &owned);
}

std::vector<double> SpreadRanks(std::span<const Bounds> boxes, unsigned threads,
                                std::vector<std::uint32_t>* order) {
    std::vector<double> ranks;
    if (order != nullptr) order->clear();
    if (boxes.empty()) return ranks;
    const Bounds extent = SeeBoxes(boxes, threads).extent;
    // Sorted by cell, and within a cell by the item's scrambled number: one word per item,
    // the number recovered from its scramble. A cell is keyed by its scrambled number, which
    // is its offset, so the cells come in the order of their offsets too.
    std::vector<std::uint64_t> sorted(boxes.size());
    const auto keys = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const Bounds& b = boxes[i];
            const std::uint32_t column =
                Cell(b.xmin + (b.xmax - b.xmin) / 2.0, extent.xmin, extent.xmax);
            const std::uint32_t row =
                Cell(b.ymin + (b.ymax - b.ymin) / 2.0, extent.ymin, extent.ymax);
            sorted[i] = (std::uint64_t{Scramble(row * kGrid + column + 0x9e3779b9U)} << 32) |
                        Scramble(static_cast<std::uint32_t>(i));
        }
    };
    // Each key is its item's alone, so halves made side by side are the keys made in one.
    const bool twoCores =
        (threads == 0 ? platform::UsableCores() : threads) >= 2 && boxes.size() >= kSortOnCoresFrom;
    if (twoCores) {
        const std::size_t half = boxes.size() / 2;
        const std::jthread second([&keys, half, &boxes] { keys(half, boxes.size()); });
        keys(0, half);
    } else {
        keys(0, boxes.size());
    }
    // The cells' scrambled numbers spread the keys evenly over the buckets of SortWords.
    SortWords(sorted, threads);
    // The passes over the sorted keys run in two halves side by side, the second from the
    // first item of a cell, so that each half counts every cell's turns from its start.
    std::size_t middle = sorted.size();
    if (twoCores) {
        middle = sorted.size() / 2;
        while (middle < sorted.size() && sorted[middle] >> 32 == sorted[middle - 1] >> 32) {
            ++middle;
        }
    }
    const auto inHalves = [&sorted, middle](const auto& work) {
        if (middle == sorted.size()) {
            work(0, sorted.size(), 0);
            return;
        }
        const std::jthread second([&work, &sorted, middle] { work(middle, sorted.size(), 1); });
        work(0, middle, 0);
    };
    // Calls visit with each key from..to and its turn in its cell, its cell's offset beside it.
    const auto visitTurns = [&sorted](std::size_t from, std::size_t to, const auto& visit) {
        std::uint64_t cell = ~std::uint64_t{0};
        std::uint32_t turn = 0;
        double cellOffset = 0.0;
        for (std::size_t i = from; i < to; ++i) {
            const std::uint64_t key = sorted[i];
            if (key >> 32 != cell) {
                cell = key >> 32;
                turn = 0;
                cellOffset = static_cast<double>(cell) / 4294967296.0;
            }
            visit(static_cast<std::uint32_t>(key), turn++, cellOffset);
        }
    };
    const auto writeRanks = [&] {
        ranks.resize(boxes.size());
        inHalves([&](std::size_t from, std::size_t to, std::size_t) {
            visitTurns(from, to, [&](std::uint32_t scrambled, std::uint32_t turn, double offset) {
                ranks[Unscramble(scrambled)] = -(static_cast<double>(turn) + offset);
            });
        });
    };
    if (order == nullptr) {
        writeRanks();
        return ranks;
    }
    // Items by turn: how many take each turn in each half, for the rank order.
    std::array<std::vector<std::uint32_t>, 2> turns;
    inHalves([&](std::size_t from, std::size_t to, std::size_t half) {
        std::vector<std::uint32_t>& counts = turns[half];
        visitTurns(from, to, [&counts](std::uint32_t, std::uint32_t turn, double) {
            if (turn == counts.size()) counts.push_back(0);
            ++counts[turn];
        });
    });
    // Ranks differ from item to item, by turn first and by offset within a turn, as long as a
    // turn and an offset add up to a double exactly; then the rank order is every turn in
    // turn, its items in the order of their cells' offsets, as the cells were visited. The
    // order then stands for the ranks, which are not made: written item by item in a
    // scattered order, they cost a good part of the spreading.
    const std::size_t turnCount = std::max(turns[0].size(), turns[1].size());
    if (turnCount >= std::size_t{1} << 20) {
        writeRanks();
        return ranks;
    }
    // Each half's next place in each turn: the second half's items of a turn follow the
    // first's, as they follow them in the visit.
    turns[0].resize(turnCount);
    turns[1].resize(turnCount);
    std::array<std::vector<std::uint32_t>, 2> next{std::vector<std::uint32_t>(turnCount),
                                                   std::vector<std::uint32_t>(turnCount)};
    std::uint32_t at = 0;
    for (std::size_t t = 0; t < turnCount; ++t) {
        next[0][t] = at;
        next[1][t] = at + turns[0][t];
        at += turns[0][t] + turns[1][t];
    }
    order->resize(boxes.size());
    inHalves([&](std::size_t from, std::size_t to, std::size_t half) {
        std::vector<std::uint32_t>& places = next[half];
        visitTurns(from, to, [&](std::uint32_t scrambled, std::uint32_t turn, double) {
            (*order)[places[turn]++] = Unscramble(scrambled);
        });
    });
    return {};
}

}  // namespace exporter
