#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "export/plan/viewer_profiles.h"

namespace {

using Parts = std::vector<std::vector<std::uint32_t>>;

// Past the size from which the order is dealt into buckets and sorted on several threads,
// with a heavy bucket among light ones and every placemark in one: the same runs on any
// number of threads, each within the limits, every item once, ties in record order.
TEST(SplitAlongQuadtree, SameRunsOnAnyNumberOfThreads) {
    enum class Spread { Even, HalfInOneSpot, AllInOneSpot };
    struct Case {
        const char* name;
        Spread spread;
        std::int64_t maxPlacemarks;
        std::int64_t maxVertices;
    };
    const std::vector<Case> cases = {
        {"even", Spread::Even, 10000, 0},
        {"half in one spot, by vertices", Spread::HalfInOneSpot, 0, 250000},
        {"all in one spot", Spread::AllInOneSpot, 7000, 0},
    };
    constexpr std::size_t kItems = 100000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bounds> boxes;
        std::vector<std::int64_t> vertices;
        for (std::size_t i = 0; i < kItems; ++i) {
            const double a = std::fmod(static_cast<double>(i) * 0.6180339887498949, 1.0);
            const double b = std::fmod(static_cast<double>(i) * 0.7548776662466927, 1.0);
            double x = 124.0 + 8.0 * a;
            double y = 33.0 + 6.0 * b;
            if (c.spread == Spread::AllInOneSpot) {
                x = 127.0;
                y = 36.0;
            } else if (c.spread == Spread::HalfInOneSpot && i % 2 == 1) {
                x = 127.0 + 1e-9 * a;
                y = 36.0 + 1e-9 * b;
            }
            boxes.push_back({x, y, x, y});
            vertices.push_back(1 + static_cast<std::int64_t>(i % 7));
        }
        std::vector<Parts> byThreads;
        for (const unsigned threads : {1u, 2u, 3u, 8u}) {
            byThreads.push_back(exporter::SplitAlongQuadtree(boxes, vertices, c.maxPlacemarks,
                                                             c.maxVertices, threads));
        }
        for (std::size_t t = 1; t < byThreads.size(); ++t) {
            EXPECT_TRUE(byThreads[t] == byThreads[0]) << "threads run " << t;
        }
        std::vector<std::uint32_t> all;
        for (const std::vector<std::uint32_t>& part : byThreads[0]) {
            if (c.maxPlacemarks > 0) {
                EXPECT_LE(static_cast<std::int64_t>(part.size()), c.maxPlacemarks);
            }
            std::int64_t partVertices = 0;
            for (const std::uint32_t item : part) partVertices += vertices[item];
            if (c.maxVertices > 0) {
                EXPECT_LE(partVertices, c.maxVertices);
            }
            all.insert(all.end(), part.begin(), part.end());
        }
        ASSERT_EQ(all.size(), kItems);
        if (c.spread == Spread::AllInOneSpot) {
            // One cell holds them all, so the quadtree order is the records' own.
            EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
        }
        std::sort(all.begin(), all.end());
        EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end());
        EXPECT_EQ(all.back(), kItems - 1);
    }
}

}  // namespace
