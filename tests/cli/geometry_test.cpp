/*
 * Runs the converter on small shapefiles built in a temporary folder and checks the geometry
 * markup it writes. Each test writes its shapes, with a .dbf or .prj of the same stem where
 * attributes or a projection matter, runs the command line, requires the expected exit code, and
 * then looks at the KML or at the messages. Documents are checked in up to three ways: by a
 * validator, by exact text including the CRLF line ends, and by reading them back through GDAL.
 * Where GDAL's ogrinfo is missing, the comparison test is skipped as a whole, while the others
 * leave out just their GDAL part.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <shapefil.h>

#include "tests/support/cli_runner.h"
#include "tests/support/expected_kml.h"
#include "tests/support/files.h"
#include "tests/support/kml_validator.h"
#include "tests/support/ogr_reader.h"
#include "tests/support/prj_texts.h"
#include "tests/support/shapefile_writer.h"

namespace {

using testsupport::CliResult;
using testsupport::Contains;
using testsupport::OgrShape;
using testsupport::ReadFile;
using testsupport::ShapeRecord;
using testsupport::TempDir;

using Ring = std::vector<Point>;

// Shapefile rings: outer rings clockwise, holes counter-clockwise.
Ring Clockwise(double x0, double y0, double x1, double y1) {
    // Up the left edge, along the top, down the right and back. The first corner is repeated at
    // the end, since a shapefile ring must be closed, so a box counts as five vertices; the totals
    // expected below rest on that.
    return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
}
Ring CounterClockwise(double x0, double y0, double x1, double y1) {
    // Along the bottom first, then up: the same five-vertex box walked the other way. Both helpers
    // need x0 < x1 and y0 < y1, or the direction they are named for turns round.
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

// The tolerance scales with the expected area: 100 allows a difference of 1e-7. An expected area
// of 0, as for lines and points, leaves no tolerance and must be met exactly.
void ExpectSameArea(double got, double want) {
    EXPECT_NEAR(got, want, std::fabs(want) * 1e-9) << "area";
}

// One input of the read-back test. The name serves as the file stem and as the trace shown on
// failure, and the type is the shapelib SHPT_ constant with which all the records are written.
struct Fixture {
    std::string name;
    int type;
    std::vector<ShapeRecord> records;
};

// Every fixture drawn as shapes reads back through GDAL as the same polygons, holes, lines,
// vertices and area as GDAL reads from the shapefile itself; outer rings come out
// counter-clockwise and holes clockwise.
TEST(GeometryShapes, DocumentsReadBackLikeTheShapefile) {
    // GDAL's reading of the shapefile is the sole reference here, so without it nothing is left to
    // compare.
    if (!testsupport::OgrInfoAvailable()) GTEST_SKIP() << "ogrinfo (gdal-bin) is not installed";
    const std::vector<Fixture> fixtures = {
        {"two_holes",
         SHPT_POLYGON,
         {{{Clockwise(0, 0, 10, 10), CounterClockwise(1, 1, 3, 3), CounterClockwise(5, 5, 8, 7)}}}},
        // An island in a lake on an island, and a second island beside them.
        {"islands_and_lake",
         SHPT_POLYGON,
         {{{Clockwise(0, 0, 10, 10), CounterClockwise(2, 2, 8, 8), Clockwise(4, 4, 6, 6),
            Clockwise(20, 0, 25, 5)}}}},
        {"hole_first", SHPT_POLYGON, {{{CounterClockwise(2, 2, 4, 4), Clockwise(0, 0, 10, 10)}}}},
        {"wound_the_other_way",
         SHPT_POLYGON,
         {{{CounterClockwise(0, 0, 10, 10), Clockwise(2, 2, 4, 4)}},
          {{CounterClockwise(20, 0, 22, 2)}}}},
        {"three_part_line",
         SHPT_ARC,
         {{{{{0, 0}, {1, 1}}, {{2, 2}, {3, 2}, {4, 3}}, {{5, 5}, {6, 5}, {6, 6}, {7, 8}}}},
          {{{{0, 0}, {1, 0}}}}}},
        {"multipatch",
         SHPT_MULTIPATCH,
         {{{{{0, 0}, {0, 2}, {2, 0}, {4, 2}}, {{0, 0}, {4, 0}, {4, 4}, {0, 4}}},
           {SHPP_TRISTRIP, SHPP_TRIFAN}}}},
        {"multipoint", SHPT_MULTIPOINT, {{{{{1, 1}, {2, 3}, {4, 5}}}}}},
    };
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        // Declared inside the loop, so each fixture has a TempDir of its own that lives for one
        // turn.
        const TempDir dir;
        const std::string shp = dir.File(f.name + ".shp");
        const std::string kml = dir.File(f.name + ".kml");
        testsupport::WriteShapes(shp, f.type, f.records);
        const CliResult r = testsupport::RunCli({"--geometry", "shapes", shp, kml});
        // An ASSERT leaves the whole test, not just this turn of the loop: fixtures after a
        // failing one are not run.
        ASSERT_EQ(r.code, 0) << r.err;
        testsupport::ExpectValidKml(kml);
        const auto want = testsupport::ReadWithOgr(shp);
        const auto got = testsupport::ReadWithOgr(kml);
        ASSERT_TRUE(want && got);
        // The loop below indexes both lists by the same i, so unequal sizes must stop the test
        // before it.
        ASSERT_EQ(got->size(), want->size());
        for (std::size_t i = 0; i < want->size(); ++i) {
            const OgrShape& w = (*want)[i];
            const OgrShape& g = (*got)[i];
            EXPECT_EQ(g.polygons, w.polygons) << "record " << i;
            EXPECT_EQ(g.holes, w.holes) << "record " << i;
            EXPECT_EQ(g.lines, w.lines) << "record " << i;
            EXPECT_EQ(g.points, w.points) << "record " << i;
            EXPECT_EQ(g.vertices, w.vertices) << "record " << i;
            ExpectSameArea(g.area, w.area);
            // There is nothing in the shapefile's reading to compare with, because its rings are
            // wound the opposite way. The document is held to its own count instead: each outer
            // ring and each hole must have the winding KML wants, which for lines and points comes
            // to 0 == 0.
            EXPECT_EQ(g.ringsWoundForKml, g.polygons + g.holes) << "record " << i;
        }
    }
}

// The first record holds five rings, the second a single one-vertex ring, the third no parts at
// all. Just the first can give a placemark, so the counts show both how rings are sorted into
// polygons and what happens to records with nothing to draw.
TEST(GeometryShapes, ReportCountsWhatAssemblyMended) {
    const TempDir dir;
    const std::string shp = dir.File("mended.shp");
    // Two holes assigned, an island in the lake, and a hole outside every outer ring.
    testsupport::WriteShapes(
        shp, SHPT_POLYGON,
        {{{Clockwise(0, 0, 10, 10), CounterClockwise(2, 2, 8, 8), Clockwise(4, 4, 6, 6),
           CounterClockwise(4.5, 4.5, 5, 5), CounterClockwise(20, 20, 21, 21)}},
         {{{{0, 0}}}},
         {}});
    const CliResult r = testsupport::RunCli(
        {"--geometry", "shapes", "--report", "json", shp, dir.File("mended.kml")});
    ASSERT_EQ(r.code, 0) << r.err;
    testsupport::ExpectValidKml(dir.File("mended.kml"));
    // The two skipped records are the one whose only ring is a single vertex and the one without
    // parts.
    EXPECT_TRUE(Contains(r.err, "\"placemarks\":1,\"skipped_records\":2")) << r.err;
    // Outer rings 0..10 and 4..6 and the orphan at 20..21 make three polygons; the boxes 2..8 and
    // 4.5..5 are the two holes. Four of the five rings already follow the shapefile's winding, and
    // the orphan is the one that does not suit its new role. The vertices are 5 rings of 5, or 25.
    // The lone vertex of the second record is the empty part.
    EXPECT_TRUE(Contains(r.err,
                         "\"polygons_assembled\":3,\"holes_assigned\":2,"
                         "\"orphan_holes_made_outer\":1,\"rings_rewound\":1,"
                         "\"meridian_splits\":0,\"empty_parts\":1,"
                         "\"vertices_written\":25"))
        << r.err;

    // Both rings are wound against the shapefile rule. The outer one must still be taken as the
    // outer ring and not as an orphan hole, so the orphan count stays 0 and both rings count as
    // rewound.
    const std::string reversed = dir.File("reversed.shp");
    testsupport::WriteShapes(reversed, SHPT_POLYGON,
                             {{{CounterClockwise(0, 0, 10, 10), Clockwise(2, 2, 4, 4)}}});
    const CliResult text =
        testsupport::RunCli({"--geometry", "both", reversed, dir.File("reversed.kml")});
    ASSERT_EQ(text.code, 0) << text.err;
    testsupport::ExpectValidKml(dir.File("reversed.kml"));
    // Two rings of 5 vertices make 10; the eleventh is the pin that "both" adds to the shape.
    EXPECT_TRUE(Contains(text.err,
                         "1 polygons assembled, 1 holes assigned, 0 orphan holes made "
                         "outer, 2 rings rewound, 0 meridian splits, 0 empty parts "
                         "left out, 11 vertices written"))
        << text.err;
}

// The expected text fixes the order inside the placemark: name, then one MultiGeometry with the
// polygon before the pin. The square is written clockwise from 0,0 and must come out from the same
// corner the other way round, 2,0 before 0,2. The pin stands in the middle, at 1,1, and one
// decimal applies to shape and pin alike.
TEST(GeometryShapes, ShapesAndPinsShareOnePlacemarkInBoth) {
    const TempDir dir;
    const std::string shp = dir.File("square.shp");
    testsupport::WriteShapes(shp, SHPT_POLYGON, {{{Clockwise(0, 0, 2, 2)}}});
    // The table is tied to the shapes by its stem: square.dbf belongs to square.shp.
    testsupport::WriteTable(dir.File("square.dbf"), {{"NAME", 'C', 8, 0}}, {{"Sq"}}, "UTF-8");
    const CliResult r = testsupport::RunCli(
        {"--geometry", "both", "-l", "NAME", "--precision", "1", shp, dir.File("sq.kml")});
    ASSERT_EQ(r.code, 0) << r.err;
    testsupport::ExpectValidKml(dir.File("sq.kml"));
    EXPECT_TRUE(Contains(ReadFile(dir.File("sq.kml")),
                         "<Placemark>\r\n<name>Sq</name>\r\n<MultiGeometry>\r\n<Polygon>\r\n"
                         "<tessellate>1</tessellate>\r\n<outerBoundaryIs>\r\n<LinearRing>\r\n"
                         "<coordinates>0.0,0.0 2.0,0.0 2.0,2.0 0.0,2.0 0.0,0.0</coordinates>\r\n"
                         "</LinearRing>\r\n</outerBoundaryIs>\r\n</Polygon>\r\n<Point>\r\n"
                         "<coordinates>1.0,1.0</coordinates>\r\n</Point>\r\n</MultiGeometry>\r\n"
                         "</Placemark>\r\n"))
        << ReadFile(dir.File("sq.kml"));
}

TEST(GeometryShapes, HeightsFromZOrAField) {
    const TempDir dir;
    const std::string shp = dir.File("road.shp");
    ShapeRecord road{{{{0, 0}, {1, 0}, {1, 1}}}};
    // One height for each of the three vertices, in vertex order.
    road.z = {10, 20, 30.5};
    testsupport::WriteShapes(shp, SHPT_ARCZ, {road});
    testsupport::WriteTable(dir.File("road.dbf"), {{"H", 'N', 6, 1}}, {{"7.5"}}, "UTF-8");

    // Without an altitude option the Z values are left out even though the type has them: the line
    // is tessellated along the ground and its coordinates are pairs.
    const CliResult clamp = testsupport::RunCli({"--geometry", "shapes", shp, dir.File("a.kml")});
    ASSERT_EQ(clamp.code, 0) << clamp.err;
    testsupport::ExpectValidKml(dir.File("a.kml"));
    EXPECT_TRUE(Contains(ReadFile(dir.File("a.kml")),
                         "<LineString>\r\n<tessellate>1</tessellate>\r\n<coordinates>0.000000,"
                         "0.000000 1.000000,0.000000 1.000000,1.000000</coordinates>"));

    // With an altitude mode the markup changes in two places: extrude and altitudeMode stand where
    // tessellate was, and each coordinate gains its Z as a third number.
    const CliResult absolute = testsupport::RunCli(
        {"--geometry", "shapes", "--altitude", "absolute", "--extrude", shp, dir.File("b.kml")});
    ASSERT_EQ(absolute.code, 0) << absolute.err;
    testsupport::ExpectValidKml(dir.File("b.kml"));
    EXPECT_TRUE(Contains(ReadFile(dir.File("b.kml")),
                         "<LineString>\r\n<extrude>1</extrude>\r\n<altitudeMode>absolute"
                         "</altitudeMode>\r\n<coordinates>0.000000,0.000000,10.000000 1.000000,"
                         "0.000000,20.000000 1.000000,1.000000,30.500000</coordinates>"));
    if (testsupport::OgrInfoAvailable()) {
        const auto shapes = testsupport::ReadWithOgr(dir.File("b.kml"));
        ASSERT_TRUE(shapes && shapes->size() == 1);
        // 10 + 20 + 30.5. These values are exact in binary, so the sum can be compared without a
        // wider tolerance.
        EXPECT_DOUBLE_EQ(shapes->front().zSum, 60.5);
    }

    // A height field needs no --altitude beside it: the mode becomes relativeToGround. The
    // record's 7.5 goes to its vertices in place of their own Z, so the first reads 7.5 and not
    // 10.
    const CliResult field =
        testsupport::RunCli({"--geometry", "shapes", "--height", "H", shp, dir.File("c.kml")});
    ASSERT_EQ(field.code, 0) << field.err;
    testsupport::ExpectValidKml(dir.File("c.kml"));
    EXPECT_TRUE(Contains(ReadFile(dir.File("c.kml")),
                         "<altitudeMode>relativeToGround</altitudeMode>\r\n<coordinates>0.000000,"
                         "0.000000,7.500000 1.000000,0.000000,7.500000"));
    // A flat type written with heights stands at 0.
    testsupport::WriteShapes(dir.File("flat.shp"), SHPT_POINT, {{{{{3, 4}}}}});
    const CliResult flat = testsupport::RunCli({"--geometry", "shapes", "--altitude", "relative",
                                                dir.File("flat.shp"), dir.File("d.kml")});
    ASSERT_EQ(flat.code, 0) << flat.err;
    testsupport::ExpectValidKml(dir.File("d.kml"));
    EXPECT_TRUE(Contains(ReadFile(dir.File("d.kml")),
                         "<Point>\r\n<altitudeMode>relativeToGround</altitudeMode>\r\n"
                         "<coordinates>3.000000,4.000000,0.000000</coordinates>"));
}

// A square from 179 E to 179 W is two degrees wide, not 358: it is cut at the meridian into a
// polygon on each side, and so is a line across it.
TEST(GeometryShapes, ShapesAcrossTheMeridianAreCut) {
    const TempDir dir;
    const std::string shp = dir.File("dateline.shp");
    // Read as plain numbers this ring runs clockwise, like an outer ring. With -179 taken as 181,
    // its true place beside 179, it runs counter-clockwise, so the winding has to be judged after
    // the longitudes are brought together.
    testsupport::WriteShapes(shp, SHPT_POLYGON,
                             {{{{{179, -10}, {-179, -10}, {-179, 10}, {179, 10}, {179, -10}}}}});
    const CliResult r = testsupport::RunCli({"--geometry", "shapes", shp, dir.File("a.kml")});
    ASSERT_EQ(r.code, 0) << r.err;
    testsupport::ExpectValidKml(dir.File("a.kml"));
    // The ring crosses the meridian twice, once on its bottom edge and once on its top edge.
    EXPECT_TRUE(Contains(r.err, "2 meridian splits")) << r.err;
    if (testsupport::OgrInfoAvailable()) {
        const auto shapes = testsupport::ReadWithOgr(dir.File("a.kml"));
        ASSERT_TRUE(shapes && shapes->size() == 1);
        const OgrShape& s = shapes->front();
        EXPECT_EQ(s.polygons, 2);
        // Each side is 1 degree wide and 20 high, so 20 + 20 = 40. Left uncut, the square would
        // measure 358 x 20 = 7160.
        ExpectSameArea(s.area, 40.0);
        EXPECT_EQ(s.ringsWoundForKml, 2);
        // The pieces may touch the meridian but not pass it: a vertex left at 181 would fail here.
        EXPECT_GE(s.xmin, -180.0);
        EXPECT_LE(s.xmax, 180.0);
    }

    const std::string line = dir.File("route.shp");
    testsupport::WriteShapes(line, SHPT_ARC, {{{{{178, 0}, {-178, 2}, {-170, 2}}}}});
    const CliResult l = testsupport::RunCli({"--geometry", "shapes", line, dir.File("b.kml")});
    ASSERT_EQ(l.code, 0) << l.err;
    testsupport::ExpectValidKml(dir.File("b.kml"));
    // From 178 to -178, that is 182, the first segment climbs from 0 to 2. 180 lies halfway, so
    // the cut falls at latitude 1.
    EXPECT_TRUE(Contains(ReadFile(dir.File("b.kml")),
                         "<coordinates>178.000000,0.000000 180.000000,1.000000</coordinates>"));
    // The cut point is written a second time with its sign turned, so the second piece starts
    // where the first ended.
    EXPECT_TRUE(Contains(ReadFile(dir.File("b.kml")),
                         "<coordinates>-180.000000,1.000000 -178.000000,2.000000 -170.000000,"
                         "2.000000</coordinates>"));
}

constexpr std::string_view kUtm52North = testsupport::kUtm52NorthPrj;

TEST(GeometryShapes, EveryVertexIsReprojected) {
    const TempDir dir;
    const std::string shp = dir.File("parcel.shp");
    // An easting of 500000 is the central meridian of a UTM zone, 129 E for zone 52, so the left
    // edge of the parcel has a longitude known in advance.
    testsupport::WriteShapes(shp, SHPT_POLYGON,
                             {{{Clockwise(500000, 4000000, 501000, 4001000),
                                CounterClockwise(500200, 4000200, 500400, 4000400)}}});
    testsupport::WriteFile(dir.File("parcel.prj"), kUtm52North);
    const CliResult r =
        testsupport::RunCli({"--geometry", "shapes", "--to-wgs84", shp, dir.File("a.kml")});
    ASSERT_EQ(r.code, 0) << r.err;
    testsupport::ExpectValidKml(dir.File("a.kml"));
    const std::string doc = ReadFile(dir.File("a.kml"));
    // The central meridian keeps its longitude exactly.
    EXPECT_TRUE(Contains(doc, "<coordinates>129.000000,36.")) << doc;
    if (testsupport::OgrInfoAvailable()) {
        const auto shapes = testsupport::ReadWithOgr(dir.File("a.kml"));
        ASSERT_TRUE(shapes && shapes->size() == 1);
        const OgrShape& s = shapes->front();
        EXPECT_EQ(s.polygons, 1);
        EXPECT_EQ(s.holes, 1);
        EXPECT_EQ(s.vertices, 10);
        EXPECT_EQ(s.ringsWoundForKml, 2);
        EXPECT_GE(s.xmin, 129.0);
        // At 36 N a kilometre is about 0.011 degrees of longitude, so the parcel's 1000 m stay
        // well within 0.02. Eastings passed through in metres would be far outside.
        EXPECT_LT(s.xmax, 129.02);
    }
}

TEST(GeometryShapes, PrecisionAppliesToPinsToo) {
    const TempDir dir;
    testsupport::WritePoints(dir.File("p.shp"), {{1.23456789, -2.5}});
    // The digits cover rounding up (1.23456 to 1.235), padding with zeros (-2.500), and no
    // decimals at all, where the point goes too and the tie -2.5 becomes -2, the even neighbour.
    for (const auto& [digits, coordinates] :
         {std::pair{"3", "1.235,-2.500"}, std::pair{"0", "1,-2"},
          std::pair{"6", "1.234568,-2.500000"}}) {
        SCOPED_TRACE(digits);
        const CliResult r =
            testsupport::RunCli({"--precision", digits, dir.File("p.shp"), dir.File("p.kml")});
        ASSERT_EQ(r.code, 0) << r.err;
        testsupport::ExpectValidKml(dir.File("p.kml"));
        EXPECT_TRUE(Contains(
            ReadFile(dir.File("p.kml")),
            "<Point>\r\n<coordinates>" + std::string(coordinates) + "</coordinates>\r\n</Point>"))
            << ReadFile(dir.File("p.kml"));
    }
}

TEST(GeometryShapes, BadValuesAreUsageErrors) {
    const TempDir dir;
    testsupport::WritePoints(dir.File("p.shp"), {{1, 2}});
    testsupport::WriteTable(dir.File("p.dbf"), {{"NAME", 'C', 8, 0}}, {{"x"}}, "UTF-8");
    // The table exists so that the two --height cases fail for different reasons: NAME is there
    // but holds text, while NOPE is no field at all.
    const std::vector<std::vector<std::string>> cases = {
        {"--geometry", "lines"}, {"--altitude", "high"}, {"--precision", "16"},
        {"--precision", "-1"},   {"--height", "NAME"},   {"--height", "NOPE"},
    };
    // Taken by copy, because the two paths are appended to the arguments.
    for (std::vector<std::string> args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        args.push_back(dir.File("p.shp"));
        args.push_back(dir.File("p.kml"));
        const CliResult r = testsupport::RunCli(args);
        // Usage errors exit with 2, apart from the 1 of a run that fails on its inputs or output.
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
    }
}

}  // namespace
