#include <gtest/gtest.h>
#include <shapefil.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "layers/geometry_util.h"
#include "layers/shape_feature.h"

namespace {

// A feature over a record built in memory with shapelib's own constructor.
std::unique_ptr<CShapeFeature> MakeFeature(int kind, const std::vector<std::vector<Point>>& parts) {
    std::vector<double> xs;
    std::vector<double> ys;
    std::vector<int> starts;
    for (const auto& part : parts) {
        starts.push_back(static_cast<int>(xs.size()));
        for (const Point& p : part) {
            xs.push_back(p.x);
            ys.push_back(p.y);
        }
    }
    const int type = kind == FK_POINT ? SHPT_POINT : kind == FK_LINE ? SHPT_ARC : SHPT_POLYGON;
    SHPObject* object =
        parts.empty()
            ? SHPCreateObject(SHPT_NULL, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                              nullptr)
            : SHPCreateObject(type, 0, kind == FK_POINT ? 0 : static_cast<int>(starts.size()),
                              kind == FK_POINT ? nullptr : starts.data(), nullptr,
                              static_cast<int>(xs.size()), xs.data(), ys.data(), nullptr, nullptr);
    return std::make_unique<CShapeFeature>(0, kind, layers::ShpObjectPtr(object));
}

const std::vector<Point> kSquareClockwise = {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}};
const std::vector<Point> kSquareCounter = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};

struct LabelCase {
    const char* what;
    int kind;
    std::vector<std::vector<Point>> parts;
    bool defined;
    Point expected;
};

// Named in test output by its description; the default byte dump would also read the
// struct's uninitialised padding.
void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.what; }

class LabelPointTest : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelPointTest, GivesTheExpectedPosition) {
    const LabelCase& c = GetParam();
    const auto feature = MakeFeature(c.kind, c.parts);
    Point p{-999, -999};
    ASSERT_EQ(feature->GetLabelPoint(p), c.defined);
    if (c.defined) {
        EXPECT_NEAR(p.x, c.expected.x, 1e-9);
        EXPECT_NEAR(p.y, c.expected.y, 1e-9);
    } else {
        EXPECT_EQ(p.x, -999);  // untouched
    }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, LabelPointTest,
    ::testing::Values(
        LabelCase{"clockwise square", FK_POLYGON, {kSquareClockwise}, true, {5, 5}},
        LabelCase{"counter-clockwise square", FK_POLYGON, {kSquareCounter}, true, {5, 5}},
        LabelCase{"open line closes into a triangle",
                  FK_LINE,
                  {{{0, 0}, {10, 0}, {10, 10}}},
                  true,
                  {20.0 / 3, 10.0 / 3}},
        LabelCase{"point is its vertex", FK_POINT, {{{3, 4}}}, true, {3, 4}},
        // A 10x10 square with a counter-clockwise 2x2 hole at its left edge: area 96.
        LabelCase{"polygon with a hole",
                  FK_POLYGON,
                  {kSquareClockwise, {{0, 4}, {2, 4}, {2, 6}, {0, 6}, {0, 4}}},
                  true,
                  {(500.0 - 4.0 * 1.0) / 96.0, 5.0}},
        // Two disjoint squares of different sizes: the centroid weighs them by area.
        LabelCase{"two-ring polygon",
                  FK_POLYGON,
                  {kSquareClockwise, {{20, 0}, {20, 2}, {22, 2}, {22, 0}, {20, 0}}},
                  true,
                  {(100.0 * 5 + 4.0 * 21) / 104.0, (100.0 * 5 + 4.0 * 1) / 104.0}},
        // Two line parts: each part's centroid, averaged with equal weight.
        LabelCase{"two-part line",
                  FK_LINE,
                  {{{0, 0}, {10, 0}, {10, 10}}, {{100, 100}, {104, 100}}},
                  true,
                  {(20.0 / 3 + 102.0) / 2, (10.0 / 3 + 100.0) / 2}},
        LabelCase{"straight line uses its vertex mean", FK_LINE, {{{0, 0}, {4, 2}}}, true, {2, 1}},
        LabelCase{"degenerate ring uses its vertex mean",
                  FK_POLYGON,
                  {{{1, 1}, {2, 2}, {3, 3}, {1, 1}}},
                  true,
                  {7.0 / 4, 7.0 / 4}},
        // Closed, the line is a figure eight whose lobes wind opposite ways: the signed areas
        // nearly cancel and the centroid formula gives (-30, 10.2), far outside the line.
        LabelCase{"line winding both ways uses its vertex mean",
                  FK_LINE,
                  {{{0, 0}, {10, 10}, {10, 0}, {0, 11}}},
                  true,
                  {5, 5.25}},
        // The same shape as a bow-tie ring (closing vertex repeated, so counted twice).
        LabelCase{"bow-tie polygon uses its vertex mean",
                  FK_POLYGON,
                  {{{0, 0}, {10, 10}, {10, 0}, {0, 11}, {0, 0}}},
                  true,
                  {4, 4.2}},
        // Only the part that winds both ways falls back; the other keeps its centroid.
        LabelCase{"two-part line with one bad part",
                  FK_LINE,
                  {{{0, 0}, {10, 10}, {10, 0}, {0, 11}}, {{0, 0}, {3, 0}, {3, 3}}},
                  true,
                  {(5 + 2) / 2.0, (5.25 + 1) / 2.0}},
        // Two squares in UTM metres, 1 km apart: every ring sums about the record's first
        // vertex, so their moments still add up.
        LabelCase{
            "two-ring polygon at UTM coordinates",
            FK_POLYGON,
            {{{278868, 5207202},
              {278868, 5207212},
              {278878, 5207212},
              {278878, 5207202},
              {278868, 5207202}},
             {{279868, 5207202},
              {279868, 5207204},
              {279870, 5207204},
              {279870, 5207202},
              {279868, 5207202}}},
            true,
            {(100.0 * 278873 + 4.0 * 279869) / 104.0, (100.0 * 5207207 + 4.0 * 5207203) / 104.0}},
        LabelCase{"null record has none", FK_POINT, {}, false, {}},
        LabelCase{"null polygon has none", FK_POLYGON, {}, false, {}},
        LabelCase{"non-finite point has none", FK_POINT, {{{kNaN, 1}}}, false, {}}),
    [](const ::testing::TestParamInfo<LabelCase>& param) {
        std::string name = param.param.what;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

// Triangles of about 20 m at census-block coordinates (degrees). A triangle's centroid is the
// mean of its corners, computed here in long double as the independent answer; the shoelace
// on absolute coordinates misses it by up to tens of metres.
TEST(CGeometryUtil, SmallTrianglesFarFromTheOriginKeepTheirDigits) {
    uint64_t state = 12345;
    const auto next = [&state] {  // a fixed LCG, offsets in [-1, 1)
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1.0p-52 - 1.0;
    };
    int checked = 0;
    for (int i = 0; i < 500; ++i) {
        const double x0 = -122.36 + 0.01 * next();
        const double y0 = 37.81 + 0.01 * next();
        std::vector<Point> ring = {{x0, y0}};
        for (int k = 0; k < 2; ++k) ring.push_back({x0 + 0.0002 * next(), y0 + 0.0002 * next()});
        long double area2 = 0;  // cross product of the edges from corner 0, for orientation only
        area2 =
            (static_cast<long double>(ring[1].x) - x0) *
                (static_cast<long double>(ring[2].y) - y0) -
            (static_cast<long double>(ring[2].x) - x0) * (static_cast<long double>(ring[1].y) - y0);
        if (std::fabs(static_cast<double>(area2)) < 1e-10) continue;  // too flat to mean much
        if (area2 > 0) std::swap(ring[1], ring[2]);                   // clockwise, as stored
        ring.push_back(ring[0]);
        const long double cx = (static_cast<long double>(ring[0].x) + ring[1].x + ring[2].x) / 3.0L;
        const long double cy = (static_cast<long double>(ring[0].y) + ring[1].y + ring[2].y) / 3.0L;
        Point p;
        ASSERT_TRUE(MakeFeature(FK_POLYGON, {ring})->GetLabelPoint(p));
        SCOPED_TRACE(i);
        // 1e-11 degrees is about a micrometre.
        EXPECT_NEAR(p.x, static_cast<double>(cx), 1e-11);
        EXPECT_NEAR(p.y, static_cast<double>(cy), 1e-11);
        ++checked;
    }
    EXPECT_GT(checked, 450);
}

// A nearly straight road of three vertices, 545 m long, in UTM metres. Closed, it is a sliver
// of about 1.4e-5 m²; on absolute coordinates the shoelace terms are 1e12 and the pin landed
// hundreds of kilometres away.
TEST(CGeometryUtil, NearlyStraightLineInUtmMetresStaysOnItsLine) {
    const Point a{278868.0, 5207202.0};
    const std::vector<Point> line = {a, {a.x + 272.5, a.y + 0.05}, {a.x + 545.0, a.y + 0.1000001}};
    const long double cx = (static_cast<long double>(line[0].x) + line[1].x + line[2].x) / 3.0L;
    const long double cy = (static_cast<long double>(line[0].y) + line[1].y + line[2].y) / 3.0L;
    Point p;
    ASSERT_TRUE(MakeFeature(FK_LINE, {line})->GetLabelPoint(p));
    EXPECT_NEAR(p.x, static_cast<double>(cx), 1e-6);
    EXPECT_NEAR(p.y, static_cast<double>(cy), 1e-6);
    // The offsets as stored (subtracting nearby doubles is exact), crossed in long double.
    const long double dx1 = line[1].x - a.x;
    const long double dy1 = line[1].y - a.y;
    const long double dx2 = line[2].x - a.x;
    const long double dy2 = line[2].y - a.y;
    EXPECT_NEAR(CGeometryUtil::Instance().RingArea(*MakeFeature(FK_LINE, {line})),
                static_cast<double>((dx1 * dy2 - dx2 * dy1) / 2), 1e-12);
}

// Unit squares 1e11 apart: summed about one origin, the far square's terms are 1e22 and its
// area of 1 is lost, which put the pin at 6.7e10, inside neither square. Each ring on its own
// origin gives the exact centroid, whichever ring comes first, and a far hole still subtracts.
TEST(CGeometryUtil, RingsFarApartKeepTheirAreas) {
    const double far = 1e11;
    const std::vector<Point> near = {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}};
    const std::vector<Point> farSquare = {
        {far, far}, {far, far + 1}, {far + 1, far + 1}, {far + 1, far}, {far, far}};
    const std::vector<Point> farBig = {
        {far, far}, {far, far + 4}, {far + 4, far + 4}, {far + 4, far}, {far, far}};
    // Counter-clockwise: a hole, 1x1 at the big square's corner (far+3, far+3).
    const std::vector<Point> farHole = {{far + 3, far + 3},
                                        {far + 4, far + 3},
                                        {far + 4, far + 4},
                                        {far + 3, far + 4},
                                        {far + 3, far + 3}};
    const struct {
        const char* what;
        int kind;
        std::vector<std::vector<Point>> parts;
        Point expected;
    } cases[] = {
        {"near ring first", FK_POLYGON, {near, farSquare}, {far / 2 + 0.5, far / 2 + 0.5}},
        {"far ring first", FK_POLYGON, {farSquare, near}, {far / 2 + 0.5, far / 2 + 0.5}},
        // Areas 1 at 0.5 and 15 at far + (16 * 2 - 3.5) / 15.
        {"far ring with a hole",
         FK_POLYGON,
         {near, farBig, farHole},
         {(0.5 + 15 * far + 16 * 2 - 3.5) / 16, (0.5 + 15 * far + 16 * 2 - 3.5) / 16}},
        {"line parts far apart",
         FK_LINE,
         {{{0, 0}, {3, 0}, {3, 3}}, {{far, far}, {far + 3, far}, {far + 3, far + 3}}},
         {(2 + far + 2) / 2, (1 + far + 1) / 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Point p;
        ASSERT_TRUE(MakeFeature(c.kind, c.parts)->GetLabelPoint(p));
        EXPECT_DOUBLE_EQ(p.x, c.expected.x);
        EXPECT_DOUBLE_EQ(p.y, c.expected.y);
    }
}

TEST(CGeometryUtil, RingAreaKeepsTheOrientationSign) {
    const CGeometryUtil& geometry = CGeometryUtil::Instance();
    EXPECT_DOUBLE_EQ(geometry.RingArea(*MakeFeature(FK_POLYGON, {kSquareClockwise})), -100.0);
    EXPECT_DOUBLE_EQ(geometry.RingArea(*MakeFeature(FK_POLYGON, {kSquareCounter})), 100.0);
}

TEST(CGeometryUtil, ProjectOnSegmentAcceptsEndsAndRejectsBeyond) {
    const CGeometryUtil& geometry = CGeometryUtil::Instance();
    double distance = -1;
    Point foot{-1, -1};
    EXPECT_TRUE(geometry.ProjectOnSegment({0, 0}, {10, 0}, {5, 3}, distance, foot));
    EXPECT_DOUBLE_EQ(foot.x, 5);
    EXPECT_DOUBLE_EQ(foot.y, 0);
    EXPECT_DOUBLE_EQ(distance, 3);
    EXPECT_TRUE(geometry.ProjectOnSegment({0, 0}, {10, 0}, {0, 3}, distance, foot));   // t == 0
    EXPECT_TRUE(geometry.ProjectOnSegment({0, 0}, {10, 0}, {10, 3}, distance, foot));  // t == 1
    foot = {-1, -1};
    EXPECT_FALSE(geometry.ProjectOnSegment({0, 0}, {10, 0}, {11, 0}, distance, foot));
    EXPECT_FALSE(geometry.ProjectOnSegment({2, 2}, {2, 2}, {2, 2}, distance, foot));
    EXPECT_EQ(foot.x, -1);
}

TEST(CFeature, HitVertexUsesAnInclusiveSquareBox) {
    const auto line = MakeFeature(FK_LINE, {{{0, 0}, {10, 0}}});
    Point hit{-1, -1};
    EXPECT_TRUE(line->HitVertex({11, 1}, hit, 1.0));
    EXPECT_DOUBLE_EQ(hit.x, 10);
    hit = {-1, -1};
    EXPECT_FALSE(line->HitVertex({11.001, 0}, hit, 1.0));
    EXPECT_EQ(hit.x, -1);
}

TEST(CFeature, HitSegmentNeedsStrictlyLessThanTolerance) {
    const auto line = MakeFeature(FK_LINE, {{{0, 0}, {10, 0}}});
    Point foot;
    EXPECT_TRUE(line->HitSegment({5, 0.5}, foot, 1.0));
    EXPECT_DOUBLE_EQ(foot.x, 5);
    EXPECT_FALSE(line->HitSegment({5, 1.0}, foot, 1.0));
    // Beyond both ends: no foot on any segment, even close to a vertex.
    EXPECT_FALSE(line->HitSegment({10.5, 0}, foot, 1.0));
    EXPECT_FALSE(MakeFeature(FK_POINT, {{{5, 0}}})->HitSegment({5, 0}, foot, 1.0));
}

TEST(CFeature, HitSegmentSkipsRepeatedVerticesAndTheClosingEdge) {
    const auto line = MakeFeature(FK_LINE, {{{0, 0}, {0, 0}, {10, 0}, {10, 10}}});
    Point foot;
    EXPECT_TRUE(line->HitSegment({5, 0.1}, foot, 1.0));
    // The edge from (10,10) back to (0,0) is not a segment of the line.
    EXPECT_FALSE(line->HitSegment({5, 5}, foot, 1.0));
}

TEST(CShapeFeature, SinglePartVertexCountIgnoresPartStarts) {
    const auto feature = MakeFeature(FK_POLYGON, {kSquareClockwise});
    EXPECT_EQ(feature->GetPartCount(), 1);
    EXPECT_EQ(feature->GetPartVertexCount(0), 5);
    const auto two = MakeFeature(FK_LINE, {{{0, 0}, {1, 1}, {2, 2}}, {{5, 5}, {6, 6}}});
    EXPECT_EQ(two->GetPartVertexCount(0), 3);
    EXPECT_EQ(two->GetPartVertexCount(1), 2);
    Point p;
    two->GetPartVertex(1, 1, p);
    EXPECT_DOUBLE_EQ(p.x, 6);
    EXPECT_FALSE(two->IsHole(0));
}

// A feature keeps a copy of the record's geometry, inline for a lone flat point and in a block
// of its own otherwise; either way it answers as the record does.
TEST(CShapeFeature, CopyAnswersAsTheRecordDoes) {
    double x[] = {126.5, 127.0, 127.5};
    double y[] = {37.5, 36.0, 35.5};
    double z[] = {10.0, 20.0, 30.0};
    int starts[] = {0, 2};
    int types[] = {SHPP_OUTERRING, SHPP_INNERRING};
    struct Case {
        const char* what;
        SHPObject* record;
        int kind;
    };
    SHPObject* lying = SHPCreateSimpleObject(SHPT_POINT, 1, x, y, nullptr);
    lying->dfXMax = 200.0;  // stored bounds that are not the point's own
    const Case cases[] = {
        {"point", SHPCreateSimpleObject(SHPT_POINT, 1, x, y, nullptr), FK_POINT},
        {"point with other bounds", lying, FK_POINT},
        {"point with a height", SHPCreateSimpleObject(SHPT_POINTZ, 1, x, y, z), FK_POINT},
        {"null record",
         SHPCreateObject(SHPT_NULL, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
         FK_POINT},
        {"two rings with heights",
         SHPCreateObject(SHPT_POLYGONZ, 0, 2, starts, types, 3, x, y, z, nullptr), FK_POLYGON},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const layers::ShpObjectPtr record(c.record);
        const auto copy = CShapeFeature::Copy(7, c.kind, *record);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->GetNumber(), 7);
        Bounds b;
        copy->GetBounds(b);
        EXPECT_EQ(b.xmin, record->dfXMin);
        EXPECT_EQ(b.ymin, record->dfYMin);
        EXPECT_EQ(b.xmax, record->dfXMax);
        EXPECT_EQ(b.ymax, record->dfYMax);
        ASSERT_EQ(copy->GetVertexCount(), record->nVertices);
        ASSERT_EQ(copy->GetPartCount(), record->nParts);
        const bool hasZ = record->nSHPType == SHPT_POINTZ || record->nSHPType == SHPT_POLYGONZ;
        for (int p = 0; p < std::max(record->nParts, 1) && record->nVertices > 0; ++p) {
            const int start = record->nParts == 0 ? 0 : record->panPartStart[p];
            if (record->nParts > 0) {
                EXPECT_EQ(copy->IsHole(p), record->panPartType[p] == SHPP_INNERRING);
            }
            for (int i = 0; i < copy->GetPartVertexCount(p); ++i) {
                Point v;
                copy->GetPartVertex(p, i, v);
                EXPECT_EQ(v.x, record->padfX[start + i]);
                EXPECT_EQ(v.y, record->padfY[start + i]);
                EXPECT_EQ(copy->GetPartVertexZ(p, i), hasZ ? record->padfZ[start + i] : 0.0);
            }
        }
    }
}

}  // namespace
