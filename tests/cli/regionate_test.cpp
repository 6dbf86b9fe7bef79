/*
 * Runs the converter's command line with --regionate on generated shapefiles and checks the KMZ
 * archive, the exit code and the messages that come back. A builder makes an Input; WriteInput
 * turns it into in.shp and in.dbf inside a TempDir; Regionate runs the tool on them; RegionatedKmz
 * then reads the archive so that a test can compare names, tiles, markup and problems. Record i
 * carries the name "r" plus i through every step, which is how a placemark is traced back to its
 * record. The last test turns round and plants faults in a sound archive to prove that the checker
 * reports them.
 */
#include <gtest/gtest.h>
#include <shapefil.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/cli_runner.h"
#include "tests/support/expected_kml.h"
#include "tests/support/files.h"
#include "tests/support/kml_validator.h"
#include "tests/support/prj_texts.h"
#include "tests/support/regionated_kmz.h"
#include "tests/support/shapefile_writer.h"

namespace {

using testsupport::CliResult;
using testsupport::RegionatedKmz;
using testsupport::ShapeRecord;
using testsupport::TempDir;

// Written coordinates have six decimals, so a position may move by half the last one.
constexpr double kRounding = 5.0000001e-7;

// (x, y) is the south-west corner and the first position is repeated at the end to close the ring.
// Square(125.0, 33.0, 6.0) covers 125..131 by 33..39.
std::vector<Point> Square(double x, double y, double side) {
    // Clockwise, as shapefile outer rings run.
    return {{x, y}, {x, y + side}, {x + side, y + side}, {x + side, y}, {x, y}};
}

// A generated input: records as shapes, and the command line's extra options.
struct Input {
    // Shown by SCOPED_TRACE when a case of the generated sets fails; it reaches neither the files
    // nor the command line.
    std::string name;
    // One shape type for the whole input, since WriteShapes takes a single type for all the
    // records.
    int type = SHPT_POINT;
    // The index in this list is the record's identity: WriteInput derives both its name and its
    // POP value from it, so a test that shortens the list with resize keeps the names and values
    // of the records that stay.
    std::vector<ShapeRecord> records = {};
    // Placed after Regionate's own options and before the two paths. The builders that need shapes
    // or pins set it, and a test may replace it.
    std::vector<std::string> options = {};
    // Passed as --tile-size, and given again to Check() as the most placemarks a tile may hold;
    // the two must agree or the check measures against the wrong limit.
    int tileSize = 100;
};

// One record of one part with one position; the nested braces stand for the record, its parts, the
// part and the point.
ShapeRecord PointRecord(double x, double y) { return {{{{x, y}}}}; }

// The seed is fixed, so a given build gets the same points on every run. Another standard library
// may turn the same random numbers into other positions, and the order in which the two arguments
// are evaluated is open too, so tests should rest on properties of the set and not on exact
// coordinates.
Input UniformPoints() {
    Input input{"uniform points"};
    std::mt19937 random(1);
    std::uniform_real_distribution<double> x(126.0, 130.0);
    std::uniform_real_distribution<double> y(34.0, 38.0);
    for (int i = 0; i < 3000; ++i) input.records.push_back(PointRecord(x(random), y(random)));
    return input;
}

// The benchmark's spread of points, half its smaller set, in tiles of the default size.
Input ManyPoints() {
    Input input{"fifty thousand points"};
    std::mt19937 random(6);
    std::uniform_real_distribution<double> x(124.0, 132.0);
    std::uniform_real_distribution<double> y(33.0, 39.0);
    for (int i = 0; i < 50000; ++i) input.records.push_back(PointRecord(x(random), y(random)));
    // Fifty thousand points at a thousand a tile need at least fifty tiles.
    input.tileSize = 1000;
    return input;
}

// Three tight clusters and a sprinkle of points between them.
Input ClusteredPoints() {
    Input input{"clustered points"};
    std::mt19937 random(2);
    // The spread is a hundredth of a degree while the centres lie more than a degree apart, so the
    // boxes must be halved many times before a cluster splits. That makes a deep and uneven tree,
    // unlike the uniform set.
    std::normal_distribution<double> spread(0.0, 0.01);
    for (const Point centre : {Point{126.9, 37.5}, Point{129.0, 35.1}, Point{126.7, 33.4}}) {
        for (int i = 0; i < 1000; ++i) {
            input.records.push_back(
                PointRecord(centre.x + spread(random), centre.y + spread(random)));
        }
    }
    // These hundred bring the set to 3100 records and give the wide, nearly empty boxes between
    // the clusters something to hold.
    std::uniform_real_distribution<double> x(126.0, 130.0);
    std::uniform_real_distribution<double> y(33.0, 38.0);
    for (int i = 0; i < 100; ++i) input.records.push_back(PointRecord(x(random), y(random)));
    return input;
}

// More copies of one position than a tile holds: no quarter ever separates them.
Input IdenticalPoints() {
    Input input{"identical points"};
    // At the default tile size of 100, 450 records need at least five tiles, the last of them half
    // full.
    for (int i = 0; i < 450; ++i) input.records.push_back(PointRecord(127.0, 37.0));
    return input;
}

// Fiji's longitudes: both sides of the 180th meridian.
Input PointsAcrossTheMeridian() {
    Input input{"points across the 180th meridian"};
    std::mt19937 random(3);
    std::uniform_real_distribution<double> offset(0.0, 1.0);
    std::uniform_real_distribution<double> y(-19.0, -16.0);
    for (int i = 0; i < 1000; ++i) {
        // Even records fall between 179 and 180, odd ones between -180 and -179, so each side gets
        // 500. On the globe they lie within two degrees of each other, but as plain numbers their
        // extent is nearly 360 degrees wide.
        const double x = i % 2 == 0 ? 180.0 - offset(random) : -180.0 + offset(random);
        input.records.push_back(PointRecord(x, y(random)));
    }
    return input;
}

// One polygon over the whole set among small squares; drawn as shapes.
Input HugePolygonAmongSmallOnes() {
    Input input{"one huge polygon among small ones", SHPT_POLYGON};
    // Added first so that it is record 0 and its placemark is named r0, the name the test looks
    // for at the head of the top tile.
    input.records.push_back({{Square(125.0, 33.0, 6.0)}});
    std::mt19937 random(4);
    std::uniform_real_distribution<double> x(125.0, 130.9);
    // The corner ranges stop at 130.9 and 38.9 because a side may reach 0.05: the furthest edges
    // are then 130.95 and 38.95, still inside the huge square, which ends at 131 and 39. The huge
    // square therefore sets the extent alone.
    std::uniform_real_distribution<double> y(33.0, 38.9);
    std::uniform_real_distribution<double> side(0.001, 0.05);
    for (int i = 0; i < 800; ++i)
        input.records.push_back({{Square(x(random), y(random), side(random))}});
    input.options = {"--geometry", "shapes"};
    return input;
}

// Five hundred lines of two positions each, so a placemark has an extent and not just a point. An
// end may lie up to 0.2 degree from its start on either axis, which lets lines cross the borders
// between quarters.
Input LinesAsBoth() {
    Input input{"lines with pins", SHPT_ARC};
    std::mt19937 random(5);
    std::uniform_real_distribution<double> x(126.0, 130.0);
    std::uniform_real_distribution<double> y(34.0, 38.0);
    std::uniform_real_distribution<double> step(-0.2, 0.2);
    for (int i = 0; i < 500; ++i) {
        const Point a{x(random), y(random)};
        input.records.push_back({{{a, {a.x + step(random), a.y + step(random)}}}});
    }
    input.options = {"--geometry", "both", "--attributes"};
    // Sixty does not divide 500, so the tiles cannot all be full: at least nine are needed.
    input.tileSize = 60;
    return input;
}

// Writes the input with an ID field (the placemark names) and a POP field.
std::string WriteInput(const TempDir& dir, const Input& input) {
    // Both files share the base name "in", which is how a shapefile finds its table. A second
    // input therefore needs a directory of its own, and a .prj has to be written as in.prj.
    const std::string shp = dir.File("in.shp");
    testsupport::WriteShapes(shp, input.type, input.records);
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < input.records.size(); ++i) {
        // 7919 and 1000 have no common factor, so the POP values run through 0..999 without a
        // repeat in any 1000 records in a row, yet in scattered order: records 0, 1 and 2 get 0,
        // 919 and 838. The rank test computes the same formula again, so change both together.
        rows.push_back({"r" + std::to_string(i), std::to_string((i * 7919) % 1000)});
    }
    testsupport::WriteTable(dir.File("in.dbf"), {{"ID", 'C', 12}, {"POP", 'N', 10}}, rows);
    return shp;
}

// "-l ID" makes the placemark names the r0, r1, ... of the table, which NameCounts() and
// TopNames() depend on. The input's options come next, then the extra ones of a single run, and
// the two paths last. The result is returned unchecked, so that a test can also expect a refusal.
CliResult Regionate(const std::string& shp, const std::string& kmz, const Input& input,
                    std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--regionate", "--tile-size", std::to_string(input.tileSize),
                                     "-l", "ID"};
    args.insert(args.end(), input.options.begin(), input.options.end());
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(shp);
    args.push_back(kmz);
    return testsupport::RunCli(args);
}

// The expected answer for NameCounts(). Comparing whole maps catches a lost record, a doubled one
// and an unknown name alike: a record held by two tiles would count 2 where this says 1.
std::map<std::string, int> EachOnce(std::size_t count) {
    std::map<std::string, int> names;
    for (std::size_t i = 0; i < count; ++i) names["r" + std::to_string(i)] = 1;
    return names;
}

// The top tile: the one that always shows, linked from doc.kml like every other.
const testsupport::KmzTile& TopTile(const RegionatedKmz& kmz) {
    // The result refers into the archive's own list of tiles, so the RegionatedKmz must outlive
    // it.
    for (const auto& tile : kmz.Tiles()) {
        if (tile.entry == "tiles/0.kml") return tile;
    }
    // Without a tile 0 the first entry, the root, stands in. It holds no placemarks, so the
    // callers' checks on the number of names fail. front() needs at least one entry in the list.
    return kmz.Tiles().front();
}

// Names come in document order, which is rank order, so the first one is the record ranked
// highest.
std::vector<std::string> TopNames(const RegionatedKmz& kmz) {
    std::vector<std::string> names;
    for (const auto& placemark : TopTile(kmz).placemarks) names.push_back(placemark.name);
    return names;
}

// Every generated set becomes a sound tree holding each record exactly once, every document
// valid KML 2.2.
TEST(Regionate, GeneratedSetsMakeSoundTrees) {
    // A set with nothing particular to check leaves "more" null; the loop tests it before the
    // call, since calling an empty std::function throws.
    struct Case {
        Input input;
        std::function<void(const RegionatedKmz&)> more;
    };
    const std::vector<Case> cases = {
        {UniformPoints(), nullptr},
        {ClusteredPoints(), nullptr},
        {IdenticalPoints(),
         [](const RegionatedKmz& kmz) {
             // Five tiles of a hundred, chained on one box once it cannot be halved.
             EXPECT_GE(kmz.Tiles().size(), 5u);
         }},
        {PointsAcrossTheMeridian(),
         [](const RegionatedKmz& kmz) {
             // Below the top tile no tile mixes the two sides: they lie a globe apart.
             for (const auto& tile : kmz.Tiles()) {
                 // A threshold of 0 marks the top tile, and the root, which carries the same
                 // Region. The top tile samples the whole extent and may rightly hold both sides.
                 if (tile.region.minLodPixels == 0) continue;
                 // Counts the placemarks east of Greenwich. A tile with one point at 179.5 and one
                 // at -179.5 would count 1 of 2 and fail; 0 of 2 or 2 of 2 passes.
                 int east = 0;
                 for (const auto& placemark : tile.placemarks) {
                     if (placemark.extent.xmin > 0.0) ++east;
                 }
                 EXPECT_TRUE(east == 0 || east == static_cast<int>(tile.placemarks.size()))
                     << tile.entry;
             }
         }},
        {HugePolygonAmongSmallOnes(),
         [](const RegionatedKmz& kmz) {
             // The largest polygon ranks first, and nothing but the top tile holds it.
             const std::vector<std::string> top = TopNames(kmz);
             // Stops before front() is called on an empty list. Inside the lambda ASSERT leaves
             // only the lambda, not the test.
             ASSERT_FALSE(top.empty());
             EXPECT_EQ(top.front(), "r0");
         }},
        {LinesAsBoth(), nullptr},
        {ManyPoints(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.name);
        // Each case gets a fresh directory, since all of them use the same file names.
        TempDir dir;
        const std::string shp = WriteInput(dir, c.input);
        const CliResult run = Regionate(shp, dir.File("out.kmz"), c.input);
        // There is no archive to read after a failed run, so ASSERT ends the whole test here and
        // the cases that follow are not run.
        ASSERT_EQ(run.code, 0) << run.err;
        const RegionatedKmz kmz(dir.File("out.kmz"));
        // Check() returns the problems it finds as text. Comparing with an empty list, instead of
        // testing empty(), makes a failure print them.
        EXPECT_EQ(kmz.Check(static_cast<std::size_t>(c.input.tileSize), kRounding),
                  std::vector<std::string>{});
        EXPECT_EQ(kmz.NameCounts(), EachOnce(c.input.records.size()));
        // The root links every tile itself, so a reader that follows one level of links
        // reaches them all; the quadtree lives on in the Regions.
        EXPECT_EQ(kmz.Depth(), 2);
        // Depth() counts documents along the links and stays at 2 however many tiles there are;
        // the levels counted here come from the nesting of the Regions.
        EXPECT_GE(kmz.QuadtreeLevels(), 1);
        EXPECT_EQ(kmz.Validate(dir.File("unpacked")), "");
        if (c.more) c.more(kmz);
    }
}

// Region and NetworkLink markup, byte for byte: two records fill the top tile (tile size 2,
// the highest POP first), the third goes to the south-east quarter. The top box is the extent,
// already square; the quarter shows from 64 pixels, the least threshold. The root holds no
// placemark, only a link to each tile with that tile's Region.
TEST(Regionate, WritesRegionsAndLinksByteForByte) {
    TempDir dir;
    // The records are stored in the order c, a, b, lowest POP first, so a tool that ignored --rank
    // and kept the file order would put c in the top tile and fail.
    testsupport::WritePoints(dir.File("in.shp"), {{128.0, 36.0}, {126.0, 37.0}, {127.0, 38.0}});
    testsupport::WriteTable(dir.File("in.dbf"), {{"NAME", 'C', 8}, {"POP", 'N', 6}},
                            {{"c", "1"}, {"a", "3"}, {"b", "2"}});
    const CliResult run =
        testsupport::RunCli({"--regionate", "--tile-size", "2", "--rank", "POP", "-l", "NAME",
                             dir.File("in.shp"), dir.File("out.kmz")});
    ASSERT_EQ(run.code, 0) << run.err;
    // The edges are given as north, south, east, west, the order in which the markup lists them. A
    // maxLodPixels of -1 sets no upper limit in KML, so a tile stays visible as the view comes
    // closer. Line ends are CR LF and count in the comparison.
    const auto region = [](std::string_view north, std::string_view south, std::string_view east,
                           std::string_view west, std::string_view lod) {
        return "<Region>\r\n<LatLonAltBox>\r\n<north>" + std::string(north) +
               "</north>\r\n<south>" + std::string(south) + "</south>\r\n<east>" +
               std::string(east) + "</east>\r\n<west>" + std::string(west) +
               "</west>\r\n</LatLonAltBox>\r\n<Lod>\r\n<minLodPixels>" + std::string(lod) +
               "</minLodPixels>\r\n<maxLodPixels>-1</maxLodPixels>\r\n</Lod>\r\n</Region>\r\n";
    };
    // onRegion delays the loading of a tile until its Region comes into view, which is why every
    // link carries the box of the tile it points to.
    const auto link = [](const std::string& box, std::string_view href) {
        return "<NetworkLink>\r\n" + box + "<Link>\r\n<href>" + std::string(href) +
               "</href>\r\n<viewRefreshMode>onRegion</viewRefreshMode>\r\n</Link>\r\n"
               "</NetworkLink>\r\n";
    };
    const std::string top = region("38", "36", "128", "126", "0");
    // The extent 126..128 by 36..38 is halved at 127 and 37. Record c at (128, 36) sits on the
    // outer corner of the south-east quarter, 127..128 by 36..37, so a position on the edge of a
    // box belongs to it.
    const std::string quarter = region("37", "36", "128", "127", "64");
    const RegionatedKmz kmz(dir.File("out.kmz"));
    EXPECT_EQ(kmz.Entry("doc.kml"), testsupport::KmlDocumentAround(top + link(top, "tiles/0.kml") +
                                                                   link(quarter, "tiles/1.kml")));
    // a comes before b because placemarks follow their rank, 3 before 2, and not the order of the
    // table.
    EXPECT_EQ(
        kmz.Entry("tiles/0.kml"),
        testsupport::KmlDocumentAround(
            top + testsupport::KmlPlacemark("126.000000,37.000000", testsupport::KmlName("a")) +
            testsupport::KmlPlacemark("127.000000,38.000000", testsupport::KmlName("b"))));
    EXPECT_EQ(kmz.Entry("tiles/1.kml"),
              testsupport::KmlDocumentAround(
                  quarter +
                  testsupport::KmlPlacemark("128.000000,36.000000", testsupport::KmlName("c"))));
    // Tiles() counts the root document as well: doc.kml and two tiles make three.
    EXPECT_EQ(kmz.Tiles().size(), 3u);
    EXPECT_EQ(kmz.Check(2, kRounding), std::vector<std::string>{});
    EXPECT_EQ(kmz.Validate(dir.File("unpacked")), "");
}

// A tile's placemarks are the plain document's, byte for byte, only placed elsewhere.
TEST(Regionate, PlacemarksAreThoseOfThePlainDocument) {
    TempDir dir;
    Input input = HugePolygonAmongSmallOnes();
    // Replaces the builder's options so that both runs draw the same things; the plain run below
    // has to repeat exactly these, or the texts differ for reasons that have nothing to do with
    // tiles.
    input.options = {"--geometry", "both", "--attributes"};
    const std::string shp = WriteInput(dir, input);
    ASSERT_EQ(Regionate(shp, dir.File("out.kmz"), input).code, 0);
    ASSERT_EQ(testsupport::RunCli(
                  {"--geometry", "both", "--attributes", "-l", "ID", shp, dir.File("plain.kml")})
                  .code,
              0);
    const auto placemarks = [](const std::string& document) {
        std::vector<std::string> found;
        // Cuts each placemark from its opening tag up to, but without, its closing tag. The search
        // goes on one character after the last match, and the closing tag cannot match because of
        // its slash.
        for (std::size_t at = document.find("<Placemark>"); at != std::string::npos;
             at = document.find("<Placemark>", at + 1)) {
            const std::size_t end = document.find("</Placemark>", at);
            found.push_back(document.substr(at, end - at));
        }
        return found;
    };
    std::vector<std::string> tiled;
    const RegionatedKmz kmz(dir.File("out.kmz"));
    for (const auto& tile : kmz.Tiles()) {
        // The root is among the tiles too but adds nothing, as it holds no placemark.
        for (std::string& p : placemarks(kmz.Entry(tile.entry))) tiled.push_back(std::move(p));
    }
    std::vector<std::string> plain = placemarks(testsupport::ReadFile(dir.File("plain.kml")));
    // Proves that the plain document was really taken apart, one text for each record. Without it
    // two empty lists would compare equal and the test would pass on nothing.
    ASSERT_EQ(plain.size(), input.records.size());
    // Tiles order the placemarks by rank and place, the plain document by record, so only the
    // sorted lists can be compared.
    std::sort(tiled.begin(), tiled.end());
    std::sort(plain.begin(), plain.end());
    // A failure here prints just false; EXPECT_EQ would try to print both lists of 801 placemark
    // texts.
    EXPECT_TRUE(tiled == plain);
}

// --rank puts the records with the highest values in the top tile.
TEST(Regionate, RankFieldFillsTheTopTileWithTheHighest) {
    TempDir dir;
    Input input = UniformPoints();
    // Within 600 records no POP value occurs twice, so there is no tie at the cut and the top
    // fifty are one definite set.
    input.records.resize(600);
    input.tileSize = 50;
    const std::string shp = WriteInput(dir, input);
    ASSERT_EQ(Regionate(shp, dir.File("out.kmz"), input, {"--rank", "POP"}).code, 0);
    const RegionatedKmz kmz(dir.File("out.kmz"));
    EXPECT_EQ(kmz.Check(50, kRounding), std::vector<std::string>{});
    std::vector<int> top;
    for (const std::string& name : TopNames(kmz)) {
        // Goes from the name back to the POP value: "r12" gives record 12, and 12 * 7919 = 95028
        // leaves 28.
        const int record = std::stoi(name.substr(1));
        top.push_back((record * 7919) % 1000);
    }
    ASSERT_EQ(top.size(), 50u);
    std::vector<int> all;
    for (int i = 0; i < 600; ++i) all.push_back((i * 7919) % 1000);
    // Sorting through reverse iterators puts the highest value first, so the first fifty of all
    // the values are what the top tile must hold. The order inside the tile is not tested here,
    // since the tile's values are sorted as well.
    std::sort(all.rbegin(), all.rend());
    std::sort(top.rbegin(), top.rend());
    EXPECT_EQ(top, std::vector<int>(all.begin(), all.begin() + 50));
}

// Every tile stands alone: it holds the Style elements of the classes its placemarks show,
// and they refer to them as "#sN"; nothing refers into another document. The legend stays in
// the root, which draws nothing else.
TEST(Regionate, TilesHoldTheStylesTheirPlacemarksUse) {
    TempDir dir;
    Input input = UniformPoints();
    input.records.resize(400);
    input.tileSize = 50;
    const std::string shp = WriteInput(dir, input);
    // Four classes give the style names s0 to s3 that the end of the test expects, and the icon
    // option makes the tool pack files/circle.png.
    const CliResult run = Regionate(shp, dir.File("out.kmz"), input,
                                    {"--color-by", "POP", "--classes", "4", "--icon", "circle"});
    ASSERT_EQ(run.code, 0) << run.err;
    const RegionatedKmz kmz(dir.File("out.kmz"));
    // Check() also names any styleUrl that its own document does not resolve.
    EXPECT_EQ(kmz.Check(50, kRounding), std::vector<std::string>{});
    EXPECT_EQ(kmz.NameCounts(), EachOnce(400));
    // More than two entries means the root, the top tile and at least one tile below it, so the
    // loop also sees tiles that do not always show.
    ASSERT_GT(kmz.Tiles().size(), 2u);
    const std::string root = kmz.Entry("doc.kml");
    EXPECT_EQ(root.find("<Style id="), std::string::npos);
    EXPECT_EQ(root.find("<Placemark>"), std::string::npos);
    EXPECT_LT(root.find("<Region>"), root.find("<ScreenOverlay>"));
    EXPECT_FALSE(kmz.Entry("files/legend.png").empty());
    EXPECT_FALSE(kmz.Entry("files/circle.png").empty());
    std::set<std::string> classesSeen;
    // Starts at 1 to pass over the root, which has no styles and no placemarks to compare.
    for (std::size_t t = 1; t < kmz.Tiles().size(); ++t) {
        const auto& tile = kmz.Tiles()[t];
        const std::string text = kmz.Entry(tile.entry);
        SCOPED_TRACE(tile.entry);
        std::set<std::string> used;
        // Drops the leading "#" so that "#s2" can be compared with the id s2. Every placemark
        // needs a styleUrl here: substr(1) throws on an empty string.
        for (const auto& placemark : tile.placemarks) used.insert(placemark.styleUrl.substr(1));
        // Only the classes shown, each once, before the tile's Region as the schema orders.
        EXPECT_EQ(tile.styleIds, used);
        // styleIds is compared as a set, which would hide a Style written twice; counting the tags
        // in the text does not.
        EXPECT_EQ(testsupport::CountOf(text, "<Style id="), used.size());
        EXPECT_LT(text.find("<Style id="), text.find("<Region>"));
        EXPECT_EQ(text.find("doc.kml"), std::string::npos);
        classesSeen.insert(used.begin(), used.end());
    }
    // All four classes must turn up somewhere. Otherwise a tool that gave every placemark the same
    // style could pass the checks inside the loop.
    EXPECT_EQ(classesSeen, (std::set<std::string>{"s0", "s1", "s2", "s3"}));
    EXPECT_EQ(kmz.Validate(dir.File("unpacked")), "");
}

// Points stored west to east still fill the top tile from the whole extent, in every quarter
// about alike, not from the first records.
TEST(Regionate, TopTileSamplesPointsFromTheWholeExtent) {
    TempDir dir;
    Input input{"grid"};
    // 80 columns of 50 rows make 4000 points, written column by column. The first hundred records
    // are just the columns at 126.0 and 126.05, so a top tile filled from the start of the file
    // would leave both eastern quarters empty.
    for (int column = 0; column < 80; ++column) {
        for (int row = 0; row < 50; ++row) {
            input.records.push_back(PointRecord(126.0 + column * 0.05, 34.0 + row * 0.08));
        }
    }
    const std::string shp = WriteInput(dir, input);
    ASSERT_EQ(Regionate(shp, dir.File("out.kmz"), input).code, 0);
    const RegionatedKmz kmz(dir.File("out.kmz"));
    const auto& top = TopTile(kmz).placemarks;
    ASSERT_EQ(top.size(), 100u);
    int quarters[4] = {0, 0, 0, 0};
    for (const auto& placemark : top) {
        // The lines at 128 and 36 split the grid evenly: columns 0..39 and rows 0..24 lie below
        // them, so each quarter holds 1000 points. The index row * 2 + column runs south-west,
        // south-east, north-west, north-east.
        const int column = placemark.extent.xmin < 128.0 ? 0 : 1;
        const int row = placemark.extent.ymin < 36.0 ? 0 : 1;
        ++quarters[row * 2 + column];
    }
    // An even share would be 25 of the 100; at least 12 leaves room for uneven sampling but not
    // for a quarter that is nearly left out.
    for (const int count : quarters) EXPECT_GE(count, 12) << "of 100";
}

// Projected positions are tiled once moved to longitude/latitude.
TEST(Regionate, ProjectedInputIsTiledWithToWgs84) {
    TempDir dir;
    Input input{"utm"};
    for (int i = 0; i < 300; ++i) {
        // Eastings run from 300000 to 449500 and northings from 4100000 to 4114400, in metres, far
        // outside any range of degrees.
        input.records.push_back(PointRecord(300000.0 + i * 500.0, 4100000.0 + (i % 17) * 900.0));
    }
    const std::string shp = WriteInput(dir, input);
    testsupport::WriteFile(dir.File("in.prj"), testsupport::kUtm52NorthPrj);
    // The first run leaves out --to-wgs84 and must be refused with code 2, with a message that
    // names the coordinate system read from the .prj. The second run uses the same files and
    // output path and differs only by that option.
    const CliResult refused = Regionate(shp, dir.File("out.kmz"), input);
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(
        refused.err.starts_with("error: --regionate needs longitude/latitude positions, "
                                "and '" +
                                shp +
                                "' is projected (WGS 84 / UTM zone 52N); add "
                                "--to-wgs84\n"))
        << refused.err;
    const CliResult run = Regionate(shp, dir.File("out.kmz"), input, {"--to-wgs84"});
    ASSERT_EQ(run.code, 0) << run.err;
    const RegionatedKmz kmz(dir.File("out.kmz"));
    EXPECT_EQ(kmz.Check(100, kRounding), std::vector<std::string>{});
    EXPECT_EQ(kmz.NameCounts(), EachOnce(300));
}

// A geographic .prj is longitude/latitude already, whatever its datum.
TEST(Regionate, GeographicPrjNeedsNoReprojection) {
    TempDir dir;
    Input input = ClusteredPoints();
    const std::string shp = WriteInput(dir, input);
    testsupport::WriteFile(
        dir.File("in.prj"),
        "GEOGCS[\"GCS_Korean_Datum_1985\",DATUM[\"D_Korean_Datum_1985\",SPHEROID[\"Bessel_1841\","
        "6377397.155,299.1528128]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\","
        "0.0174532925199433]]");
    // No --to-wgs84 is given, so success shows that the tool did not treat a datum other than WGS
    // 84 as a projection.
    const CliResult run = Regionate(shp, dir.File("out.kmz"), input);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(RegionatedKmz(dir.File("out.kmz")).NameCounts(), EachOnce(input.records.size()));
}

// A world layer whose extent reaches a hair past the edges, by rounding in its source, is
// longitude/latitude all the same: its placemarks are moved onto the edges, so that the tiles
// stay inside them, and a warning counts them. Further out it is refused as before.
TEST(Regionate, ExtentAHairPastTheEdgesIsMovedOntoThem) {
    constexpr std::string_view kWgs84Prj =
        "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,"
        "298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";
    Input input{"world borders", SHPT_POLYGON};
    // The first square ends at 180.000002 east, the second starts at -180.000004 and -90.000001,
    // and the third lies well inside. That makes the two placemarks of the warning, and the
    // largest excess, 0.000004, stays under its 0.00001 degree.
    input.records = {{{Square(170.0, 60.0, 10.000002)}},
                     {{Square(-180.000004, -90.000001, 20.0)}},
                     {{Square(10.0, 40.0, 5.0)}}};
    input.options = {"--geometry", "both"};
    // The tolerance must work both when a .prj says the positions are geographic and when the tool
    // has only the numbers to judge by.
    for (const bool prj : {true, false}) {
        SCOPED_TRACE(prj ? "geographic .prj" : "no .prj");
        TempDir dir;
        const std::string shp = WriteInput(dir, input);
        if (prj) testsupport::WriteFile(dir.File("in.prj"), kWgs84Prj);
        const CliResult run = Regionate(shp, dir.File("out.kmz"), input);
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_TRUE(run.err.starts_with(
            "zorvane-convert: warning: 2 placemarks lay up to 0.00001 degree past -180..180, "
            "-90..90 (rounding in the source); moved onto the edge for the tiles\n"))
            << run.err;
        const RegionatedKmz kmz(dir.File("out.kmz"));
        EXPECT_EQ(kmz.Check(static_cast<std::size_t>(input.tileSize), kRounding),
                  std::vector<std::string>{});
        EXPECT_EQ(kmz.NameCounts(), EachOnce(3));
        EXPECT_EQ(kmz.Validate(dir.File("out")), "");
        for (const testsupport::KmzTile& tile : kmz.Tiles()) {
            for (const auto& placemark : tile.placemarks) {
                SCOPED_TRACE(placemark.name);
                // North is not compared, because the highest edge in this set is 70.000002, far
                // from the pole.
                EXPECT_GE(placemark.extent.xmin, -180.0);
                EXPECT_LE(placemark.extent.xmax, 180.0);
                EXPECT_GE(placemark.extent.ymin, -90.0);
            }
        }

        // The plain document keeps the positions as they are, and no longer takes them for
        // projected ones.
        const CliResult plain =
            testsupport::RunCli({"--geometry", "both", shp, dir.File("plain.kml")});
        ASSERT_EQ(plain.code, 0) << plain.err;
        EXPECT_EQ(plain.err.find("projected"), std::string::npos) << plain.err;
        // This is the north-east corner of the first square, 170 + 10.000002 and 60 + 10.000002,
        // with its excess still there: positions are moved for the tiles alone.
        EXPECT_NE(testsupport::ReadFile(dir.File("plain.kml")).find("180.000002,70.000002"),
                  std::string::npos);
    }

    TempDir far;
    Input beyond = input;
    // Reaches 180.001, a thousandth of a degree past the edge and a hundred times the tolerance.
    // One such record is enough to refuse the whole input, even with a geographic .prj beside it.
    beyond.records.push_back({{Square(175.0, 0.0, 5.001)}});
    const std::string shp = WriteInput(far, beyond);
    testsupport::WriteFile(far.File("in.prj"), kWgs84Prj);
    const CliResult refused = Regionate(shp, far.File("out.kmz"), beyond);
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(
        refused.err.starts_with("error: --regionate needs longitude/latitude positions, "
                                "and '" +
                                shp + "' holds coordinates outside -180..180, -90..90"))
        << refused.err;
}

TEST(Regionate, UsageErrorsSayWhatIsMissing) {
    TempDir dir;
    const std::string shp = WriteInput(dir, UniformPoints());
    Input far{"far"};
    far.records = {PointRecord(500000.0, 4000000.0)};
    // The far point needs its own directory, as WriteInput would otherwise overwrite the first
    // input under the same name.
    TempDir farDir;
    const std::string farShp = WriteInput(farDir, far);
    const std::string kmz = dir.File("out.kmz");
    // Each case holds a complete command line, passed to RunCli as it stands and not through
    // Regionate, whose own options would get in the way of cases that leave out --regionate or
    // give a bad --tile-size.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--regionate", shp, dir.File("out.kml")},
         "--regionate writes a .kmz archive of tiles; name the output OUTPUT.kmz"},
        {{"--regionate", shp, "-"},
         "--regionate writes a .kmz archive of tiles; name the output OUTPUT.kmz"},
        {{"--regionate", farShp, kmz},
         "--regionate needs longitude/latitude positions, and '" + farShp +
             "' holds coordinates outside -180..180, -90..90; add --to-wgs84 with a .prj "
             "beside it"},
        {{"--tile-size", "10", shp, kmz},
         "--tile-size sizes and orders the tiles of --regionate, which is not given"},
        {{"--rank", "POP", shp, kmz},
         "--rank sizes and orders the tiles of --regionate, which is not given"},
        {{"--regionate", "--tile-size", "0", shp, kmz}, "--tile-size takes 1 to 1000000, not '0'"},
        {{"--regionate", "--rank", "ID", shp, kmz},
         "--rank takes a numeric field; 'ID' holds string"},
        {{"--regionate", "--folder-by", "ID", shp, kmz},
         "--folder-by and --regionate both arrange the placemarks; give one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const CliResult run = testsupport::RunCli(c.args);
        EXPECT_EQ(run.code, 2);
        // The line feed after the message makes sure that the error line ends there; whatever
        // follows on later lines is not compared.
        EXPECT_TRUE(run.err.starts_with("error: " + c.message + "\n")) << run.err;
    }
    // A refused run must not leave an archive behind. Most cases name this path as their output,
    // and it is looked at after all of them have run.
    EXPECT_FALSE(std::filesystem::exists(kmz));
}

// The report's tile line, in text and in JSON, agrees with the archive.
TEST(Regionate, ReportGivesTilesLevelsAndTheLargestTile) {
    TempDir dir;
    Input input = ClusteredPoints();
    const std::string shp = WriteInput(dir, input);
    const CliResult text = Regionate(shp, dir.File("out.kmz"), input);
    ASSERT_EQ(text.code, 0) << text.err;
    const RegionatedKmz kmz(dir.File("out.kmz"));
    // The root takes part in the maximum without effect, as it holds no placemarks.
    std::size_t largest = 0;
    for (const auto& tile : kmz.Tiles()) largest = std::max(largest, tile.placemarks.size());
    // One is taken off because Tiles() counts the root document too, which the report does not
    // call a tile.
    EXPECT_NE(
        text.err.find("zorvane-convert: " + std::to_string(kmz.Tiles().size() - 1) + " tiles in " +
                      std::to_string(kmz.QuadtreeLevels()) + " levels, the largest holding " +
                      std::to_string(largest) + " placemarks\n"),
        std::string::npos)
        << text.err;
    // Writes the archive again from the same input. Its figures are compared with those taken from
    // the first archive, so the tool has to build the same tree both times.
    const CliResult json = Regionate(shp, dir.File("out.kmz"), input, {"--report", "json"});
    ASSERT_EQ(json.code, 0) << json.err;
    // parse() throws on anything besides one JSON value, so with --report json the whole error
    // stream must be the report, with no other line before or after it.
    const auto report = nlohmann::json::parse(json.err);
    // The root document links the tiles and is none of them.
    EXPECT_EQ(report["tiles"], kmz.Tiles().size() - 1);
    EXPECT_EQ(report["tile_depth"], kmz.QuadtreeLevels());
    EXPECT_EQ(report["largest_tile"], largest);
    EXPECT_EQ(report["placemarks"], input.records.size());
}

// Writes an archive of these entries, in this order.
void WriteArchive(const std::string& path,
                  const std::vector<std::pair<std::string, std::string>>& entries) {
    int error = 0;
    // ZIP_TRUNCATE drops what an earlier call left at this path. The checker test writes
    // broken.kmz once for each case, and old entries must not remain in it.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, content] : entries) {
        // The last argument, 0, leaves the memory with the caller: libzip neither copies nor frees
        // it, and reads it when the archive is closed. The strings in entries must therefore stay
        // alive and unchanged until zip_close.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    // The entries are written to disk only here, so a failure to write shows at this call. ASSERT
    // leaves just this helper; the calling test goes on.
    ASSERT_EQ(zip_close(archive), 0);
}

// True if any one problem contains the text. Problems of other kinds do not matter, since one
// planted fault may well cause several.
bool Mentions(const std::vector<std::string>& problems, std::string_view part) {
    return std::any_of(problems.begin(), problems.end(), [&](const std::string& problem) {
        return problem.find(part) != std::string::npos;
    });
}

// The checker itself: each fault made in a sound archive is named.
TEST(RegionatedKmzChecker, NamesEachFaultOfABrokenTree) {
    TempDir dir;
    Input input = UniformPoints();
    input.records.resize(400);
    const std::string shp = WriteInput(dir, input);
    ASSERT_EQ(Regionate(shp, dir.File("sound.kmz"), input).code, 0);
    const RegionatedKmz sound(dir.File("sound.kmz"));
    ASSERT_EQ(sound.Check(100, kRounding), std::vector<std::string>{});
    // The cases below edit doc.kml and tiles/1.kml, so there must be a root, a top tile and at
    // least one tile more.
    ASSERT_GE(sound.Tiles().size(), 3u);
    // The same sound archive, held to a limit one lower than it was built for: a full tile of 100
    // is now one too many.
    EXPECT_TRUE(Mentions(sound.Check(99, kRounding), "placemarks, more than 99"));

    // Changes only the first match, on its own copy of the text. If the text is not found the copy
    // comes back unchanged and the EXPECT says so; otherwise a case could fail with no fault
    // planted and no hint why.
    const auto replaceIn = [](std::string text, std::string_view from, std::string_view to) {
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        return text;
    };
    const std::string tile1 = sound.Entry("tiles/1.kml");
    // Taken up to the closing tag but without it, so the replacement strings in the cases leave
    // out the closing tag too and the markup stays well formed.
    const std::string firstCoordinates = tile1.substr(
        tile1.find("<coordinates>"), tile1.find("</coordinates>") - tile1.find("<coordinates>"));
    // The first north edge in the file is that of the tile's own Region, which comes before its
    // placemarks. Raising it to 89.5 leaves the parent's box, as the points end at 38.
    const std::string north =
        tile1.substr(tile1.find("<north>"), tile1.find("</north>") - tile1.find("<north>"));
    // "change" returns the altered text of one entry, and "problem" is a part of the message that
    // Check() should give. With "invalid" set the fault is one of schema, which Validate() has to
    // find, so "problem" stays empty.
    const struct {
        std::string name;
        std::string entry;
        std::function<std::string(const std::string&)> change;
        std::string problem;
        bool invalid = false;
    } cases[] = {
        {"a link to nothing", "doc.kml",
         [&](const std::string& text) {
             return replaceIn(text, "<href>tiles/1.kml</href>", "<href>tiles/none.kml</href>");
         },
         "links to 'tiles/none.kml', which the archive lacks"},
        {"a placemark outside its tile", "tiles/1.kml",
         [&](const std::string& text) {
             return replaceIn(text, firstCoordinates, "<coordinates>0.000000,0.000000");
         },
         "lies outside its tile"},
        {"a box that leaves its parent's", "tiles/1.kml",
         [&](const std::string& text) { return replaceIn(text, north, "<north>89.5"); },
         "does not nest in its parent's"},
        {"a link on another refresh", "doc.kml",
         [&](const std::string& text) { return replaceIn(text, ">onRegion<", ">never<"); },
         "not onRegion"},
        {"an element the schema lacks", "tiles/1.kml",
         [&](const std::string& text) {
             return replaceIn(text, "<Placemark>", "<Placemark><bogus/>");
         },
         "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> entries;
        // Copies the documents of the sound archive one by one and alters just the one the case
        // names, so whatever is reported comes from that single change.
        for (const auto& tile : sound.Tiles()) {
            const std::string text = sound.Entry(tile.entry);
            entries.emplace_back(tile.entry, tile.entry == c.entry ? c.change(text) : text);
        }
        WriteArchive(dir.File("broken.kmz"), entries);
        const RegionatedKmz broken(dir.File("broken.kmz"));
        const std::vector<std::string> problems = broken.Check(100, kRounding);
        if (c.invalid) {
            // Without the validator there is nothing to catch it; the test shows as skipped.
            if (!testsupport::KmlValidatorAvailable()) continue;
            const std::string folder = dir.File(c.name);
            // Validate() gets a folder named after the case to unpack into, and must return some
            // text for the unknown element.
            EXPECT_NE(broken.Validate(folder), "");
        } else {
            EXPECT_TRUE(Mentions(problems, c.problem)) << ::testing::PrintToString(problems);
        }
    }
    // An entry that no link reaches.
    std::vector<std::pair<std::string, std::string>> entries;
    // All the documents are copied unchanged this time and a second copy of tile 1 is added under
    // a new name. No link is broken, so the extra entry is the only fault.
    for (const auto& tile : sound.Tiles())
        entries.emplace_back(tile.entry, sound.Entry(tile.entry));
    entries.emplace_back("tiles/stray.kml", sound.Entry("tiles/1.kml"));
    WriteArchive(dir.File("stray.kmz"), entries);
    EXPECT_TRUE(Mentions(RegionatedKmz(dir.File("stray.kmz")).Check(100, kRounding),
                         "tiles/stray.kml is linked from nowhere"));
}

}  // namespace
