/*
 * Runs the exporter end to end on shapefiles written on the spot and compares the KML it leaves
 * with text worked out beforehand. Each test writes a .shp and a .dbf with the same base name into
 * its own temporary directory, then calls Convert, which exports the pair and reads the document
 * back. Rows belong to shapes by position, so record n takes its name from row n.
 * KmlDocumentAround supplies what surrounds the placemarks, which leaves each test to spell out
 * names, coordinates and line ends. A change in rounding, escaping, trimming or centroid
 * arithmetic therefore shows up as a text mismatch.
 */
#include <gtest/gtest.h>
#include <shapefil.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_run.h"
#include "tests/support/expected_kml.h"
#include "tests/support/kml_validator.h"
#include "tests/support/shapefile_writer.h"

// Whole documents compared byte for byte, so that work on the speed of reading, formatting and
// writing cannot change a single byte of what the converter produces.
namespace {

using testsupport::FieldSpec;
using testsupport::ShapeRecord;

// Returns the whole document as text, so that callers compare the file and not the report.
// Position 0 is the NAME column of kFields, and named decides whether it is written as the
// placemark's name. A caller that leaves out placement gets centroids.
std::string Convert(const std::string& shapePath, const std::string& kmlPath, bool named,
                    exporter::LabelPlacement placement = exporter::LabelPlacement::Centroid) {
    exporter::ExportRequest request;
    request.labelPlacement = placement;
    request.shapePath = shapePath;
    request.kmlPath = kmlPath;
    request.fieldPosition = 0;
    request.useLabel = named;
    const exporter::ExportReport report = exporter::RunExport(request);
    // A non-fatal check, because gtest's ASSERT macros need a function that returns void. After a
    // failed export the read below still runs, and the caller's comparison reports as well.
    EXPECT_EQ(report.outcome, exporter::ExportOutcome::Completed);
    return testsupport::ReadFile(kmlPath);
}

using testsupport::KmlDocumentAround;

// The widths fix the file layout too: a dBASE row is one deletion-flag byte plus its fields, 1 +
// 40 + 10 = 51 bytes, and the header takes 32 + 2 * 32 + 1 = 97. TruncatedTableKeepsTheWholeRows
// cuts its table by these figures, so a changed width or an added field has to be carried over
// there.
const std::vector<FieldSpec> kFields = {{"NAME", 'C', 40, 0}, {"POP", 'N', 10, 0}};

TEST(GoldenOutput, NamedPointsInUtf8) {
    testsupport::TempDir dir;
    // The fifth record has no vertex and leaves no placemark; its row is still there.
    testsupport::WriteShapes(dir.File("cities.shp"), SHPT_POINT,
                             {{{{{126.978, 37.5665}}}},
                              {{{{-0.5, -33.25}}}},
                              {{{{1234567.5, 0.0}}}},
                              {{{{0.0, -0.0000004}}}},
                              {},
                              {{{{129.0756, 35.1796}}}},
                              {{{{-179.9999995, 89.1234564}}}}});
    // Seven rows for seven records, the empty one included. The row "null" has to be passed over
    // together with its shape: if rows were counted by placemarks written, the sixth point would
    // be named null and not a&&b.
    testsupport::WriteTable(dir.File("cities.dbf"), kFields,
                            {{"Seoul & Co", "9736027"},
                             {"<Tag> \"q\" 'a'", "-12"},
                             {"\xEC\x84\x9C\xEC\x9A\xB8", "0"},
                             {"   ", ""},
                             {"null", "1"},
                             {"a&&b", "3"},
                             {"  padded  ", "42"}},
                            "UTF-8");
    // Ampersands and angle brackets become entities while quotes stay as they are, and the blanks
    // around a name are trimmed. A name of blanks alone still gives an empty name element. The
    // coordinates pin the rounding to six decimals: -0.0000004 keeps its sign as -0.000000,
    // -179.9999995 becomes -180.000000, and 1234567.5 is written in full although it lies outside
    // the range of longitudes.
    const std::string expected = KmlDocumentAround(
        "<Placemark>\r\n<name>Seoul &amp; Co</name>\r\n<Point>\r\n"
        "<coordinates>126.978000,37.566500</coordinates>\r\n</Point>\r\n</Placemark>\r\n"
        "<Placemark>\r\n<name>&lt;Tag&gt; \"q\" 'a'</name>\r\n<Point>\r\n"
        "<coordinates>-0.500000,-33.250000</coordinates>\r\n</Point>\r\n</Placemark>\r\n"
        "<Placemark>\r\n<name>\xEC\x84\x9C\xEC\x9A\xB8</name>\r\n<Point>\r\n"
        "<coordinates>1234567.500000,0.000000</coordinates>\r\n</Point>\r\n</Placemark>\r\n"
        "<Placemark>\r\n<name></name>\r\n<Point>\r\n"
        "<coordinates>0.000000,-0.000000</coordinates>\r\n</Point>\r\n</Placemark>\r\n"
        "<Placemark>\r\n<name>a&amp;&amp;b</name>\r\n<Point>\r\n"
        "<coordinates>129.075600,35.179600</coordinates>\r\n</Point>\r\n</Placemark>\r\n"
        "<Placemark>\r\n<name>padded</name>\r\n<Point>\r\n"
        "<coordinates>-180.000000,89.123456</coordinates>\r\n</Point>\r\n</Placemark>\r\n");
    EXPECT_EQ(Convert(dir.File("cities.shp"), dir.File("cities.kml"), true), expected);
}

TEST(GoldenOutput, NamedPolygonCentroidsInCp949) {
    testsupport::TempDir dir;
    // Clockwise outer rings (the shapefile's convention); the second has a counter-clockwise
    // hole that moves its centroid.
    testsupport::WriteShapes(
        dir.File("areas.shp"), SHPT_POLYGON,
        {{{{{0, 0}, {0, 2}, {2, 2}, {2, 0}, {0, 0}}}},
         {{{{10, 10}, {10, 14}, {14, 14}, {14, 10}, {10, 10}},
           {{11, 11}, {12, 11}, {12, 12}, {11, 12}, {11, 11}}}},
         {{{{127.1, 37.2}, {127.15, 37.31}, {127.3, 37.25}, {127.22, 37.1}, {127.1, 37.2}}}}});
    // Names go in as CP949 bytes and are expected as UTF-8. Two of them mix those bytes with
    // characters that need escaping, so conversion and escaping are checked on the same string.
    testsupport::WriteTable(dir.File("areas.dbf"), kFields,
                            {{"\xBA\xCE\xBB\xEA", "1"},
                             {"\xC7\xD8\xBF\xEE\xB4\xEB & Park", "2"},
                             {"Mixed \xBA\xCE <x>", "3"}},
                            "CP949");
    // In the second area the hole is subtracted by weight: the outer square has area 16 about 12
    // and the hole area 1 about 11.5, so (16 * 12 - 11.5) / 15 = 12.033333. The third is irregular
    // on purpose of the check: the plain mean of its four corners would be 127.1925,37.215,
    // whereas the area centroid is 127.196667,37.213333.
    const std::string expected = KmlDocumentAround(
        "<Placemark>\r\n<name>\xEB\xB6\x80\xEC\x82\xB0</name>\r\n<Point>\r\n"
        "<coordinates>1.000000,1.000000</coordinates>\r\n</Point>\r\n</Placemark>\r\n"
        "<Placemark>\r\n<name>\xED\x95\xB4\xEC\x9A\xB4\xEB\x8C\x80 &amp; Park</name>\r\n"
        "<Point>\r\n"
        "<coordinates>12.033333,12.033333</coordinates>\r\n</Point>\r\n</Placemark>\r\n"
        "<Placemark>\r\n<name>Mixed \xEB\xB6\x80 &lt;x&gt;</name>\r\n<Point>\r\n"
        "<coordinates>127.196667,37.213333</coordinates>\r\n</Point>\r\n</Placemark>\r\n");
    EXPECT_EQ(Convert(dir.File("areas.shp"), dir.File("areas.kml"), true), expected);
}

TEST(GoldenOutput, UnnamedLinesSitOnTheirRingCentroid) {
    testsupport::TempDir dir;
    testsupport::WriteShapes(dir.File("roads.shp"), SHPT_ARC,
                             {{{{{0, 0}, {4, 0}}}},
                              {{{{0, 0}, {3, 0}, {3, 3}}}},
                              {{{{1, 1}, {2, 2}}, {{10, 10}, {10, 12}, {12, 12}}}}});
    // The table is present and its first name holds an ampersand, yet none of it may reach the
    // document, since the export below is run with named set to false.
    testsupport::WriteTable(dir.File("roads.dbf"), kFields,
                            {{"Ring & Road", "1"}, {"B", "2"}, {"C", "3"}}, "UTF-8");
    // A line is treated as a ring closed back to its start. The two-point line has no area and
    // gives its middle, 2,0. The bent one gives the mean of its triangle's corners, (0 + 3 + 3) /
    // 3 = 2 and (0 + 0 + 3) / 3 = 1. With two parts the pin is the plain mean of the parts'
    // centres: 1.5,1.5 and 10.666667,11.333333 give 6.083333,6.416667. Weighting by area would
    // drop the straight part altogether.
    const std::string expected = KmlDocumentAround(
        "<Placemark>\r\n<Point>\r\n"
        "<coordinates>2.000000,0.000000</coordinates>\r\n</Point>\r\n</Placemark>\r\n"
        "<Placemark>\r\n<Point>\r\n"
        "<coordinates>2.000000,1.000000</coordinates>\r\n</Point>\r\n</Placemark>\r\n"
        "<Placemark>\r\n<Point>\r\n"
        "<coordinates>6.083333,6.416667</coordinates>\r\n</Point>\r\n</Placemark>\r\n");
    EXPECT_EQ(Convert(dir.File("roads.shp"), dir.File("roads.kml"), false), expected);
}

// Shapes a few metres across, far from 0,0: triangles of a census block-group layer in degrees
// and a nearly straight road in UTM metres. Each pin is the shape's exact centroid (for a
// triangle the mean of its corners) rounded to the writer's six decimals.
TEST(GoldenOutput, SmallShapesFarFromTheOriginKeepTheirDigits) {
    testsupport::TempDir dir;
    testsupport::WriteShapes(dir.File("blocks.shp"), SHPT_POLYGON,
                             {{{{{-122.3684441, 37.8116471},
                                 {-122.3685018, 37.8117289},
                                 {-122.3682671, 37.8116779},
                                 {-122.3684441, 37.8116471}}}},
                              {{{{-122.3551585, 37.8032853},
                                 {-122.3550609, 37.8033953},
                                 {-122.3549894, 37.8032927},
                                 {-122.3551585, 37.8032853}}}},
                              {{{{-122.3654622, 37.8119591},
                                 {-122.3653016, 37.8117919},
                                 {-122.3655754, 37.8117735},
                                 {-122.3654622, 37.8119591}}}}});
    testsupport::WriteTable(dir.File("blocks.dbf"), kFields, {{"a", "1"}, {"b", "2"}, {"c", "3"}},
                            "UTF-8");
    // For the first triangle the longitudes average to -122.3684043 and the latitudes to
    // 37.8116846, which round to the values below. The corners differ from the fourth decimal on,
    // so an error in the last places of the sums would be visible here.
    EXPECT_EQ(Convert(dir.File("blocks.shp"), dir.File("blocks.kml"), false),
              KmlDocumentAround("<Placemark>\r\n<Point>\r\n"
                                "<coordinates>-122.368404,37.811685</coordinates>\r\n</Point>\r\n"
                                "</Placemark>\r\n"
                                "<Placemark>\r\n<Point>\r\n"
                                "<coordinates>-122.355070,37.803324</coordinates>\r\n</Point>\r\n"
                                "</Placemark>\r\n"
                                "<Placemark>\r\n<Point>\r\n"
                                "<coordinates>-122.365446,37.811841</coordinates>\r\n</Point>\r\n"
                                "</Placemark>\r\n"));

    // Closed into a triangle, this road has twice the area of about 0.027, while the products of
    // its raw coordinates are near 1.45e12, where neighbouring doubles lie about 0.0002 apart.
    // Sums taken about 0,0 would lose most of the digits. The mean of the corners gives y as
    // 5207202 + 0.1501 / 3 = 5207202.050033.
    testsupport::WriteShapes(
        dir.File("road.shp"), SHPT_ARC,
        {{{{{278868.0, 5207202.0}, {279140.5, 5207202.05}, {279413.0, 5207202.1001}}}}});
    testsupport::WriteTable(dir.File("road.dbf"), kFields, {{"r", "1"}}, "UTF-8");
    EXPECT_EQ(
        Convert(dir.File("road.shp"), dir.File("road.kml"), false),
        KmlDocumentAround("<Placemark>\r\n<Point>\r\n"
                          "<coordinates>279140.500000,5207202.050033</coordinates>\r\n</Point>\r\n"
                          "</Placemark>\r\n"));
    // An empty string stands for no complaint. The road has to pass as well, although its metre
    // values are written unchanged and are not degrees.
    EXPECT_EQ(testsupport::ValidateKml(dir.File("blocks.kml")), "");
    EXPECT_EQ(testsupport::ValidateKml(dir.File("road.kml")), "");
}

// A record of two unit squares 1e11 apart: its pin is their exact centroid, midway, not the
// 66666682561.484787 that summing both about one origin gave.
TEST(GoldenOutput, PartsFarApartKeepTheirCentroid) {
    testsupport::TempDir dir;
    // Products of the far square's coordinates reach 1e22, where neighbouring doubles are some two
    // million apart, so its area of 1 would vanish in sums about 0,0. The corners themselves are
    // exact in a double. The two squares weigh the same, hence (0.5 + 1e11 + 0.5) / 2 =
    // 50000000000.5.
    testsupport::WriteShapes(dir.File("far.shp"), SHPT_POLYGON,
                             {{{{{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}},
                                {{1e11, 1e11},
                                 {1e11, 1e11 + 1},
                                 {1e11 + 1, 1e11 + 1},
                                 {1e11 + 1, 1e11},
                                 {1e11, 1e11}}}}});
    testsupport::WriteTable(dir.File("far.dbf"), kFields, {{"a", "1"}}, "UTF-8");
    EXPECT_EQ(Convert(dir.File("far.shp"), dir.File("far.kml"), false),
              KmlDocumentAround("<Placemark>\r\n<Point>\r\n"
                                "<coordinates>50000000000.500000,50000000000.500000</coordinates>"
                                "\r\n</Point>\r\n</Placemark>\r\n"));
    EXPECT_EQ(testsupport::ValidateKml(dir.File("far.kml")), "");
}

// Island groups whose middle lies in the sea: the inside point sits at the centre of the
// largest island. The first record's two squares are the same size; the first one listed wins.
TEST(GoldenOutput, InsidePointsOfIslandGroupsSitOnTheLargestIsland) {
    testsupport::TempDir dir;
    // The centroid of the first record would be 3.5,3.5, in the gap between its squares. In the
    // second record the areas are 1, 64 and 1 with the largest listed in the middle, so taking the
    // first or the last part would fail, and so would the centroid at 4.272727,4.348485.
    testsupport::WriteShapes(
        dir.File("islands.shp"), SHPT_POLYGON,
        {{{{{2, 2}, {2, 3}, {3, 3}, {3, 2}, {2, 2}}, {{4, 4}, {4, 5}, {5, 5}, {5, 4}, {4, 4}}}},
         {{{{30, 30}, {30, 31}, {31, 31}, {31, 30}, {30, 30}},
           {{0, 0}, {0, 8}, {8, 8}, {8, 0}, {0, 0}},
           {{-5, 0}, {-5, 1}, {-4, 1}, {-4, 0}, {-5, 0}}}}});
    testsupport::WriteTable(dir.File("islands.dbf"), kFields, {{"a", "1"}, {"b", "2"}}, "UTF-8");
    EXPECT_EQ(Convert(dir.File("islands.shp"), dir.File("islands.kml"), false,
                      exporter::LabelPlacement::Inside),
              KmlDocumentAround("<Placemark>\r\n<Point>\r\n"
                                "<coordinates>2.500000,2.500000</coordinates>\r\n</Point>\r\n"
                                "</Placemark>\r\n"
                                "<Placemark>\r\n<Point>\r\n"
                                "<coordinates>4.000000,4.000000</coordinates>\r\n</Point>\r\n"
                                "</Placemark>\r\n"));
    EXPECT_EQ(testsupport::ValidateKml(dir.File("islands.kml")), "");
}

// Enough records to cross the reader's and the writer's buffers many times over; the expected
// text is built here with printf-style formatting, independently of the writer.
TEST(GoldenOutput, LargeFileCrossesEveryBufferBoundary) {
    testsupport::TempDir dir;
    constexpr int kCount = 30000;
    std::vector<Point> points;
    std::vector<std::vector<std::string>> rows;
    std::string placemarks;
    for (int i = 0; i < kCount; ++i) {
        const Point p{124.0 + i * 0.000263, 33.0 - i * 0.0001999};
        points.push_back(p);
        // Names alternate between multi-byte text and text with an ampersand, so the lengths vary
        // and both conversion and escaping take place all through the file.
        std::string name = i % 7 == 0 ? "\xEC\x84\x9C\xEC\x9A\xB8 " : "City & ";
        name += std::to_string(i);
        // The row takes a copy of the raw name, so this must come before the replacement further
        // down. In the other order the table itself would hold the entity and the writer would
        // escape it a second time.
        rows.push_back({name, std::to_string(i * 13)});
        // The largest values are about 131.89 and 33, which makes a line of some 50 characters,
        // well within the buffer.
        char line[128];
        std::snprintf(line, sizeof line, "<coordinates>%.6f,%.6f</coordinates>\r\n", p.x, p.y);
        if (i % 7 != 0) name.replace(name.find('&'), 1, "&amp;");
        placemarks += "<Placemark>\r\n<name>" + name + "</name>\r\n<Point>\r\n" + line +
                      "</Point>\r\n</Placemark>\r\n";
    }
    testsupport::WritePoints(dir.File("many.shp"), points);
    testsupport::WriteTable(dir.File("many.dbf"), kFields, rows, "UTF-8");
    EXPECT_EQ(Convert(dir.File("many.shp"), dir.File("many.kml"), true),
              KmlDocumentAround(placemarks));
}

// A table cut short in the middle of a row: the rows that are whole before the cut name their
// placemarks, the cut row and those after it name none.
TEST(GoldenOutput, TruncatedTableKeepsTheWholeRows) {
    testsupport::TempDir dir;
    testsupport::WritePoints(dir.File("rows.shp"), {{1, 2}, {3, 4}, {5, 6}});
    // The header and the first row stay, along with 20 bytes of the second: its deletion flag and
    // the first 19 bytes of NAME. The letter b thus survives the cut, and the test shows that a
    // partial row is not used even so.
    testsupport::WriteTable(dir.File("rows.dbf"), kFields, {{"a", "1"}, {"b", "2"}, {"c", "3"}},
                            "UTF-8");
    // A 97-byte header for two fields, then 51 bytes per row.
    std::filesystem::resize_file(dir.File("rows.dbf"), 97 + 51 + 20);

    // The last two placemarks have no name element at all, unlike the blank name in
    // NamedPointsInUtf8, which gives an empty one. A missing row and a blank value stay
    // distinguishable.
    EXPECT_EQ(Convert(dir.File("rows.shp"), dir.File("rows.kml"), true),
              KmlDocumentAround("<Placemark>\r\n<name>a</name>\r\n<Point>\r\n"
                                "<coordinates>1.000000,2.000000</coordinates>\r\n</Point>\r\n"
                                "</Placemark>\r\n"
                                "<Placemark>\r\n<Point>\r\n"
                                "<coordinates>3.000000,4.000000</coordinates>\r\n</Point>\r\n"
                                "</Placemark>\r\n"
                                "<Placemark>\r\n<Point>\r\n"
                                "<coordinates>5.000000,6.000000</coordinates>\r\n</Point>\r\n"
                                "</Placemark>\r\n"));
}

}  // namespace
