/*
 * Checks how lines and polygons that cross the 180 degree meridian are cut into pieces. The tests
 * pass closed rings or open lines to the split functions, then look at the pieces and at the
 * number of crossings added to GeometryCounts. OnOneSide tells whether a piece stays within one
 * hemisphere, and SignedArea shows that winding and total area survive the cut.
 */
#include "export/geometry/record_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using exporter::GeometryCounts;
using exporter::Path;
using exporter::PolygonPaths;

// The shoelace sum, positive for a counter-clockwise ring. The ring must repeat its first vertex
// at the end, as no closing edge is added here.
double SignedArea(const Path& ring) {
    double twice = 0.0;
    for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
        twice += ring[i].x * ring[i + 1].y - ring[i + 1].x * ring[i].y;
    }
    return twice / 2.0;
}

bool OnOneSide(const Path& path) {
    double xmin = path.front().x;
    double xmax = path.front().x;
    for (const auto& v : path) {
        xmin = std::min(xmin, v.x);
        xmax = std::max(xmax, v.x);
    }
    // Both ends of the range are allowed, since a cut piece lies on 180 or -180. The width test
    // catches an uncut edge: 170 to -170 spans 340.
    return xmin >= -180.0 && xmax <= 180.0 && xmax - xmin <= 180.0;
}

TEST(MeridianSplit, LineCrossingTwiceGivesThreePieces) {
    GeometryCounts counts;
    const auto pieces =
        exporter::SplitLineAtMeridian({{170, 0, 1}, {-170, 10, 3}, {170, 20, 5}}, counts);
    // Each crossing is halfway along its edge, so y = (0 + 10) / 2 = 5 and z = (1 + 3) / 2 = 2.
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(counts.meridianSplits, 2);
    EXPECT_EQ(pieces[0].back().x, 180.0);
    EXPECT_DOUBLE_EQ(pieces[0].back().y, 5.0);
    EXPECT_DOUBLE_EQ(pieces[0].back().z, 2.0);
    EXPECT_EQ(pieces[1].front().x, -180.0);
    EXPECT_EQ(pieces[1].back().x, -180.0);
    EXPECT_EQ(pieces[2].front().x, 180.0);
    for (const Path& piece : pieces) EXPECT_TRUE(OnOneSide(piece));
}

TEST(MeridianSplit, PolygonAndItsHoleAreCutOnBothSides) {
    // Counter-clockwise outer ring and clockwise hole, as the writer keeps them.
    const PolygonPaths polygon{
        {{170, -10, 0}, {-170, -10, 0}, {-170, 10, 0}, {170, 10, 0}, {170, -10, 0}},
        {{{178, -2, 0}, {178, 2, 0}, {-178, 2, 0}, {-178, -2, 0}, {178, -2, 0}}}};
    GeometryCounts counts;
    const auto pieces = exporter::SplitPolygonAtMeridian(polygon, counts);
    ASSERT_EQ(pieces.size(), 2u);
    // Two crossings come from the outer ring and two from the hole.
    EXPECT_EQ(counts.meridianSplits, 4);
    double area = 0.0;
    for (const PolygonPaths& piece : pieces) {
        EXPECT_TRUE(OnOneSide(piece.outer));
        EXPECT_GT(SignedArea(piece.outer), 0.0);
        ASSERT_EQ(piece.holes.size(), 1u);
        EXPECT_LT(SignedArea(piece.holes[0]), 0.0);
        // A hole's area is negative, so adding it subtracts: each half gives 200 - 8 = 192.
        area += SignedArea(piece.outer) + SignedArea(piece.holes[0]);
    }
    EXPECT_DOUBLE_EQ(area, 20.0 * 20.0 - 4.0 * 4.0);
}

TEST(MeridianSplit, RingAroundAPoleIsLeftAsItIs) {
    // The steps in longitude are 120, 120, 100 and 20, a full 360, with a single crossing. One
    // crossing cannot be paired into closed pieces.
    const PolygonPaths polygon{
        {{-170, 80, 0}, {-50, 80, 0}, {70, 80, 0}, {170, 80, 0}, {-170, 80, 0}}, {}};
    GeometryCounts counts;
    const auto pieces = exporter::SplitPolygonAtMeridian(polygon, counts);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].outer.size(), polygon.outer.size());
    EXPECT_EQ(counts.meridianSplits, 0);
}

}  // namespace
