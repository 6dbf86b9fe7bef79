// Inputs the fuzz targets once failed on, kept so the faults stay fixed.
#include <gtest/gtest.h>
#include <shapefil.h>

#include <string>
#include <string_view>

#include "export/export_run.h"
#include "export/kml/kml_text.h"
#include "platform/text_converter.h"
#include "tests/support/byte_patch.h"
#include "tests/support/cli_runner.h"
#include "tests/support/expected_kml.h"
#include "tests/support/kml_validator.h"
#include "tests/support/shapefile_writer.h"

namespace {

// Code points XML forbids must never reach a document, whichever code page they came from.
TEST(FuzzRegression, NonCharactersFromUnicodeCodePagesBecomeReplacementCharacters) {
    const struct {
        const char* codePage;
        std::string_view input;
        std::string_view utf8;
    } cases[] = {
        // The fuzzer's own find: U+3C68 U+9AEC, then U+FFFF.
        {"UTF-16LE", std::string_view("h<\xEC\x9A\xFF\xFF", 6),
         "\xE3\xB1\xA8\xE9\xAB\xAC\xEF\xBF\xBD"},
        {"UTF-16LE",
         std::string_view("\xFE\xFF"
                          "a\0",
                          4),
         "\xEF\xBF\xBD"
         "a"},
        {"UTF-16BE", std::string_view("\xFF\xFE\xFF\xFF", 4), "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"UTF-32LE", std::string_view("\xFF\xFF\0\0", 4), "\xEF\xBF\xBD"},
        {"GB18030", "\x84\x31\xA4\x39 \x84\x31\xA4\x38", "\xEF\xBF\xBD \xEF\xBF\xBD"},
        {"UTF-8", "\xEF\xBF\xBF\xEF\xBF\xBE",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        platform::CTextConverter converter;
        ASSERT_TRUE(converter.Open(c.codePage));
        const std::string utf8 = converter.ToUtf8(c.input);
        EXPECT_EQ(utf8, c.utf8);
        EXPECT_GT(converter.GetReplacedBytes(), 0u);
        std::string escaped;
        exporter::AppendXmlText(escaped, utf8);
        EXPECT_EQ(escaped, c.utf8);
    }
}

// shapelib accepts a polygon whose only part starts past vertex 0; the part is what lies
// between its start and the last vertex, and reading from vertex 0 ran past the end.
TEST(FuzzRegression, LonePartStartingPastTheFirstVertexHoldsOnlyItsOwnVertices) {
    const testsupport::TempDir dir;
    const std::string shp = dir.File("late.shp");
    testsupport::WriteShapes(shp, SHPT_POLYGON, {{{{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {7, 3}}}}});
    // The first part's start: after the record header, shape type, bounds and the two counts.
    testsupport::PutLittleEndian32(shp, 100 + 8 + 44, 4);
    const exporter::ExportReport report =
        exporter::RunExport({shp, dir.File("late.kml"), std::nullopt, false, ""});
    ASSERT_EQ(report.outcome, exporter::ExportOutcome::Completed);
    EXPECT_NE(testsupport::ReadFile(dir.File("late.kml")).find("<coordinates>7.000000,3.000000<"),
              std::string::npos);

    // Drawn as a shape, that part is one vertex: no ring, no placemark, counted.
    exporter::ExportRequest shapes{shp, dir.File("shape.kml"), std::nullopt, false, ""};
    shapes.geometry = exporter::GeometryMode::Shapes;
    const exporter::ExportReport drawn = exporter::RunExport(shapes);
    ASSERT_EQ(drawn.outcome, exporter::ExportOutcome::Completed);
    EXPECT_EQ(drawn.placemarks, 0);
    EXPECT_EQ(drawn.skippedRecords, 1);
    EXPECT_EQ(drawn.geometry.emptyParts, 1);
    EXPECT_EQ(testsupport::ReadFile(dir.File("shape.kml")).find("<Placemark>"), std::string::npos);
}

// An index whose header claimed 1.8 GB in a 100-byte file made shapelib allocate for 230
// million records before finding the file short; the claim is now refused up front.
TEST(FuzzRegression, IndexClaimingMoreThanItsFileHoldsIsRefusedAtOnce) {
    const testsupport::TempDir dir;
    const std::string shp = dir.File("claim.shp");
    testsupport::WritePoints(shp, {{1, 2}});
    testsupport::PutBigEndian32(dir.File("claim.shx"), 24, 0x37000000);
    const exporter::ExportReport report =
        exporter::RunExport({shp, dir.File("claim.kml"), std::nullopt, false, ""});
    EXPECT_EQ(report.outcome, exporter::ExportOutcome::ShapeNotOpened);
    EXPECT_EQ(report.shapeError, ShapeOpenError::Unreadable);
}

// Nothing in a balloon may end its CDATA section early: neither a "]]>" that appears once the
// controls XML forbids are dropped from the template (the text fuzzer's first find), nor one
// made by text after a value that starts with ']' or '>' when the value, or the text before
// an empty one, ends in ']' (its second).
TEST(FuzzRegression, BalloonTextNeverEndsItsCdataSectionEarly) {
    const testsupport::TempDir dir;
    const std::string shp = dir.File("in.shp");
    testsupport::WritePoints(shp, {{1, 2}, {3, 4}});
    testsupport::WriteTable(dir.File("in.dbf"), {{"NAME", 'C', 10, 0}}, {{"x]]"}, {""}});
    const struct {
        std::string description;
        std::string first;
        std::string second;
    } cases[] = {
        {"a]\x01]\x1D>b", "<![CDATA[a]]]]><![CDATA[>b]]>", "<![CDATA[a]]]]><![CDATA[>b]]>"},
        {"]]{NAME}>", "<![CDATA[]]x]]]]><![CDATA[>]]>", "<![CDATA[]]]]><![CDATA[>]]>"},
        {"{NAME}]>", "<![CDATA[x]]]]><![CDATA[]>]]>", "<![CDATA[]]><![CDATA[]>]]>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        const std::string kml = dir.File("out.kml");
        const testsupport::CliResult run =
            testsupport::RunCli({"--description", c.description, shp, kml});
        ASSERT_EQ(run.code, 0) << run.err;
        const std::string text = testsupport::ReadFile(kml);
        const std::string first = "<description>" + c.first + "</description>";
        const std::string second = "<description>" + c.second + "</description>";
        EXPECT_NE(text.find(first), std::string::npos) << text;
        EXPECT_NE(text.find(second, text.find(first) + 1), std::string::npos) << text;
        testsupport::ExpectValidKml(kml);
    }
}

// The options fuzzer's polygon with a stray vertex at -1.36e306 had GEOS lay out a grid of
// about 1e306 cells for the inscribed circle; a sliver that long takes the point on the
// surface instead, at once, and still lands inside the polygon.
TEST(FuzzRegression, InsidePointOfASliverIsFoundWithoutTheInscribedCircle) {
    const testsupport::TempDir dir;
    const struct {
        const char* what;
        std::vector<Point> ring;
        int placemarks;  // a vertex that far out is no place, so its record is skipped
    } cases[] = {
        {"a stray vertex", {{5, 5}, {5, 6}, {6, -1.3605587690608348e306}, {5.19, 5}, {5, 5}}, 0},
        {"a sliver a million times longer than wide",
         {{0, 0}, {0, 1e6}, {1, 1e6}, {1, 0}, {0, 0}},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string shp = dir.File("sliver.shp");
        testsupport::WriteShapes(shp, SHPT_POLYGON, {{{c.ring}}});
        exporter::ExportRequest request{shp, dir.File("sliver.kml"), std::nullopt, false, ""};
        request.labelPlacement = exporter::LabelPlacement::Inside;
        const exporter::ExportReport report = exporter::RunExport(request);
        ASSERT_EQ(report.outcome, exporter::ExportOutcome::Completed);
        EXPECT_EQ(report.placemarks, c.placemarks);
    }
    const std::string kml = testsupport::ReadFile(dir.File("sliver.kml"));
    const std::size_t at = kml.find("<coordinates>") + 13;
    const double x = std::stod(kml.substr(at));
    EXPECT_GT(x, 0.0);
    EXPECT_LT(x, 1.0);
}

}  // namespace
