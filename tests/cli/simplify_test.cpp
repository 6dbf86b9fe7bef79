#include <gtest/gtest.h>
#include <shapefil.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/geometry/simplify.h"
#include "tests/support/cli_runner.h"
#include "tests/support/expected_kml.h"
#include "tests/support/files.h"
#include "tests/support/kml_validator.h"
#include "tests/support/ogr_reader.h"
#include "tests/support/shapefile_writer.h"

namespace {

using testsupport::CliResult;
using testsupport::Contains;
using testsupport::ReadFile;
using testsupport::ShapeRecord;
using testsupport::TempDir;

using Ring = std::vector<Point>;

constexpr double kPi = 3.14159265358979323846;

// A wavy circle of n corners, clockwise (a shapefile's outer ring) or counter-clockwise (a
// hole), its radius in degrees, the waves a hundredth of it.
Ring Circle(double cx, double cy, double radius, int n, bool clockwise) {
    Ring ring;
    for (int i = 0; i <= n; ++i) {
        const double angle = 2 * kPi * (i % n) / n * (clockwise ? -1.0 : 1.0);
        const double r = radius * (1.0 + 0.01 * std::sin(7.0 * angle));
        ring.push_back({cx + r * std::cos(angle), cy + r * std::sin(angle)});
    }
    return ring;
}

// A country of 400 corners with a lake of 200 and an island of 100 off its coast, and a
// small islet of 12 corners beside it, inside the box 10..11, 0..1 at the equator.
void WriteCountries(const std::string& shp) {
    testsupport::WriteShapes(
        shp, SHPT_POLYGON,
        {{{Circle(10.4, 0.5, 0.35, 400, true), Circle(10.4, 0.5, 0.1, 200, false),
           Circle(10.9, 0.9, 0.08, 100, true)}},
         {{Circle(10.9, 0.1, 0.01, 12, true)}}});
}

// The extent a shapefile's header states.
Bounds HeaderExtent(const std::string& shp) {
    SHPHandle handle = SHPOpen(shp.c_str(), "rb");
    EXPECT_NE(handle, nullptr) << shp;
    if (handle == nullptr) return kEmptyBounds;
    double low[4];
    double high[4];
    int entities = 0;
    int type = 0;
    SHPGetInfo(handle, &entities, &type, low, high);
    SHPClose(handle);
    return {low[0], low[1], high[0], high[1]};
}

std::string Decimal(double value) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end);
}

// The shapes come out lighter, every polygon, hole and island still there and read back as
// such by GDAL, the document valid; the report tells the vertices before and after.
TEST(Simplify, ShapesKeepTheirPartsWithFewerVertices) {
    const TempDir dir;
    WriteCountries(dir.File("c.shp"));
    const CliResult full = testsupport::RunCli(
        {"--geometry", "shapes", "--report", "json", dir.File("c.shp"), dir.File("full.kml")});
    ASSERT_EQ(full.code, 0) << full.err;
    EXPECT_FALSE(Contains(full.err, "before_simplifying")) << full.err;
    const CliResult r =
        testsupport::RunCli({"--geometry", "shapes", "--simplify", "500", "--report", "json",
                             dir.File("c.shp"), dir.File("light.kml")});
    ASSERT_EQ(r.code, 0) << r.err;
    testsupport::ExpectValidKml(dir.File("light.kml"));
    // 400 + 1, 200 + 1, 100 + 1 and 12 + 1 positions with their closures.
    EXPECT_TRUE(Contains(r.err, "\"vertices_before_simplifying\":716")) << r.err;
    EXPECT_TRUE(Contains(r.err, "\"vertices_written\":")) << r.err;
    if (testsupport::OgrInfoAvailable()) {
        const auto before = testsupport::ReadWithOgr(dir.File("full.kml"));
        const auto after = testsupport::ReadWithOgr(dir.File("light.kml"));
        ASSERT_TRUE(before && after && before->size() == 2 && after->size() == 2);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ((*after)[i].polygons, (*before)[i].polygons);
            EXPECT_EQ((*after)[i].holes, (*before)[i].holes);
            EXPECT_EQ((*after)[i].ringsWoundForKml, (*before)[i].ringsWoundForKml);
        }
        // The country's waves are some 40 m high: it keeps its area within a few percent.
        EXPECT_NEAR((*after)[0].area, (*before)[0].area, (*before)[0].area * 0.02);
        EXPECT_EQ((*before)[0].vertices, 703);
        EXPECT_LT((*after)[0].vertices, 703 / 3);
        // The islet is about two kilometres across: 500 m leaves it a few corners, never fewer
        // than a ring's four positions.
        EXPECT_GE((*after)[1].vertices, 4);
        EXPECT_LT((*after)[1].vertices, 13);
    }
    const CliResult text = testsupport::RunCli(
        {"--geometry", "both", "--simplify", "500m", dir.File("c.shp"), dir.File("both.kml")});
    ASSERT_EQ(text.code, 0) << text.err;
    testsupport::ExpectValidKml(dir.File("both.kml"));
    // Each pin counts as a vertex, as ever.
    EXPECT_TRUE(Contains(text.err, " vertices written (718 before simplifying)")) << text.err;
}

// A tolerance in pixels is that many pixels of a view 1024 pixels across the layer: here a
// degree of latitude or so, the longer side on the ground, so 3px writes what its metres write.
TEST(Simplify, PixelsAreMeasuredOnTheLayersExtent) {
    const TempDir dir;
    WriteCountries(dir.File("c.shp"));
    const CliResult px = testsupport::RunCli(
        {"--geometry", "shapes", "--simplify", "3px", dir.File("c.shp"), dir.File("px.kml")});
    ASSERT_EQ(px.code, 0) << px.err;
    testsupport::ExpectValidKml(dir.File("px.kml"));
    const Bounds extent = HeaderExtent(dir.File("c.shp"));
    const double metres = 3.0 * exporter::GroundSpan(extent, true) / exporter::kSimplifyViewPixels;
    const CliResult m = testsupport::RunCli({"--geometry", "shapes", "--simplify", Decimal(metres),
                                             dir.File("c.shp"), dir.File("m.kml")});
    ASSERT_EQ(m.code, 0) << m.err;
    EXPECT_EQ(ReadFile(dir.File("px.kml")), ReadFile(dir.File("m.kml")));
    const CliResult full =
        testsupport::RunCli({"--geometry", "shapes", dir.File("c.shp"), dir.File("full.kml")});
    ASSERT_EQ(full.code, 0) << full.err;
    EXPECT_LT(ReadFile(dir.File("px.kml")).size(), ReadFile(dir.File("full.kml")).size());
}

// Layers of one run share one tolerance: pixels of a view across all of them together.
TEST(Simplify, PixelsAreOneToleranceForEveryLayer) {
    const TempDir dir;
    std::filesystem::create_directory(dir.File("in"));
    WriteCountries(dir.File("in/west.shp"));
    testsupport::WriteShapes(dir.File("in/east.shp"), SHPT_POLYGON,
                             {{{Circle(12.9, 0.5, 0.05, 300, true)}}});
    Bounds extent = kEmptyBounds;
    for (const char* name : {"in/west.shp", "in/east.shp"}) {
        ExtendBounds(extent, HeaderExtent(dir.File(name)));
    }
    const double metres = 2.0 * exporter::GroundSpan(extent, true) / exporter::kSimplifyViewPixels;
    const CliResult px = testsupport::RunCli(
        {"--geometry", "shapes", "--simplify", "2px", dir.File("in"), dir.File("px.kml")});
    ASSERT_EQ(px.code, 0) << px.err;
    testsupport::ExpectValidKml(dir.File("px.kml"));
    const CliResult m = testsupport::RunCli(
        {"--geometry", "shapes", "--simplify", Decimal(metres), dir.File("in"), dir.File("m.kml")});
    ASSERT_EQ(m.code, 0) << m.err;
    EXPECT_EQ(ReadFile(dir.File("px.kml")), ReadFile(dir.File("m.kml")));
}

TEST(Simplify, BadTolerancesAndPinsAreUsageErrors) {
    const TempDir dir;
    WriteCountries(dir.File("c.shp"));
    const std::vector<std::vector<std::string>> cases = {
        {"--geometry", "shapes", "--simplify", "0"},
        {"--geometry", "shapes", "--simplify", "-5"},
        {"--geometry", "shapes", "--simplify", "5km"},
        {"--geometry", "shapes", "--simplify", "px"},
        {"--geometry", "shapes", "--simplify", "nan"},
        {"--geometry", "shapes", "--simplify", "inf"},
        {"--geometry", "shapes", "--simplify", "1e400"},
        {"--geometry", "shapes", "--simplify", "5 px"},
        {"--geometry", "shapes", "--simplify", "0px"},
        {"--simplify", "100"},
    };
    for (std::vector<std::string> args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        args.push_back(dir.File("c.shp"));
        args.push_back(dir.File("c.kml"));
        const CliResult r = testsupport::RunCli(args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_TRUE(r.err.starts_with("error: --simplify")) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.File("c.kml")));
    }
}

// A viewer's vertex limit is judged on the simplified shapes, not the stored ones: 40 stars of
// 13,000 vertices each, every other one the midpoint of its neighbours (gone at any tolerance),
// hold 520,000, past the 250,000 of one file for Google Earth on the web, but 260,000 once
// simplified at a centimetre, and a few thousand at a kilometre.
TEST(Simplify, ViewerLimitsCountTheSimplifiedVertices) {
    const TempDir dir;
    std::vector<ShapeRecord> stars;
    constexpr int kCorners = 6500;
    for (int s = 0; s < 40; ++s) {
        const double cx = 10.0 + (s % 8) * 0.3;
        const double cy = 0.2 + (s / 8) * 0.3;
        const auto corner = [&](int i) {
            const double angle = -2 * kPi * (i % kCorners) / kCorners;
            const double r = 0.1 * (i % 2 == 0 ? 1.0 : 1.005);
            return Point{cx + r * std::cos(angle), cy + r * std::sin(angle)};
        };
        Ring ring;
        for (int i = 0; i < kCorners; ++i) {
            const Point a = corner(i);
            const Point b = corner(i + 1);
            ring.push_back(a);
            ring.push_back({(a.x + b.x) / 2, (a.y + b.y) / 2});
        }
        ring.push_back(ring.front());
        stars.push_back({{ring}});
    }
    testsupport::WriteShapes(dir.File("stars.shp"), SHPT_POLYGON, stars);
    for (const char* tolerance : {"0.01", "1000"}) {
        SCOPED_TRACE(tolerance);
        const TempDir out;
        const CliResult r = testsupport::RunCli({"--geometry", "shapes", "--simplify", tolerance,
                                                 "--for", "earth-web", "--report", "json",
                                                 dir.File("stars.shp"), out.File("stars.kmz")});
        ASSERT_EQ(r.code, 0) << r.err;
        const auto report = nlohmann::json::parse(r.err);
        const std::int64_t written = report["vertices_written"];
        EXPECT_EQ(report["vertices_before_simplifying"], 520040);
        if (written <= 250000) {
            // It fits one file, so the output is that file.
            EXPECT_TRUE(std::filesystem::exists(out.File("stars.kmz")));
            EXPECT_FALSE(report.contains("parts")) << r.err;
            continue;
        }
        // The parts hold and report the simplified shapes, as few as those allow.
        ASSERT_TRUE(report.contains("parts")) << r.err;
        std::int64_t inParts = 0;
        for (const auto& part : report["parts"]) {
            inParts += part["vertices"].get<std::int64_t>();
            EXPECT_LE(part["vertices"].get<std::int64_t>(), 250000);
        }
        EXPECT_EQ(inParts, written);
        EXPECT_EQ(report["parts"].size(), 2u);
    }
}

}  // namespace
