#include "export/plan/regionator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "export/kml/tile_markup.h"
#include "export/plan/sort_on_cores.h"
#include "export/plan/tiles_ahead.h"

namespace {

using exporter::Regionation;
using exporter::RegionTile;

Bounds At(double x, double y) { return {x, y, x, y}; }

bool Holds(const Bounds& outer, const Bounds& inner) {
    return inner.xmin >= outer.xmin && inner.xmax <= outer.xmax && inner.ymin >= outer.ymin &&
           inner.ymax <= outer.ymax;
}

// The rules every tiling keeps: each item once, no tile over the size, each item in its
// tile's box, each child's box in its parent's, children right after their parent's earlier
// siblings' children, and an item goes below a tile only when that tile is full.
void ExpectSound(const Regionation& r, const std::vector<Bounds>& boxes, std::uint32_t tileSize) {
    std::vector<int> seen(boxes.size(), 0);
    ASSERT_FALSE(r.tiles.empty());
    for (std::size_t t = 0; t < r.tiles.size(); ++t) {
        const RegionTile& tile = r.tiles[t];
        EXPECT_LE(tile.itemCount, tileSize) << "tile " << t;
        for (std::uint32_t i = tile.firstItem; i < tile.firstItem + tile.itemCount; ++i) {
            ++seen[r.items[i]];
            EXPECT_TRUE(Holds(tile.box, boxes[r.items[i]])) << "item " << r.items[i];
        }
        if (tile.childCount > 0) {
            EXPECT_EQ(tile.itemCount, tileSize) << "tile " << t;
        }
        for (int c = tile.firstChild; c < tile.firstChild + tile.childCount; ++c) {
            const RegionTile& child = r.tiles[static_cast<std::size_t>(c)];
            EXPECT_EQ(child.parent, static_cast<int>(t));
            EXPECT_EQ(child.depth, tile.depth + 1);
            EXPECT_TRUE(Holds(tile.box, child.box)) << "tile " << c;
            EXPECT_GT(child.itemCount, 0u) << "tile " << c;
        }
    }
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 1) << "item " << i;
}

TEST(Regionator, EveryItemOnceInATileThatHoldsIt) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    struct Case {
        std::string name;
        std::vector<Bounds> boxes;
        std::uint32_t tileSize;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, 10});
    cases.push_back({"one", {At(3.0, 4.0)}, 10});
    Case uniform{"uniform", {}, 25};
    for (int i = 0; i < 2000; ++i) uniform.boxes.push_back(At(unit(random), unit(random)));
    cases.push_back(uniform);
    Case identical{"identical", std::vector<Bounds>(230, At(10.0, 10.0)), 20};
    cases.push_back(identical);
    // Boxes across the middle lines at every level, and a few across the whole extent.
    Case straddling{"straddling", {}, 8};
    for (int i = 0; i < 300; ++i) {
        const double x = unit(random) * 10.0;
        const double y = unit(random) * 10.0;
        const double w = i % 50 == 0 ? 10.0 : unit(random);
        straddling.boxes.push_back({x, y, std::min(x + w, 10.0), std::min(y + w, 10.0)});
    }
    cases.push_back(straddling);
    Case line{"on one meridian", {}, 10};
    for (int i = 0; i < 200; ++i) line.boxes.push_back(At(179.5, -60.0 + i * 0.5));
    cases.push_back(line);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> ranks = exporter::SpreadRanks(c.boxes);
        const Regionation r = exporter::Regionate(c.boxes, ranks, c.tileSize);
        ExpectSound(r, c.boxes, c.tileSize);
        for (const RegionTile& tile : r.tiles) {
            EXPECT_GE(tile.box.xmin, -180.0);
            EXPECT_LE(tile.box.xmax, 180.0);
            EXPECT_GE(tile.box.ymin, -90.0);
            EXPECT_LE(tile.box.ymax, 90.0);
            // A box with an area, so that a viewer can measure it on the screen.
            EXPECT_GT(tile.box.xmax - tile.box.xmin, 0.0);
            EXPECT_GT(tile.box.ymax - tile.box.ymin, 0.0);
        }
    }
}

// Items go down in rank order; one that straddles a full tile's middle lines stays in the
// smallest box that holds it, in an overflow tile when that box is full.
TEST(Regionator, HigherRanksFillTheCoarserTiles) {
    std::vector<Bounds> boxes;
    std::vector<double> ranks;
    for (int i = 0; i < 12; ++i) {
        boxes.push_back(At(0.1 + i * 0.05, 0.1 + i * 0.05));  // all in the south-west quarter
        ranks.push_back(i);
    }
    boxes.push_back({0.0, 0.0, 1.0, 1.0});  // the whole extent, ranked lowest
    ranks.push_back(-1.0);
    const Regionation r = exporter::Regionate(boxes, ranks, 4);
    ExpectSound(r, boxes, 4);
    // The top tile holds the four highest ranks, highest first.
    ASSERT_EQ(r.tiles[0].itemCount, 4u);
    EXPECT_EQ(std::vector<std::uint32_t>(r.items.begin(), r.items.begin() + 4),
              (std::vector<std::uint32_t>{11, 10, 9, 8}));
    // The big box fits in no quarter of the full top tile: an overflow tile of the same box.
    const auto big = std::find(r.items.begin(), r.items.end(), 12u) - r.items.begin();
    const auto owner = std::find_if(r.tiles.begin(), r.tiles.end(), [&](const RegionTile& t) {
        return big >= t.firstItem && big < t.firstItem + t.itemCount;
    });
    ASSERT_NE(owner, r.tiles.end());
    EXPECT_EQ(owner->parent, 0);
    EXPECT_EQ(owner->halvings, 0);
    EXPECT_EQ(owner->box.xmin, r.tiles[0].box.xmin);
    EXPECT_EQ(owner->box.xmax, r.tiles[0].box.xmax);
    EXPECT_EQ(r.LargestTile(), 4u);
    EXPECT_GE(r.Depth(), 3);
}

// The order records fill the tiles in: higher ranks first, ties in record order, NaN last
// (level with minus infinity), a missing rank counting as 0.
TEST(Regionator, RankOrderKeepsTiesInRecordOrderAndNaNLast) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::string name;
        std::vector<double> ranks;
        std::size_t items;
        std::vector<std::uint32_t> order;
    };
    const std::vector<Case> cases = {
        {"ties", {1.0, 2.0, 1.0, 2.0}, 4, {1, 3, 0, 2}},
        {"signed zeros tie", {0.0, -0.0, 0.0}, 3, {0, 1, 2}},
        {"NaN last, tied with minus infinity", {nan, -inf, 5.0, nan, inf}, 5, {4, 2, 0, 1, 3}},
        {"missing ranks are 0", {-1.0, 1.0}, 4, {1, 2, 3, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Bounds> boxes(c.items, At(1.0, 1.0));
        const Regionation r =
            exporter::Regionate(boxes, c.ranks, static_cast<std::uint32_t>(c.items));
        EXPECT_EQ(r.items, c.order);
    }
}

// Spread ranks take one point of every occupied cell before a second of any: the first
// hundred of points stored west to east come from all over.
TEST(SpreadRanks, FirstRanksCoverTheExtent) {
    std::vector<Bounds> boxes;
    for (int column = 0; column < 100; ++column) {
        for (int row = 0; row < 100; ++row) boxes.push_back(At(column * 0.01, row * 0.01));
    }
    // A dense corner: ten thousand more points in one cell's width.
    for (int i = 0; i < 10000; ++i) boxes.push_back(At(0.0001 * (i % 7), 0.0001 * (i % 5)));
    const std::vector<double> ranks = exporter::SpreadRanks(boxes);
    std::vector<std::size_t> order(boxes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return ranks[a] > ranks[b]; });
    int quarters[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < 400; ++i) {
        const Bounds& b = boxes[order[i]];
        ++quarters[(b.ymin < 0.5 ? 0 : 2) + (b.xmin < 0.5 ? 0 : 1)];
    }
    for (const int count : quarters) EXPECT_GT(count, 60) << "of 400";
}

// The sorts of a large tree run on two cores: the ranks and the tiles are those of one
// thread, with many equal ranks, points on top of each other and a NaN rank among them.
TEST(Regionator, TilesAreTheSameOnAnyNumberOfThreads) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Bounds> boxes;
    for (std::size_t i = 0; i < 3 * exporter::kSortOnCoresFrom; ++i) {
        const double x = i % 5 == 0 ? 0.5 : unit(random);
        boxes.push_back(At(x, i % 5 == 0 ? 0.5 : unit(random)));
    }
    std::vector<double> fieldRanks(boxes.size());
    for (std::size_t i = 0; i < fieldRanks.size(); ++i) fieldRanks[i] = static_cast<double>(i % 97);
    fieldRanks[12345] = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> spread = exporter::SpreadRanks(boxes, 1);
    for (const unsigned threads : {2u, 3u}) {
        SCOPED_TRACE(threads);
        EXPECT_TRUE(exporter::SpreadRanks(boxes, threads) == spread);
        for (const std::vector<double>* ranks :
             {&spread, static_cast<const std::vector<double>*>(&fieldRanks)}) {
            const Regionation one = exporter::Regionate(boxes, *ranks, 100, 1);
            const Regionation many = exporter::Regionate(boxes, *ranks, 100, threads);
            EXPECT_TRUE(one.items == many.items);
            ASSERT_EQ(one.tiles.size(), many.tiles.size());
            for (std::size_t t = 0; t < one.tiles.size(); ++t) {
                EXPECT_EQ(one.tiles[t].firstItem, many.tiles[t].firstItem);
                EXPECT_EQ(one.tiles[t].itemCount, many.tiles[t].itemCount);
            }
        }
    }
}

void ExpectSameTile(const RegionTile& a, const RegionTile& b) {
    EXPECT_EQ(a.firstItem, b.firstItem);
    EXPECT_EQ(a.itemCount, b.itemCount);
    EXPECT_EQ(a.parent, b.parent);
    EXPECT_EQ(a.depth, b.depth);
    EXPECT_EQ(a.halvings, b.halvings);
    EXPECT_EQ(a.box.xmin, b.box.xmin);
    EXPECT_EQ(a.box.ymin, b.box.ymin);
    EXPECT_EQ(a.box.xmax, b.box.xmax);
    EXPECT_EQ(a.box.ymax, b.box.ymax);
}

void ExpectSameTree(const Regionation& a, const Regionation& b) {
    EXPECT_TRUE(a.items == b.items);
    ASSERT_EQ(a.tiles.size(), b.tiles.size());
    for (std::size_t t = 0; t < a.tiles.size(); ++t) {
        SCOPED_TRACE(t);
        ExpectSameTile(a.tiles[t], b.tiles[t]);
        EXPECT_EQ(a.tiles[t].firstChild, b.tiles[t].firstChild);
        EXPECT_EQ(a.tiles[t].childCount, b.tiles[t].childCount);
    }
}

// Spread points with crowds: a fifth on one spot, the rest at random, past the size from
// which the sorts run on two cores.
std::vector<Bounds> CrowdedPoints(std::size_t count) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Bounds> boxes;
    for (std::size_t i = 0; i < count; ++i) {
        boxes.push_back(i % 5 == 0 ? At(0.25, 0.75) : At(unit(random), unit(random)));
    }
    return boxes;
}

// The spread ranks come with their own order, which spares Regionate its sort: the very
// tiles the sorted ranks give, on any number of threads.
TEST(Regionator, SpreadOrderGivesTheTilesOfTheSortedRanks) {
    const std::vector<Bounds> boxes = CrowdedPoints(3 * exporter::kSortOnCoresFrom);
    const std::vector<double> alone = exporter::SpreadRanks(boxes, 1);
    for (const unsigned threads : {1u, 2u, 3u}) {
        SCOPED_TRACE(threads);
        std::vector<std::uint32_t> order{7, 7, 7};  // left over from before, replaced
        EXPECT_TRUE(exporter::SpreadRanks(boxes, threads, &order).empty());  // the order instead
        ASSERT_EQ(order.size(), boxes.size());
        ExpectSameTree(exporter::RegionateInOrder(boxes, order, 100),
                       exporter::Regionate(boxes, alone, 100, threads));
    }
    std::vector<std::uint32_t> order{1};
    EXPECT_TRUE(exporter::SpreadRanks({}, 2, &order).empty());
    EXPECT_TRUE(order.empty());
}

// The passes after the spread ranks' sort run in two halves, the second from the start of a
// cell: a cell that holds most points (and so the middle of the sorted keys), one that holds
// them all, odd counts, and a crowd among points at random give the ranks and the order of
// one thread.
TEST(Regionator, SpreadRanksAreTheSameWhereTheHalvesMeet) {
    const std::size_t many = 2 * exporter::kSortOnCoresFrom + 1;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto withCrowd = [&](std::size_t count, std::size_t crowdEvery) {
        std::vector<Bounds> boxes;
        for (std::size_t i = 0; i < count; ++i) {
            boxes.push_back(i % crowdEvery != 0 ? At(0.25, 0.75) : At(unit(random), unit(random)));
        }
        return boxes;
    };
    const struct {
        const char* name;
        std::vector<Bounds> boxes;
    } cases[] = {
        {"two thirds in one cell", withCrowd(many, 3)},
        {"all in one cell", std::vector<Bounds>(many, At(5.0, 6.0))},
        {"a crowd among random points", CrowdedPoints(many + 2)},
        {"just past the two-core size", CrowdedPoints(exporter::kSortOnCoresFrom + 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> alone;
        ASSERT_TRUE(exporter::SpreadRanks(c.boxes, 1, &alone).empty());
        const std::vector<double> ranks = exporter::SpreadRanks(c.boxes, 1);
        for (const unsigned threads : {2u, 3u}) {
            SCOPED_TRACE(threads);
            std::vector<std::uint32_t> order;
            ASSERT_TRUE(exporter::SpreadRanks(c.boxes, threads, &order).empty());
            EXPECT_TRUE(order == alone);
            EXPECT_TRUE(exporter::SpreadRanks(c.boxes, threads) == ranks);
        }
    }
}

// The extent, which sizes the root and the spread's cells, is also taken in two halves: a
// box of NaN first stays as it does in one pass, and one where the second half starts counts
// for nothing, so the corner after it still widens the root.
TEST(Regionator, ExtentIsTheSameWhereTheHalvesMeet) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const std::size_t nanAt : {std::size_t{0}, exporter::kSortOnCoresFrom}) {
        SCOPED_TRACE(nanAt);
        std::vector<Bounds> boxes = CrowdedPoints(2 * exporter::kSortOnCoresFrom);
        boxes[nanAt] = At(nan, nan);
        boxes[nanAt + 1] = At(7.0, -3.0);
        const std::vector<double> ranks = exporter::SpreadRanks(boxes, 1);
        EXPECT_TRUE(exporter::SpreadRanks(boxes, 2) == ranks);
        const Regionation one = exporter::Regionate(boxes, ranks, 100, 1);
        const Regionation two = exporter::Regionate(boxes, ranks, 100, 2);
        EXPECT_TRUE(one.items == two.items);
        EXPECT_EQ(one.tiles.size(), two.tiles.size());
        // Bit for bit, NaN included.
        EXPECT_EQ(std::memcmp(&one.tiles[0].box, &two.tiles[0].box, sizeof(Bounds)), 0);
        if (nanAt > 0) {
            EXPECT_GE(two.tiles[0].box.xmax, 7.0);
            EXPECT_LE(two.tiles[0].box.ymin, -3.0);
        }
    }
}

// Past a million items in one cell, a turn and a cell's offset no longer add up to a double
// exactly, so ranks of two cells could tie: no order then, and Regionate sorts.
TEST(Regionator, SpreadOrderIsLeftToTheSortWhenTurnsRunTooLong) {
    const std::vector<Bounds> boxes((std::size_t{1} << 20) + 1, At(3.0, 4.0));
    std::vector<std::uint32_t> order;
    const std::vector<double> ranks = exporter::SpreadRanks(boxes, 2, &order);
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(ranks == exporter::SpreadRanks(boxes, 1));
}

// The tiles handed out while the tree is filed are Regionate's, in its order, each with its
// items, whether the tree is filed on a thread of its own or not, from ranks or an order, for
// points and for boxes (which the filing carries along whole rather than as positions).
TEST(TilesAhead, HandsOutRegionatesTilesAsTheyAreSettled) {
    const std::vector<Bounds> points = CrowdedPoints(exporter::kSortOnCoresFrom + 1000);
    const std::vector<Bounds> boxes = [&points] {
        std::vector<Bounds> widened = points;
        for (std::size_t i = 0; i < widened.size(); i += 7) {
            widened[i].xmax = std::min(widened[i].xmin + 0.01 * static_cast<double>(i % 13), 1.0);
            widened[i].ymax = std::min(widened[i].ymin + 0.02, 1.0);
        }
        return widened;
    }();
    for (const std::vector<Bounds>* set : {&points, &boxes}) {
        std::vector<std::uint32_t> spreadOrder;
        ASSERT_TRUE(exporter::SpreadRanks(*set, 1, &spreadOrder).empty());
        const std::vector<double> ranks = exporter::SpreadRanks(*set, 1);
        const Regionation expected = exporter::Regionate(*set, ranks, 50, 1);
        for (const unsigned threads : {1u, 2u}) {
            for (const bool withOrder : {false, true}) {
                SCOPED_TRACE(std::string(set == &points ? "points, " : "boxes, ") +
                             std::to_string(threads) + (withOrder ? " with order" : " from ranks"));
                exporter::CTilesAhead ahead(*set, ranks,
                                            withOrder ? spreadOrder : std::vector<std::uint32_t>{},
                                            50, threads);
                std::size_t t = 0;
                for (; const std::optional<exporter::SettledTile> settled = ahead.Next(t); ++t) {
                    ASSERT_LT(t, expected.tiles.size());
                    const RegionTile& tile = expected.tiles[t];
                    ExpectSameTile(settled->tile, tile);
                    ASSERT_EQ(settled->items.size(), tile.itemCount);
                    EXPECT_TRUE(std::equal(settled->items.begin(), settled->items.end(),
                                           expected.items.begin() + tile.firstItem));
                }
                EXPECT_EQ(t, expected.tiles.size());
                EXPECT_FALSE(ahead.Next(t).has_value());
                ExpectSameTree(ahead.Finish(), expected);
            }
        }
    }
}

TEST(TileMarkup, LodThresholdKeepsAViewNearTheSameNumberOfPlacemarks) {
    EXPECT_EQ(exporter::LodPixelsFor(1000), 1024);
    EXPECT_EQ(exporter::LodPixelsFor(100), 324);
    EXPECT_EQ(exporter::LodPixelsFor(10000), 3238);
    EXPECT_EQ(exporter::LodPixelsFor(1), 64);
    RegionTile root;
    RegionTile quarter;
    quarter.parent = 0;
    quarter.depth = 1;
    quarter.halvings = 1;
    RegionTile overflow = quarter;
    overflow.depth = 2;  // below the quarter, with its box
    EXPECT_EQ(exporter::MinLodPixels(root, 1024), 0);
    EXPECT_EQ(exporter::MinLodPixels(quarter, 1024), 1024);
    EXPECT_EQ(exporter::MinLodPixels(overflow, 1024), 2048);
    EXPECT_EQ(exporter::TileEntryName(0), "tiles/0.kml");
    EXPECT_EQ(exporter::TileEntryName(5), "tiles/5.kml");
}

}  // namespace
