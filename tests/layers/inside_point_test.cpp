#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <shapefil.h>

#include "layers/geometry_util.h"
#include "layers/shape_feature.h"

namespace {

using Rings = std::vector<std::vector<Point>>;

std::unique_ptr<CShapeFeature> MakePolygon(const Rings& rings) {
    std::vector<double> xs;
    std::vector<double> ys;
    std::vector<int> starts;
    for (const auto& ring : rings) {
        starts.push_back(static_cast<int>(xs.size()));
        for (const Point& p : ring) {
            xs.push_back(p.x);
            ys.push_back(p.y);
        }
    }
    SHPObject* object = rings.empty()
                            ? SHPCreateObject(SHPT_NULL, 0, 0, nullptr, nullptr, 0, nullptr,
                                              nullptr, nullptr, nullptr)
                            : SHPCreateObject(SHPT_POLYGON, 0, static_cast<int>(starts.size()),
                                              starts.data(), nullptr, static_cast<int>(xs.size()),
                                              xs.data(), ys.data(), nullptr, nullptr);
    return std::make_unique<CShapeFeature>(0, FK_POLYGON, layers::ShpObjectPtr(object));
}

// An independent even-odd test: a ray to the right of p crosses the rings an odd number of
// times. Points on an edge count as outside, so a passing point is strictly inside.
bool StrictlyInside(const Rings& rings, const Point& p) {
    bool inside = false;
    for (const auto& ring : rings) {
        for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
            const Point& a = ring[i];
            const Point& b = ring[j];
            const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
            const bool between = std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
                                 std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
            if (cross == 0.0 && between) return false;
            if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) {
                inside = !inside;
            }
        }
    }
    return inside;
}

// Shapefile outer rings run clockwise, holes counter-clockwise.
const std::vector<Point> kCShape = {{0, 0}, {0, 10}, {10, 10}, {10, 7}, {3, 7},
                                    {3, 3}, {10, 3}, {10, 0},  {0, 0}};
const std::vector<Point> kSquare = {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}};
const std::vector<Point> kOffCentreHole = {{3, 2}, {8, 2}, {8, 8}, {3, 8}, {3, 2}};

struct InsideCase {
    const char* what;
    Rings rings;
    Point expected;
};

class InsidePointTest : public ::testing::TestWithParam<InsideCase> {};

TEST_P(InsidePointTest, LiesInsideWhereTheCentroidMayNot) {
    const InsideCase& c = GetParam();
    const auto feature = MakePolygon(c.rings);
    Point p{-999, -999};
    ASSERT_TRUE(CGeometryUtil::Instance().InsidePoint(*feature, p));
    EXPECT_TRUE(StrictlyInside(c.rings, p)) << p.x << "," << p.y;
    EXPECT_NEAR(p.x, c.expected.x, 1e-9);
    EXPECT_NEAR(p.y, c.expected.y, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InsidePointTest,
    ::testing::Values(
        // The centroid (4.42, 5) lies in the notch; the scan line at y 5 meets the back of the
        // C from x 0 to 3.
        InsideCase{"c shape", {kCShape}, {1.5, 5}},
        // The centroid (4.79, 5) lies in the hole; the wider side of the ring wins.
        InsideCase{"ring with a hole off centre", {kSquare, kOffCentreHole}, {1.5, 5}},
        // Vertices sit exactly at mid-height (y 5): the line moves to y 7.5, between them and
        // the top.
        InsideCase{"diamond with vertices at mid-height",
                   {{{5, 0}, {0, 5}, {5, 10}, {10, 5}, {5, 0}}},
                   {5, 7.5}},
        // Two islands; the middle line crosses both, the wider stretch is chosen.
        InsideCase{"island group",
                   {{{0, 4}, {0, 6}, {2, 6}, {2, 4}, {0, 4}},
                    {{20, 0}, {20, 10}, {26, 10}, {26, 0}, {20, 0}}},
                   {23, 5}},
        // Rings written without repeating the first vertex are closed all the same.
        InsideCase{"open ring", {{{0, 0}, {0, 4}, {4, 4}, {4, 0}}}, {2, 2}},
        // An island inside a hole of another polygon counts as inside again.
        InsideCase{"island in a lake",
                   {kSquare,
                    {{1, 1}, {9, 1}, {9, 9}, {1, 9}, {1, 1}},
                    {{3, 3}, {3, 7}, {7, 7}, {7, 3}, {3, 3}}},
                   {5, 5}}),
    [](const ::testing::TestParamInfo<InsideCase>& param) {
        std::string name = param.param.what;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

TEST(CGeometryUtil, InsidePointRefusesShapesWithoutArea) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Rings cases[] = {
        {},                                               // null record
        {{{0, 5}, {4, 5}, {8, 5}, {0, 5}}},               // flat ring
        {{{0, 0}, {0, 10}, {nan, 10}, {10, 0}, {0, 0}}},  // non-finite vertex
    };
    for (const Rings& rings : cases) {
        SCOPED_TRACE(rings.empty() ? 0 : rings[0].size());
        Point p{-999, -999};
        EXPECT_FALSE(CGeometryUtil::Instance().InsidePoint(*MakePolygon(rings), p));
        EXPECT_EQ(p.x, -999);
    }
}

}  // namespace
