#include <gtest/gtest.h>
#include <shapefil.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/cli_runner.h"
#include "tests/support/expected_kml.h"
#include "tests/support/files.h"
#include "tests/support/polygon_fixtures.h"
#include "tests/support/regionated_kmz.h"
#include "tests/support/shapefile_writer.h"
#include "tests/support/zip_reader.h"
#include "tests/support/zip_writer.h"

namespace {

using testsupport::CliResult;
using testsupport::Contains;
using testsupport::RegionatedKmz;
using testsupport::ShapeRecord;
using testsupport::TempDir;

constexpr double kRounding = 5.0000001e-7;
constexpr double kPi = 3.14159265358979323846;

// A grid of countries whose shared borders wave alike on both sides (each border is made
// once and walked by both neighbours), every third with a lake, every fifth with an island
// off its coast inside its cell; cells of 0.5 degree, borders of 60 vertices a side.
std::vector<ShapeRecord> Countries(int columns, int rows) {
    constexpr int kSteps = 60;
    constexpr double kCell = 0.5;
    // The border from corner a to corner b, waving across itself.
    const auto border = [](Point a, Point b) {
        std::vector<Point> points;
        const double seed = std::fmod(a.x * 12.9898 + a.y * 78.233 + b.x * 3.1 + b.y * 7.7, 1.0);
        for (int i = 0; i <= kSteps; ++i) {
            const double t = static_cast<double>(i) / kSteps;
            const double wave =
                (i == 0 || i == kSteps) ? 0.0 : 0.02 * std::sin(t * kPi * (3.0 + 5.0 * seed));
            points.push_back({a.x + (b.x - a.x) * t - (b.y - a.y) * wave,
                              a.y + (b.y - a.y) * t + (b.x - a.x) * wave});
        }
        return points;
    };
    std::vector<ShapeRecord> records;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const double x = 126.0 + c * kCell;
            const double y = 34.0 + r * kCell;
            const Point sw{x, y};
            const Point nw{x, y + kCell};
            const Point ne{x + kCell, y + kCell};
            const Point se{x + kCell, y};
            // Clockwise: west side up, north side east, east side down, south side west;
            // each side runs the way its neighbour's own walk would reverse.
            std::vector<Point> outer;
            const std::pair<Point, Point> sides[] = {{sw, nw}, {nw, ne}, {se, ne}, {sw, se}};
            for (int s = 0; s < 4; ++s) {
                std::vector<Point> side = border(sides[s].first, sides[s].second);
                if (s >= 2) std::reverse(side.begin(), side.end());
                if (!outer.empty()) side.erase(side.begin());
                outer.insert(outer.end(), side.begin(), side.end());
            }
            ShapeRecord record{{outer}};
            const int n = r * columns + c;
            if (n % 3 == 0) {
                std::vector<Point> lake;
                for (int i = 0; i <= 80; ++i) {
                    const double a = 2 * kPi * (i % 80) / 80;
                    const double radius = 0.08 * (1.0 + 0.05 * std::sin(9 * a));
                    lake.push_back(
                        {x + 0.25 + radius * std::cos(a), y + 0.25 + radius * std::sin(a)});
                }
                record.parts.push_back(lake);
            }
            if (n % 5 == 0) {
                std::vector<Point> island;
                for (int i = 0; i <= 30; ++i) {
                    const double a = -2 * kPi * (i % 30) / 30;
                    island.push_back(
                        {x + 0.25 + 0.03 * std::cos(a), y + 0.25 + 0.03 * std::sin(a)});
                }
                record.parts.push_back(island);
            }
            records.push_back(std::move(record));
        }
    }
    return records;
}

std::string WriteLayer(const TempDir& dir, const std::vector<ShapeRecord>& records, int type) {
    const std::string shp = dir.File("in.shp");
    testsupport::WriteShapes(shp, type, records);
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < records.size(); ++i) rows.push_back({"r" + std::to_string(i)});
    testsupport::WriteTable(dir.File("in.dbf"), {{"ID", 'C', 12}}, rows);
    return shp;
}

struct Archive {
    CliResult run;
    std::string plain;  // the plain document of the same options
};

Archive Convert(const TempDir& dir, const std::string& shp, std::vector<std::string> options) {
    std::vector<std::string> args = {"-l", "ID"};
    args.insert(args.end(), options.begin(), options.end());
    // The same options but the tiles' own.
    std::vector<std::string> plain;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--tile-size") {
            ++i;
        } else {
            plain.push_back(args[i]);
        }
    }
    plain.insert(plain.end(), {shp, dir.File("plain.kml")});
    const CliResult p = testsupport::RunCli(plain);
    EXPECT_EQ(p.code, 0) << p.err;
    args.insert(args.end(), {"--regionate", "--report", "json", shp, dir.File("out.kmz")});
    return {testsupport::RunCli(args), testsupport::ReadFile(dir.File("plain.kml"))};
}

int Repeated(const RegionatedKmz& kmz) {
    int repeated = 0;
    for (const auto& [name, count] : kmz.NameCounts()) repeated += count > 1 ? 1 : 0;
    return repeated;
}

// Polygon layers with shared borders, lakes and islands, and world-like countries: the coarse
// tiles carry coarser shapes, each record again finer below down to its whole shape, every
// version valid, within its tolerance, with every ring, and exactly one of them shown at any
// zoom; the tree stays sound and every tile within its budgets.
TEST(RegionateLevels, CoarseTilesCarryCoarseShapesAndOneVersionShowsAtAnyZoom) {
    std::vector<ShapeRecord> world;
    for (const auto& shape : testsupport::WorldLikeShapes()) {
        // Only what lies in longitude/latitude can be tiled (the parcel is in metres).
        bool inside = true;
        for (const auto& part : shape.record.parts) {
            for (const Point& p : part) {
                inside = inside && std::fabs(p.x) <= 180.0 && std::fabs(p.y) <= 90.0;
            }
        }
        if (inside) world.push_back(shape.record);
    }
    struct Case {
        std::string name;
        std::vector<ShapeRecord> records;
        int type;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {"countries sharing borders",
         Countries(8, 6),
         SHPT_POLYGON,
         {"--geometry", "shapes", "--tile-size", "10"}},
        {"world-like countries", world, SHPT_POLYGON, {"--geometry", "shapes", "--tile-size", "3"}},
        {"borders as lines",
         Countries(4, 4),
         SHPT_ARC,
         {"--geometry", "shapes", "--tile-size", "4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string shp = WriteLayer(dir, c.records, c.type);
        const Archive archive = Convert(dir, shp, c.options);
        ASSERT_EQ(archive.run.code, 0) << archive.run.err;
        const RegionatedKmz kmz(dir.File("out.kmz"));
        const std::size_t tileSize = static_cast<std::size_t>(std::stoi(c.options.back()));
        EXPECT_EQ(kmz.Check(tileSize, kRounding), std::vector<std::string>{});
        EXPECT_EQ(kmz.CheckVersions(archive.plain), std::vector<std::string>{});
        EXPECT_EQ(kmz.Validate(dir.File("unpacked")), "");
        EXPECT_GT(Repeated(kmz), 0);
        const auto report = nlohmann::json::parse(archive.run.err);
        // Each record counts once, and its vertices as the plain document holds them.
        EXPECT_EQ(report["placemarks"], c.records.size());
        EXPECT_EQ(kmz.NameCounts().size(), c.records.size());
        EXPECT_EQ(report["tiles"], kmz.Tiles().size() - 1);
        // The viewers that load every tile at once are told they would draw every version.
        std::size_t written = 0;
        for (const auto& [name, count] : kmz.NameCounts())
            written += static_cast<std::size_t>(count);
        const std::string drawnTogether = "draws the " +
                                          std::to_string(written - c.records.size()) +
                                          " coarser versions of lines and polygons over the "
                                          "finer ones, all at once";
        for (const char* profile : {"cesium", "gis"}) {
            EXPECT_TRUE(Contains(report["viewers"][profile].value("shortfall", ""), drawnTogether))
                << profile << ": " << report["viewers"].dump();
        }
        EXPECT_FALSE(report["viewers"].contains("earth-pro"));
        std::size_t most = 0;
        for (const auto& tile : kmz.Tiles()) most = std::max(most, tile.placemarks.size());
        EXPECT_EQ(report["largest_tile"], most);
        // The top tile is lighter than the whole layer by far.
        std::int64_t top = 0;
        for (const auto& tile : kmz.Tiles()) {
            if (tile.entry != "tiles/0.kml") continue;
            for (const auto& placemark : tile.placemarks) top += placemark.coordinates;
        }
        EXPECT_GT(top, 0);
        EXPECT_LE(top, report["largest_tile_vertices"].get<std::int64_t>());
        EXPECT_LT(top * 2, report["vertices_written"].get<std::int64_t>());
        // The text report's tile line says the same.
        std::vector<std::string> text = {"-l", "ID"};
        text.insert(text.end(), c.options.begin(), c.options.end());
        text.insert(text.end(), {"--regionate", shp, dir.File("text.kmz")});
        const CliResult line = testsupport::RunCli(text);
        EXPECT_TRUE(Contains(
            line.err, ", the heaviest " +
                          std::to_string(report["largest_tile_vertices"].get<std::int64_t>()) +
                          " vertices\n"))
            << line.err;
    }
}

// Where a viewer loads every tile at once (Cesium) or the records are pins, points, or shapes
// with their pin (both), each record is written once, whole, as before: no placemark has a
// Region of its own.
TEST(RegionateLevels, RecordsStayOnceWhereVersionsWouldShowTogether) {
    const TempDir dir;
    const std::vector<ShapeRecord> countries = Countries(4, 4);
    const std::string shp = WriteLayer(dir, countries, SHPT_POLYGON);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--geometry", "shapes", "--tile-size", "3", "--for", "cesium"},
          std::vector<std::string>{"--geometry", "both", "--tile-size", "3"},
          std::vector<std::string>{"--tile-size", "3"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        const Archive archive = Convert(dir, shp, options);
        ASSERT_EQ(archive.run.code, 0) << archive.run.err;
        const RegionatedKmz kmz(dir.File("out.kmz"));
        EXPECT_EQ(kmz.Check(3, kRounding), std::vector<std::string>{});
        EXPECT_EQ(Repeated(kmz), 0);
        EXPECT_EQ(kmz.NameCounts().size(), countries.size());
        // Nothing is drawn twice, so no viewer is said to.
        EXPECT_FALSE(Contains(archive.run.err, "coarser versions")) << archive.run.err;
        for (const auto& tile : kmz.Tiles()) {
            for (const auto& placemark : tile.placemarks) {
                EXPECT_FALSE(placemark.region.present) << tile.entry << " " << placemark.name;
            }
        }
    }
}

// The first placemark of any tile whose markup has what it must, edited; false when none has.
bool EditPlacemark(std::vector<testsupport::ZipMember>& members,
                   const std::function<bool(const std::string&)>& wanted,
                   const std::function<std::string(std::string)>& edit) {
    for (testsupport::ZipMember& member : members) {
        if (!member.name.starts_with("tiles/")) continue;
        std::size_t at = 0;
        while ((at = member.bytes.find("<Placemark>", at)) != std::string::npos) {
            const std::size_t end = member.bytes.find("</Placemark>", at);
            const std::string placemark = member.bytes.substr(at, end - at);
            if (wanted(placemark)) {
                member.bytes.replace(at, end - at, edit(placemark));
                return true;
            }
            at = end;
        }
    }
    return false;
}

// The second position of the placemark's first coordinates moved east by dx degrees.
std::string MoveSecondPosition(std::string placemark, double dx) {
    const std::size_t open = placemark.find("<coordinates>") + 13;
    const std::size_t second = placemark.find(' ', open) + 1;
    const std::size_t comma = placemark.find(',', second);
    const double x = std::stod(placemark.substr(second, comma - second)) + dx;
    placemark.replace(second, comma - second, std::to_string(x));
    return placemark;
}

// The checker names each way a tree can break the rule, when broken on purpose: two versions
// shown at once, a coarse version that never hides, one that strays past its pixel, one that
// lost a hole, and a finest version that is not the full shape.
TEST(RegionateLevels, CheckerNamesEachBrokenRule) {
    const TempDir dir;
    const std::string shp = WriteLayer(dir, Countries(4, 4), SHPT_POLYGON);
    const Archive archive = Convert(dir, shp, {"--geometry", "shapes", "--tile-size", "3"});
    ASSERT_EQ(archive.run.code, 0) << archive.run.err;
    ASSERT_EQ(RegionatedKmz(dir.File("out.kmz")).CheckVersions(archive.plain),
              std::vector<std::string>{});
    const auto coarse = [](const std::string& p) { return Contains(p, "<Region>"); };
    const std::map<std::string, int> counts = RegionatedKmz(dir.File("out.kmz")).NameCounts();
    const auto finestOfMany = [&counts](const std::string& p) {
        const std::size_t name = p.find("<name>") + 6;
        const auto count = counts.find(p.substr(name, p.find("</name>") - name));
        return !Contains(p, "<Region>") && count != counts.end() && count->second > 1;
    };
    struct Fault {
        std::string name;
        std::function<bool(const std::string&)> wanted;
        std::function<std::string(std::string)> edit;
        std::string named;  // what the checker says
    };
    const std::vector<Fault> faults = {
        {"hides late", coarse,
         [](std::string p) {
             const std::size_t at = p.find("<maxLodPixels>") + 14;
             p.insert(at, "9");
             return p;
         },
         "(both show)"},
        {"never hides", coarse,
         [](std::string p) {
             p.erase(p.find("<Region>"), p.find("</Region>") + 11 - p.find("<Region>"));
             return p;
         },
         "(both show)"},
        {"strays", coarse, [](std::string p) { return MoveSecondPosition(p, 0.05); },
         "past its tolerance"},
        {"lost its hole",
         [](const std::string& p) {
             return Contains(p, "<Region>") && Contains(p, "innerBoundaryIs");
         },
         [](std::string p) {
             const std::size_t at = p.find("<innerBoundaryIs>");
             p.erase(at, p.find("</innerBoundaryIs>") + 20 - at);
             return p;
         },
         "has lost a line, polygon or ring"},
        {"finest not full", finestOfMany,
         [](std::string p) { return MoveSecondPosition(p, 0.000002); }, "is not its full shape"},
    };
    const testsupport::ZipContents zip = testsupport::ReadZip(dir.File("out.kmz"));
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        std::vector<testsupport::ZipMember> members;
        for (const auto& entry : zip.entries) members.push_back({entry.name, entry.content});
        ASSERT_TRUE(EditPlacemark(members, fault.wanted, fault.edit));
        testsupport::WriteZip(dir.File("broken.kmz"), members);
        const std::vector<std::string> problems =
            RegionatedKmz(dir.File("broken.kmz")).CheckVersions(archive.plain);
        EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [&](const std::string& p) {
            return Contains(p, fault.named);
        })) << testing::PrintToString(problems);
    }
}

}  // namespace
