// --for VIEWER: what a document written for a viewer leaves out, how it is split past the
// viewer's limits, and what a plain run's report says of the viewers whose limits it passes.
#include <gtest/gtest.h>

#include <shapefil.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/cli_runner.h"
#include "tests/support/expected_kml.h"
#include "tests/support/files.h"
#include "tests/support/kml_validator.h"
#include "tests/support/ogr_reader.h"
#include "tests/support/shapefile_writer.h"
#include "tests/support/zip_reader.h"

namespace {

using testsupport::CliResult;
using testsupport::Convert;
using testsupport::CountOf;
using testsupport::TempDir;

// count points spread over a box of Korea, each named "P<i>", with a KIND of four values.
std::string WriteSpreadPoints(const TempDir& dir, int count) {
    std::vector<Point> points;
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < count; ++i) {
        const double a = std::fmod(i * 0.6180339887498949, 1.0);
        const double b = std::fmod(i * 0.7548776662466927, 1.0);
        points.push_back({124.0 + 8.0 * a, 33.0 + 6.0 * b});
        rows.push_back({"P" + std::to_string(i), std::string(1, static_cast<char>('a' + i % 4))});
    }
    const std::string shp = dir.File("points.shp");
    testsupport::WritePoints(shp, points);
    testsupport::WriteTable(dir.File("points.dbf"), {{"NAME", 'C', 12}, {"KIND", 'C', 4}}, rows);
    return shp;
}

// count polygons of vertices corners each, in a row of cells, named "R<i>".
std::string WriteRoundPolygons(const TempDir& dir, int count, int vertices) {
    std::vector<testsupport::ShapeRecord> records;
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < count; ++i) {
        const double cx = 126.0 + (i % 20) * 0.1;
        const double cy = 35.0 + (i / 20) * 0.1;
        std::vector<Point> ring;
        for (int k = 0; k < vertices - 1; ++k) {
            // Clockwise, as shapefile outer rings run.
            const double angle = -2.0 * std::numbers::pi * k / (vertices - 1);
            ring.push_back({cx + 0.04 * std::cos(angle), cy + 0.04 * std::sin(angle)});
        }
        ring.push_back(ring.front());
        records.push_back({{ring}});
        rows.push_back({"R" + std::to_string(i), "a"});
    }
    const std::string shp = dir.File("rounds.shp");
    testsupport::WriteShapes(shp, SHPT_POLYGON, records);
    testsupport::WriteTable(dir.File("rounds.dbf"), {{"NAME", 'C', 12}, {"KIND", 'C', 4}}, rows);
    return shp;
}

// The names of every placemark of a document, by count.
void CountNames(const std::string& document, std::map<std::string, int>& counts) {
    for (std::size_t at = document.find("<Placemark>"); at != std::string::npos;
         at = document.find("<Placemark>", at + 1)) {
        const std::size_t from = document.find("<name>", at) + 6;
        ++counts[document.substr(from, document.find("</name>", from) - from)];
    }
}

// The area of the box around every coordinate of a document, in square degrees.
double BoxArea(const std::string& document) {
    double xmin = HUGE_VAL, ymin = HUGE_VAL, xmax = -HUGE_VAL, ymax = -HUGE_VAL;
    for (std::size_t at = document.find("<coordinates>"); at != std::string::npos;
         at = document.find("<coordinates>", at + 1)) {
        const char* text = document.c_str() + at + 13;
        char* end = nullptr;
        const double x = std::strtod(text, &end);
        const double y = std::strtod(end + 1, nullptr);
        xmin = std::min(xmin, x);
        xmax = std::max(xmax, x);
        ymin = std::min(ymin, y);
        ymax = std::max(ymax, y);
    }
    return xmax >= xmin ? (xmax - xmin) * (ymax - ymin) : 0.0;
}

std::map<std::string, int> EachOnce(const std::string& prefix, int count) {
    std::map<std::string, int> names;
    for (int i = 0; i < count; ++i) names[prefix + std::to_string(i)] = 1;
    return names;
}

// Validates a .kml, or the doc.kml of a .kmz written out beside it.
void ExpectValidDocument(const std::string& path, const std::string& document) {
    if (!path.ends_with(".kmz")) {
        testsupport::ExpectValidKml(path);
        return;
    }
    const std::string unpacked = path.substr(0, path.size() - 4) + "-doc.kml";
    testsupport::WriteFile(unpacked, document);
    testsupport::ExpectValidKml(unpacked);
    std::filesystem::remove(unpacked);
}

// The doc.kml of an archive.
std::string DocumentOf(const std::string& kmz) {
    const testsupport::ZipContents zip = testsupport::ReadZip(kmz);
    EXPECT_TRUE(zip.opened) << kmz;
    if (!zip.opened || zip.entries.empty()) return {};
    EXPECT_EQ(zip.entries.front().name, "doc.kml");
    return zip.entries.front().content;
}

// Past a profile's placemark or vertex limit the document becomes numbered parts, each within
// the limits, valid, read back by GDAL whole, every record in exactly one part, each part a
// compact piece of the extent; the output itself is not written, the index lists the parts.
TEST(ViewerProfiles, SplitsPastTheLimitsIntoValidCompactParts) {
    struct Case {
        const char* name;
        int records;
        int vertices;  // per polygon; 0 for points
        std::vector<std::string> options;
        const char* output;
        std::size_t parts;
        int maxPlacemarks;
        std::int64_t maxVertices;
    };
    const std::vector<Case> cases = {
        {"my-maps points", 4500, 0, {"--for", "my-maps"}, "out.kmz", 3, 2000, 0},
        {"my-maps points to .kml",
         2001,
         0,
         {"--for", "my-maps", "--color-by", "KIND"},
         "out.kml",
         2,
         2000,
         0},
        {"earth-web shapes by vertices",
         120,
         2501,
         {"--for", "earth-web", "--geometry", "shapes"},
         "out.kmz",
         2,
         10000,
         250000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string shp = c.vertices > 0 ? WriteRoundPolygons(dir, c.records, c.vertices)
                                               : WriteSpreadPoints(dir, c.records);
        std::vector<std::string> args = c.options;
        for (const char* more : {"-l", "NAME"}) args.push_back(more);
        args.push_back(shp);
        args.push_back(dir.File(c.output));
        const CliResult run = Convert(args);
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir.File(c.output)));
        const bool kmz = std::string(c.output).ends_with(".kmz");
        const std::string extension = kmz ? ".kmz" : ".kml";
        std::map<std::string, int> names;
        std::string index = testsupport::ReadFile(dir.File("out-parts.txt"));
        std::vector<double> boxAreas;
        for (std::size_t p = 1; p <= c.parts; ++p) {
            const std::string part = dir.File("out-" + std::to_string(p) + extension);
            SCOPED_TRACE(part);
            ASSERT_TRUE(std::filesystem::exists(part));
            EXPECT_NE(index.find("out-" + std::to_string(p) + extension + "\t"), std::string::npos);
            const std::string document = kmz ? DocumentOf(part) : testsupport::ReadFile(part);
            std::map<std::string, int> own;
            CountNames(document, own);
            EXPECT_LE(static_cast<int>(own.size()), c.maxPlacemarks);
            for (const auto& [name, n] : own) names[name] += n;
            boxAreas.push_back(BoxArea(document));
            ExpectValidDocument(part, document);
            if (!testsupport::OgrInfoAvailable()) continue;
            const auto features = testsupport::ReadWithOgr(part);
            ASSERT_TRUE(features.has_value());
            EXPECT_EQ(features->size(), own.size());
            std::int64_t vertices = 0;
            double xmin = 1e9;
            double xmax = -1e9;
            for (const auto& feature : *features) {
                vertices += feature.vertices;
                xmin = std::min(xmin, feature.xmin);
                xmax = std::max(xmax, feature.xmax);
            }
            if (c.maxVertices > 0) {
                EXPECT_LE(vertices, c.maxVertices);
            }
        }
        EXPECT_FALSE(
            std::filesystem::exists(dir.File("out-" + std::to_string(c.parts + 1) + extension)));
        EXPECT_EQ(names, EachOnce(c.vertices > 0 ? "R" : "P", c.records));
        EXPECT_EQ(CountOf(index, "\n"), c.parts);
        EXPECT_NE(run.err.find("split into " + std::to_string(c.parts) + " parts"),
                  std::string::npos)
            << run.err;
        // Cut along the quadtree, not by record order: the records are stored spread over
        // the whole extent (8 by 6 degrees), so parts by record order would each cover all
        // of it; quadtree runs cover well under that together.
        if (c.vertices == 0) {
            double sum = 0.0;
            for (const double area : boxAreas) sum += area;
            EXPECT_LT(sum, 0.75 * static_cast<double>(c.parts) * 48.0);
        }
    }
}

// The styleUrl targets of a document that it holds no Style for.
std::vector<std::string> UnresolvedStyles(const std::string& document) {
    std::vector<std::string> missing;
    const std::string open = "<styleUrl>#";
    for (std::size_t at = document.find(open); at != std::string::npos;
         at = document.find(open, at + 1)) {
        const std::size_t from = at + open.size();
        const std::string id = document.substr(from, document.find('<', from) - from);
        if (document.find("<Style id=\"" + id + "\"") == std::string::npos) missing.push_back(id);
    }
    return missing;
}

// A folder of layers past a profile's limits is split as one: the parts are cut along one
// quadtree over every layer's records, each part holds a Folder for each layer it has records
// of and the styles they use, and GDAL reads every record exactly once across the parts, in
// its own layer.
TEST(ViewerProfiles, SplitsManyLayersAlongOneQuadtree) {
    TempDir dir;
    const std::string folder = dir.File("in");
    std::filesystem::create_directory(folder);
    // Three layers over overlapping ground, named apart so each name tells its layer; the
    // points' kinds differ from the polygons', so each layer has styles of its own.
    const std::map<std::string, int> sizes = {{"east", 1500}, {"rounds", 300}, {"west", 1400}};
    for (const auto& [layer, count] : sizes) {
        std::vector<testsupport::ShapeRecord> records;
        std::vector<std::vector<std::string>> rows;
        for (int i = 0; i < count; ++i) {
            const double a = std::fmod(i * 0.6180339887498949, 1.0);
            const double b = std::fmod(i * 0.7548776662466927, 1.0);
            const double x = (layer == "west" ? 124.0 : 126.0) + 6.0 * a;
            const double y = 33.0 + 6.0 * b;
            if (layer == "rounds") {
                records.push_back({{{{x, y}, {x, y + 0.01}, {x + 0.01, y + 0.01}, {x, y}}}});
            } else {
                records.push_back({{{{x, y}}}});
            }
            rows.push_back(
                {layer + std::to_string(i), std::string(1, static_cast<char>('a' + i % 3))});
        }
        const std::string stem = folder + "/" + layer;
        testsupport::WriteShapes(stem + ".shp", layer == "rounds" ? SHPT_POLYGON : SHPT_POINT,
                                 records);
        testsupport::WriteTable(stem + ".dbf", {{"NAME", 'C', 12}, {"KIND", 'C', 4}}, rows);
    }
    // Parts are written side by side, and each takes the mode a plain file would.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const auto plainMode = static_cast<std::filesystem::perms>(0666 & ~mask);
    for (const char* output : {"out.kmz", "out.kml"}) {
        SCOPED_TRACE(output);
        const CliResult run = Convert(
            {"--for", "my-maps", "-l", "NAME", "--color-by", "KIND", folder, dir.File(output)});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.err.find("split into 2 parts"), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir.File(output)));
        const bool kmz = std::string(output).ends_with(".kmz");
        const std::string extension = kmz ? ".kmz" : ".kml";
        EXPECT_FALSE(std::filesystem::exists(dir.File("out-3" + extension)));
        std::map<std::string, std::map<std::string, int>> seen;  // layer, name: times
        for (int p = 1; p <= 2; ++p) {
            const std::string part = dir.File("out-" + std::to_string(p) + extension);
            SCOPED_TRACE(part);
            const std::string document = kmz ? DocumentOf(part) : testsupport::ReadFile(part);
            ExpectValidDocument(part, document);
            EXPECT_EQ(std::filesystem::status(part).permissions(), plainMode);
            EXPECT_LE(CountOf(document, "<Placemark>"), 2000);
            EXPECT_EQ(UnresolvedStyles(document), std::vector<std::string>());
            // Cut along one quadtree, the parts mix the layers rather than follow them.
            EXPECT_NE(document.find("<Folder>\r\n<name>east</name>"), std::string::npos);
            EXPECT_NE(document.find("<Folder>\r\n<name>west</name>"), std::string::npos);
            if (!testsupport::OgrInfoAvailable()) continue;
            const auto layers = testsupport::ReadLayersWithOgr(part, "Name");
            ASSERT_TRUE(layers.has_value());
            for (const testsupport::OgrLayer& layer : *layers) {
                for (const std::string& name : layer.values) ++seen[layer.name][name];
            }
        }
        if (!testsupport::OgrInfoAvailable()) continue;
        std::map<std::string, std::map<std::string, int>> expected;
        for (const auto& [layer, count] : sizes) expected[layer] = EachOnce(layer, count);
        EXPECT_EQ(seen, expected);
    }
}

// --folder-by cannot hold in a split document, whose parts are areas; the warning says what
// the parts hold instead: the placemarks alone for one layer, a Folder per layer for many.
TEST(ViewerProfiles, FolderByWarnsWhatSplitPartsHold) {
    TempDir dir;
    const std::string shp = WriteSpreadPoints(dir, 2001);  // two parts for my-maps
    const std::string folder = dir.File("layers");
    std::filesystem::create_directory(folder);
    for (const char* layer : {"a", "b"}) {
        for (const char* extension : {".shp", ".shx", ".dbf"}) {
            std::filesystem::copy_file(dir.File(std::string("points") + extension),
                                       folder + "/" + layer + extension);
        }
    }
    struct Case {
        std::string input;
        std::string output;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {shp, "one.kml",
         "warning: the parts of a split document hold no folders; each holds the placemarks of "
         "one area"},
        {folder, "many.kml",
         "warning: 'a': the parts of a split document hold no folders by field value; each holds "
         "a Folder per layer with the placemarks of one area"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const CliResult run = Convert(
            {"--for", "my-maps", "-l", "NAME", "--folder-by", "KIND", c.input, dir.File(c.output)});
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
        EXPECT_TRUE(
            std::filesystem::exists(dir.File(c.output.substr(0, c.output.size() - 4) + "-2.kml")));
    }
}

// Within the limits a profile writes one document, without what its viewers do not show:
// no ScreenOverlay for earth-web (the legend stays in the archive as an image), an icon of
// our own for web (OpenLayers fetches its default from a remote server), and earth-pro's is
// the plain document byte for byte.
// A split output's parts are named only once the records are cut, so they are checked then:
// a part that is an input under another name refuses the run, and a part that cannot be
// written takes back the parts already in place.
TEST(ViewerProfiles, PartsNeverReplaceAnInputAndComeWholeOrNotAtAll) {
    TempDir dir;
    const std::string shp = WriteSpreadPoints(dir, 4500);  // three parts for my-maps
    const std::string table = testsupport::ReadFile(dir.File("points.dbf"));
    std::filesystem::create_symlink(dir.File("points.dbf"), dir.File("out-2.kml"));
    const CliResult linked = Convert({"--for", "my-maps", "-l", "NAME", shp, dir.File("out.kml")});
    EXPECT_EQ(linked.code, 1);
    EXPECT_EQ(linked.err, "zorvane-convert: will not write '" + dir.File("out-2.kml") +
                              "': it is the input '" + dir.File("points.dbf") +
                              "' under another name; nothing was written\n");
    EXPECT_EQ(testsupport::ReadFile(dir.File("points.dbf")), table);
    EXPECT_FALSE(std::filesystem::exists(dir.File("out-1.kml")));

    std::filesystem::remove(dir.File("out-2.kml"));
    std::filesystem::create_directory(dir.File("out-3.kml"));
    const CliResult blocked = Convert({"--for", "my-maps", "-l", "NAME", shp, dir.File("out.kml")});
    EXPECT_EQ(blocked.code, 1);
    for (const char* name : {"out-1.kml", "out-2.kml", "out-parts.txt"}) {
        EXPECT_FALSE(std::filesystem::exists(dir.File(name))) << name;
    }
}

TEST(ViewerProfiles, LeavesOutWhatTheViewerDoesNotShow) {
    TempDir dir;
    const std::string shp = WriteSpreadPoints(dir, 50);
    const auto convert = [&](std::vector<std::string> args, const std::string& output) {
        args.insert(args.end(), {"-l", "NAME", shp, dir.File(output)});
        const CliResult run = Convert(args);
        EXPECT_EQ(run.code, 0) << run.err;
        return run;
    };
    convert({"--color-by", "KIND"}, "plain.kmz");
    convert({"--color-by", "KIND", "--for", "earth-pro"}, "pro.kmz");
    EXPECT_EQ(testsupport::ReadFile(dir.File("plain.kmz")),
              testsupport::ReadFile(dir.File("pro.kmz")));
    EXPECT_NE(DocumentOf(dir.File("plain.kmz")).find("<ScreenOverlay>"), std::string::npos);

    convert({"--color-by", "KIND", "--for", "earth-web"}, "web.kmz");
    const std::string earthWeb = DocumentOf(dir.File("web.kmz"));
    EXPECT_EQ(earthWeb.find("<ScreenOverlay>"), std::string::npos);
    EXPECT_EQ(CountOf(earthWeb, "<Placemark>"), 50u);
    bool legend = false;
    for (const auto& entry : testsupport::ReadZip(dir.File("web.kmz")).entries) {
        legend = legend || entry.name == "files/legend.png";
    }
    EXPECT_TRUE(legend);
    ExpectValidDocument(dir.File("web.kmz"), earthWeb);

    convert({"--for", "web"}, "ol.kml");
    const std::string ol = testsupport::ReadFile(dir.File("ol.kml"));
    EXPECT_NE(ol.find("<Icon><href>ol_files/pin.png</href></Icon>"), std::string::npos);
    EXPECT_EQ(CountOf(ol, "<styleUrl>#s0</styleUrl>"), 50u);
    EXPECT_TRUE(std::filesystem::exists(dir.File("ol_files/pin.png")));
    testsupport::ExpectValidKml(dir.File("ol.kml"));
}

// A combination a viewer cannot show is a usage error that says why and what to use.
TEST(ViewerProfiles, RefusesWhatTheViewerCannotShow) {
    TempDir dir;
    const std::string shp = WriteSpreadPoints(dir, 10);
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--regionate", "--for", "gis", shp, dir.File("out.kmz")},
         "--regionate writes tiles loaded through NetworkLinks, which QGIS, ArcGIS and GDAL do "
         "not load by view; leave out --regionate (--for gis writes what they show)"},
        {{"--regionate", "--for", "earth-web", shp, dir.File("out.kmz")},
         "--regionate writes tiles loaded through NetworkLinks, which Google Earth on the web"},
        {{"--for", "my-maps", shp, "-"},
         "--for my-maps may split the document into numbered files; name an output file, not "
         "standard output"},
        {{"--for", "web", shp, "-"},
         "--for web draws points with an icon written beside the document; name an output "
         "file, not standard output"},
        {{"--for", "earth", shp, dir.File("out.kml")},
         "--for takes earth-pro, earth-web, my-maps, gis, web or cesium, not 'earth'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const CliResult run = Convert(c.args);
        EXPECT_EQ(run.code, 2);
        EXPECT_TRUE(run.err.starts_with("error: " + c.message)) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.kmz")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.kml")));
    // Regionated tiles are within Cesium's reach of links.
    const CliResult cesium =
        Convert({"--regionate", "--for", "cesium", "--tile-size", "5", shp, dir.File("tiles.kmz")});
    EXPECT_EQ(cesium.code, 0) << cesium.err;
}

// A plain run whose document passes a profile's limits names the viewers that drop or refuse
// it and the --for that writes what they show, in the text report and in the JSON one.
TEST(ViewerProfiles, PlainRunWarnsOfTheViewersItsDocumentPasses) {
    TempDir dir;
    const std::string shp = WriteSpreadPoints(dir, 2100);
    const CliResult text = Convert({"-l", "NAME", shp, dir.File("out.kmz")});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.err.find("zorvane-convert: warning: Google My Maps will not show all of it: "
                            "refuses the file past 2000 placemarks in one file, and this one "
                            "holds 2100; --for my-maps writes what it shows\n"),
              std::string::npos)
        << text.err;
    EXPECT_EQ(text.err.find("Google Earth on the web"), std::string::npos) << text.err;

    const CliResult json = Convert(
        {"--report", "json", "--regionate", "--tile-size", "500", shp, dir.File("tiles.kmz")});
    ASSERT_EQ(json.code, 0) << json.err;
    const auto report = nlohmann::json::parse(json.err);
    ASSERT_TRUE(report.contains("viewers")) << json.err;
    const auto& viewers = report["viewers"];
    for (const char* name : {"earth-web", "my-maps", "gis", "web"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(viewers.contains(name));
        EXPECT_EQ(viewers[name]["fix"], std::string("--for ") + name);
        EXPECT_NE(viewers[name]["shortfall"].get<std::string>().find("linked tiles"),
                  std::string::npos);
    }
    EXPECT_FALSE(viewers.contains("cesium"));
    EXPECT_FALSE(viewers.contains("earth-pro"));

    // Within every limit there is nothing to say.
    TempDir small;
    const CliResult quiet =
        Convert({"--report", "json", WriteSpreadPoints(small, 20), small.File("out.kml")});
    ASSERT_EQ(quiet.code, 0) << quiet.err;
    EXPECT_FALSE(nlohmann::json::parse(quiet.err).contains("viewers"));
}

}  // namespace
