#include <gtest/gtest.h>
#include <shapefil.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "layers/feature_list.h"
#include "layers/geometry_util.h"
#include "layers/geos_handles.h"
#include "layers/inside_point.h"
#include "layers/polygon_assembly.h"
#include "layers/shape_feature.h"
#include "layers/shape_file_layer.h"
#include "tests/support/polygon_fixtures.h"
#include "tests/support/shapefile_writer.h"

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

// The distance from p to the nearest edge of any ring.
double DistanceToEdges(const Rings& rings, const Point& p) {
    double best = std::numeric_limits<double>::infinity();
    for (const auto& ring : rings) {
        for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
            const Point& a = ring[i];
            const Point& b = ring[i + 1];
            const double dx = b.x - a.x;
            const double dy = b.y - a.y;
            const double t =
                std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
            best = std::min(best, std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y));
        }
    }
    return best;
}

// Shapefile outer rings run clockwise, holes counter-clockwise.
const std::vector<Point> kCShape = {{0, 0}, {0, 10}, {10, 10}, {10, 7}, {3, 7},
                                    {3, 3}, {10, 3}, {10, 0},  {0, 0}};
const std::vector<Point> kSquare = {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}};
const std::vector<Point> kOffCentreHole = {{3, 2}, {8, 2}, {8, 8}, {3, 8}, {3, 2}};

struct InsideCase {
    const char* what;
    Rings rings;
    // The radius of the largest circle inside the largest part, and that part's size (the
    // longer side of its extent): the point must come within 1% of the size of that radius.
    double radius;
    double size;
};

class InsidePointTest : public ::testing::TestWithParam<InsideCase> {};

TEST_P(InsidePointTest, LiesInsideAtTheVisualCentre) {
    const InsideCase& c = GetParam();
    const auto feature = MakePolygon(c.rings);
    Point p{-999, -999};
    ASSERT_TRUE(CGeometryUtil::Instance().InsidePoint(*feature, p));
    EXPECT_TRUE(StrictlyInside(c.rings, p)) << p.x << "," << p.y;
    EXPECT_GE(DistanceToEdges(c.rings, p), c.radius - c.size / 100) << p.x << "," << p.y;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InsidePointTest,
    ::testing::Values(
        // The centroid (4.42, 5) lies in the notch; the arms and the back are 3 wide.
        InsideCase{"c shape", {kCShape}, 1.5, 10},
        // The centroid (4.79, 5) lies in the hole; the widest room is a corner beside the
        // 3-wide side, where the circle touches two sides and the hole's corner.
        InsideCase{
            "hole holding the centroid", {kSquare, kOffCentreHole}, (10 - std::sqrt(48.0)) / 2, 10},
        // A hole along the outer ring's left edge (sharing part of it), and one touching it
        // at a single vertex: both belong to the square, which keeps the room right of them.
        InsideCase{"hole touching its outer ring along an edge",
                   {kSquare, {{0, 3}, {4, 3}, {4, 7}, {0, 7}, {0, 3}}},
                   3,
                   10},
        InsideCase{"hole touching its outer ring at a vertex",
                   {kSquare, {{0, 5}, {4, 2}, {4, 8}, {0, 5}}},
                   3,
                   10},
        InsideCase{"diamond", {{{5, 0}, {0, 5}, {5, 10}, {10, 5}, {5, 0}}}, 5 / std::sqrt(2.0), 10},
        // Two islands apart: the larger one (6 wide) holds the point.
        InsideCase{"island group",
                   {{{0, 4}, {0, 6}, {2, 6}, {2, 4}, {0, 4}},
                    {{20, 0}, {20, 10}, {26, 10}, {26, 0}, {20, 0}}},
                   3,
                   10},
        // Equal squares whose middle lies in neither.
        InsideCase{
            "two separate squares",
            {{{2, 2}, {2, 3}, {3, 3}, {3, 2}, {2, 2}}, {{4, 4}, {4, 5}, {5, 5}, {5, 4}, {4, 4}}},
            0.5,
            1},
        // Many islands of one country around a large main one, listed first and last.
        InsideCase{"archipelago",
                   {{{30, 30}, {30, 31}, {31, 31}, {31, 30}, {30, 30}},
                    {{-5, 0}, {-5, 1}, {-4, 1}, {-4, 0}, {-5, 0}},
                    {{0, 0}, {0, 8}, {8, 8}, {8, 0}, {0, 0}},
                    {{10, 10}, {10, 12}, {12, 12}, {12, 10}, {10, 10}}},
                   4,
                   8},
        // Rings written without repeating the first vertex are closed all the same.
        InsideCase{"open ring", {{{0, 0}, {0, 4}, {4, 4}, {4, 0}}}, 2, 4},
        // An island in a lake of another polygon: the frame around the lake is the larger
        // part (area 36 against 16), 1 wide.
        InsideCase{"island in a lake",
                   {kSquare,
                    {{1, 1}, {9, 1}, {9, 9}, {1, 9}, {1, 1}},
                    {{3, 3}, {3, 7}, {7, 7}, {7, 3}, {3, 3}}},
                   0.5,
                   10},
        // A ring that crosses itself: either lobe will do, by the even-odd rule.
        InsideCase{"bow tie", {{{0, 0}, {10, 10}, {10, 0}, {0, 11}, {0, 0}}}, 0, 11}),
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

// How the visual centre of each record's largest part measures against GEOS's largest
// inscribed circle of that part, found to 1% of the part's size.
struct CentreCheck {
    bool found = false;
    bool inside = false;     // by the independent even-odd test over all of the record's rings
    bool sameAsRun = false;  // InsidePoint gives the search's own centre, not a fallback
    double share = 0.0;      // distance to the part's edges over GEOS's radius
};

CentreCheck CheckCentre(const CFeature& feature) {
    CentreCheck check;
    const layers::PolygonAssembly assembly = layers::AssemblePolygons(layers::RingsOf(feature));
    const layers::AssembledPolygon* largest = nullptr;
    for (const layers::AssembledPolygon& polygon : assembly.polygons) {
        if (largest == nullptr || polygon.area > largest->area) largest = &polygon;
    }
    if (largest == nullptr) return check;
    const std::optional<Point> centre = layers::VisualCentre(*largest);
    check.found = centre.has_value();
    if (!centre) return check;
    check.inside = StrictlyInside(layers::RingsOf(feature), *centre);
    Point run{-999, -999};
    check.sameAsRun = CGeometryUtil::Instance().InsidePoint(feature, run) && run.x == centre->x &&
                      run.y == centre->y;

    Rings part = {largest->outer};
    part.insert(part.end(), largest->holes.begin(), largest->holes.end());
    const Bounds extent = layers::ExtentOf(largest->outer);
    const double size = std::max(extent.xmax - extent.xmin, extent.ymax - extent.ymin);
    const layers::CGeosContext& context = layers::CGeosContext::ForThisThread();
    const Point origin = largest->outer.front();
    const layers::GeosGeometryPtr polygon = layers::MakeGeosPolygon(context, *largest, origin);
    const auto geos =
        polygon ? layers::MaximumInscribedCentre(context, *polygon, size / 100) : std::nullopt;
    if (!geos) return check;
    const double radius = DistanceToEdges(part, {geos->x + origin.x, geos->y + origin.y});
    check.share = DistanceToEdges(part, *centre) / radius;
    return check;
}

// Writes the records as a shapefile and checks the centre of every one, read back as a run
// reads them.
std::vector<CentreCheck> CheckFile(const std::vector<testsupport::ShapeRecord>& records) {
    testsupport::TempDir dir;
    testsupport::WriteShapes(dir.File("shapes.shp"), SHPT_POLYGON, records);
    CShapeFileLayer layer("shp", dir.File("shapes.shp"));
    EXPECT_TRUE(layer.Open(nullptr, 0, 0));
    EXPECT_EQ(layer.Load(Bounds{}, nullptr, nullptr, 0), static_cast<int>(records.size()));
    std::vector<CentreCheck> checks;
    CFeatureList::Cursor cursor;
    layer.GetFeatureList()->Begin(cursor);
    while (const CFeature* feature = layer.GetFeatureList()->Next(cursor)) {
        checks.push_back(CheckCentre(*feature));
    }
    return checks;
}

// Islands, long thin countries, C shapes, enclaves, fjords: every centre is found by the
// search itself, lies inside, and is at least 0.9 of the way to GEOS's inscribed circle
// (the search promises kVisualCentreShare of the true radius, which GEOS's never exceeds).
TEST(VisualCentre, CountriesOfEveryShapeMeetTheInscribedCircle) {
    const std::vector<testsupport::NamedShape> shapes = testsupport::WorldLikeShapes();
    std::vector<testsupport::ShapeRecord> records;
    for (const auto& shape : shapes) records.push_back(shape.record);
    const std::vector<CentreCheck> checks = CheckFile(records);
    ASSERT_EQ(checks.size(), shapes.size());
    for (std::size_t i = 0; i < checks.size(); ++i) {
        SCOPED_TRACE(shapes[i].name);
        EXPECT_TRUE(checks[i].found);
        EXPECT_TRUE(checks[i].inside);
        EXPECT_TRUE(checks[i].sameAsRun);
        EXPECT_GE(checks[i].share, 0.9);
    }
}

// The benchmark's kind of polygon: every centre inside, and at least 99% of them (all, as the
// search is built) within 0.9 of GEOS's inscribed circle.
TEST(VisualCentre, BenchmarkPolygonsMeetTheInscribedCircle) {
    const std::vector<CentreCheck> checks = CheckFile(testsupport::BenchLikePolygons(3000));
    ASSERT_EQ(checks.size(), 3000u);
    int below = 0;
    double worst = 1.0;
    for (const CentreCheck& check : checks) {
        ASSERT_TRUE(check.found && check.inside && check.sameAsRun);
        if (check.share < 0.9) ++below;
        worst = std::min(worst, check.share);
    }
    EXPECT_LE(below, 30) << "worst share " << worst;
}

}  // namespace
