// Many shapefiles into one document: folders and .zip archives of layers, each layer in a
// Folder of its own, read by the same rules as a single input; what cannot be read is skipped
// by name, and nothing is ever written beside the inputs.
#include <gtest/gtest.h>
#include <shapefil.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/support/byte_patch.h"
#include "tests/support/cli_runner.h"
#include "tests/support/expected_kml.h"
#include "tests/support/files.h"
#include "tests/support/kml_validator.h"
#include "tests/support/ogr_reader.h"
#include "tests/support/prj_texts.h"
#include "tests/support/regionated_kmz.h"
#include "tests/support/shapefile_writer.h"
#include "tests/support/zip_reader.h"
#include "tests/support/zip_writer.h"

namespace {

using testsupport::CliResult;
using testsupport::Contains;
using testsupport::Convert;
using testsupport::CountOf;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::ZipMember;

// A county's layers: points named in UTF-8 (said by a .cpg), lines named in CP1252 (said by
// the table's language-driver byte alone), polygons in ASCII without either.
void WriteCounty(const std::string& folder) {
    std::filesystem::create_directories(folder);
    // The records per layer, 3 points, 2 lines and 1 polygon, are what the totals in the tests
    // rest on: 6 placemarks for the county, 8 once two wells are added.
    testsupport::WritePoints(folder + "/points.shp", {{127.1, 35.8}, {126.9, 37.5}, {129.0, 35.1}});
    testsupport::WriteTable(
        folder + "/points.dbf", {{"NAME", 'C', 20, 0}, {"KIND", 'C', 10, 0}},
        {{"Jeonju \xEC\xA0\x84\xEC\xA3\xBC", "city"}, {"Seoul", "city"}, {"Busan", "port"}},
        "UTF-8");
    testsupport::WriteShapes(
        folder + "/lines.shp", SHPT_ARC,
        {{{{{126.0, 35.0}, {127.0, 36.0}}}}, {{{{128.0, 35.0}, {129.0, 36.0}}}}});
    // \xE9 is the single CP1252 byte for the accented e and is no valid UTF-8 here, so a wrong
    // guess at the code page shows up in the name. No encoding is passed, unlike for the points.
    testsupport::WriteTable(folder + "/lines.dbf", {{"NAME", 'C', 20, 0}, {"KIND", 'C', 10, 0}},
                            {{"Caf\xE9 road", "road"}, {"Main", "road"}});
    // Patches the table already on disk, so it must follow WriteTable. 0x03 is the dBASE mark for
    // Windows code page 1252.
    testsupport::SetLanguageDriver(folder + "/lines.dbf", 0x03);
    testsupport::WriteShapes(
        folder + "/polygons.shp", SHPT_POLYGON,
        {{{{{126.0, 35.0}, {126.0, 36.0}, {127.0, 36.0}, {127.0, 35.0}, {126.0, 35.0}}}}});
    testsupport::WriteTable(folder + "/polygons.dbf", {{"NAME", 'C', 20, 0}, {"KIND", 'C', 10, 0}},
                            {{"Park", "green"}});
}

// The county's files as members of an archive, each layer in a sub-folder of its own and every
// extension in upper case, as national downloads come.
std::vector<ZipMember> CountyMembers(const std::string& folder) {
    // The empty prefix leaves the member names as bare file names, which the loop takes apart.
    std::vector<ZipMember> members = testsupport::EntriesOf(folder, "");
    for (ZipMember& member : members) {
        // Each name must have a dot: without one, rfind gives npos and the substr below throws.
        const std::size_t dot = member.name.rfind('.');
        std::string extension = member.name.substr(dot);
        // The lambda takes unsigned char because toupper is undefined for negative values, which a
        // plain char can hold.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        // points.shp becomes county/points/points.SHP. The stem keeps its case, so layers have the
        // same names from the archive as from the folder.
        member.name =
            "county/" + member.name.substr(0, dot) + "/" + member.name.substr(0, dot) + extension;
    }
    return members;
}

// The names of a document's layer Folders, in order.
std::vector<std::string> FolderNames(const std::string& document) {
    std::vector<std::string> names;
    // Matches a Folder whose name follows at once on the next CRLF line, so the names of
    // placemarks are not picked up.
    const std::string open = "<Folder>\r\n<name>";
    for (std::size_t at = document.find(open); at != std::string::npos;
         at = document.find(open, at + 1)) {
        const std::size_t start = at + open.size();
        // The name is taken as it stands in the markup: XML escapes are not undone.
        names.push_back(document.substr(start, document.find("</name>", start) - start));
    }
    return names;
}

// GDAL's reading of each shapefile, named as the document should name its Folder.
std::vector<testsupport::OgrLayer> InputsAsOgrReadsThem(const std::string& folder,
                                                        const std::vector<std::string>& stems) {
    std::vector<testsupport::OgrLayer> layers;
    for (const std::string& stem : stems) {
        const auto read = testsupport::ReadLayersWithOgr(folder + "/" + stem + ".shp", "NAME");
        // EXPECT and not ASSERT, since an ASSERT cannot leave a function that returns a value. A
        // layer that fails to read is left out, so the caller's comparison comes up short as well.
        EXPECT_TRUE(read && read->size() == 1u) << stem;
        if (read && !read->empty()) layers.push_back(read->front());
    }
    return layers;
}

// Converts the same county twice, from its folder and from a .zip, and requires the same bytes
// both times. The folder's document is first checked in detail, so equality carries those checks
// over to the archive.
TEST(ManyInputs, AFolderAndTheSameLayersZippedGiveOneFolderEachAsGdalReadsThem) {
    const TempDir dir;
    const std::string county = dir.File("county");
    WriteCounty(county);
    // Taken before the first run, to show at the end that neither run added anything to the input
    // folder.
    const std::vector<std::string> before = testsupport::FolderEntries(county);

    const CliResult fromFolder =
        Convert({"--label", "NAME", "--report", "json", county, dir.File("folder.kml")});
    ASSERT_EQ(fromFolder.code, 0) << fromFolder.err;
    testsupport::ExpectValidKml(dir.File("folder.kml"));
    const std::string document = ReadFile(dir.File("folder.kml"));
    // Path order, not the order in which WriteCounty made the files, which began with the points.
    EXPECT_EQ(FolderNames(document), (std::vector<std::string>{"lines", "points", "polygons"}));
    // The byte E9 of the table has become C3 A9, its UTF-8 form.
    EXPECT_TRUE(Contains(document, "<name>Caf\xC3\xA9 road</name>"));
    EXPECT_TRUE(Contains(document, "<name>Jeonju \xEC\xA0\x84\xEC\xA3\xBC</name>"));

    // With exceptions turned off, bad input gives a discarded value that the next line can report.
    // Parsing the whole of stderr also shows that the JSON report stands there alone, with no
    // loose text around it.
    const auto report = nlohmann::json::parse(fromFolder.err, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << fromFolder.err;
    EXPECT_EQ(report["placemarks"], 6);
    EXPECT_EQ(report["layers_skipped"], 0);
    // The entries are read by index below, so their number has to be settled first. They follow
    // the Folder order: 0 is lines, 1 points, 2 polygons.
    ASSERT_EQ(report["layers"].size(), 3u);
    EXPECT_EQ(report["layers"][0]["name"], "lines");
    EXPECT_EQ(report["layers"][0]["source"], county + "/lines.shp");
    EXPECT_EQ(report["layers"][1]["records"], 3);
    EXPECT_EQ(report["layers"][1]["written"], 3);
    EXPECT_EQ(report["layers"][2]["skipped"], 0);
    EXPECT_EQ(report["layers"][0]["code_page"], "CP1252");

    // The archive lies beside the county folder, not in it, so the listing taken before still
    // holds.
    testsupport::WriteZip(dir.File("county.zip"), CountyMembers(county));
    const CliResult fromZip =
        Convert({"--label", "NAME", dir.File("county.zip"), dir.File("zip.kml")});
    ASSERT_EQ(fromZip.code, 0) << fromZip.err;
    testsupport::ExpectValidKml(dir.File("zip.kml"));
    // Read from memory through the archive, every layer reads exactly as from the disk.
    EXPECT_EQ(ReadFile(dir.File("zip.kml")), document);
    // A layer from an archive is named by the archive's path followed by the member's path, with
    // the upper-case extension as stored.
    EXPECT_TRUE(Contains(fromZip.err, "layer 'points' (" + dir.File("county.zip") +
                                          "/county/points/points.SHP): 3 records, 3 placemarks "
                                          "written, 0 records skipped; code page UTF-8\n"))
        << fromZip.err;
    EXPECT_TRUE(Contains(fromZip.err, "3 layers converted, 0 layers skipped\n")) << fromZip.err;

    // Nothing was written beside the inputs, nor extracted from the archive.
    EXPECT_EQ(testsupport::FolderEntries(county), before);
    // The full listing of the temporary folder: the inputs and the two documents, and no unpacked
    // or temporary file.
    EXPECT_EQ(testsupport::FolderEntries(dir.Path()),
              (std::vector<std::string>{"county", "county.zip", "folder.kml", "zip.kml"}));

    // The checks above need no GDAL, so the skip comes after them and they run on any machine.
    if (!testsupport::OgrInfoAvailable()) GTEST_SKIP() << "ogrinfo (gdal-bin) is not installed";
    // GDAL shows a placemark's name as the field Name, while the shapefiles' own field is NAME, so
    // the two sides are asked for differently spelled fields.
    const auto written = testsupport::ReadLayersWithOgr(dir.File("folder.kml"), "Name");
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, InputsAsOgrReadsThem(county, {"lines", "points", "polygons"}));
}

TEST(ManyInputs, ALayerLackingAFieldIsConvertedWithoutItAndStylesKeepApart) {
    const TempDir dir;
    const std::string folder = dir.File("in");
    WriteCounty(folder);
    // Wells have KIND but no NAME: of the three options below, --label and --time miss their field
    // while --color-by finds its own.
    testsupport::WritePoints(folder + "/wells.shp", {{127.5, 36.5}, {127.6, 36.6}});
    testsupport::WriteTable(folder + "/wells.dbf", {{"KIND", 'C', 10, 0}}, {{"well"}, {"dry"}});

    const CliResult r = Convert(
        {"--label", "NAME", "--color-by", "KIND", "--time", "NAME", folder, dir.File("out.kml")});
    ASSERT_EQ(r.code, 0) << r.err;
    testsupport::ExpectValidKml(dir.File("out.kml"));
    // One warning for --label and one for --time, not one for each record or each option that
    // works.
    EXPECT_EQ(CountOf(r.err, "'wells': no field 'NAME'"), 2) << r.err;
    EXPECT_TRUE(Contains(r.err,
                         "warning: 'wells': no field 'NAME'; --label is left out for this "
                         "layer\n"))
        << r.err;
    const std::string document = ReadFile(dir.File("out.kml"));
    // wells sorts last among the layers, so everything from here to the end of the document is its
    // Folder and what closes it.
    const std::size_t wells = document.find("<Folder>\r\n<name>wells</name>");
    ASSERT_NE(wells, std::string::npos);
    EXPECT_EQ(CountOf(document.substr(wells), "<name>"), 1);  // the Folder's own
    // Both wells are still written: a missing label field costs the names, not the records.
    EXPECT_EQ(CountOf(document.substr(wells), "<Placemark>"), 2);

    // Every layer's classes have Style ids of their own, and each placemark finds its style.
    std::set<std::string> ids;
    const std::string idOpen = "<Style id=\"";
    for (std::size_t at = document.find(idOpen); at != std::string::npos;
         at = document.find(idOpen, at + 1)) {
        const std::size_t start = at + idOpen.size();
        // insert reports false for an id seen before, so two layers sharing a Style id fail here.
        // That matters because ids count for the whole document, not per Folder.
        EXPECT_TRUE(ids.insert(document.substr(start, document.find('"', start) - start)).second);
    }
    // Records with the same value share a style: the two roads give one, and the two cities and
    // the port give two.
    EXPECT_EQ(ids.size(), 1u + 1u + 2u + 2u);  // green; road; city, port; dry, well
    const std::string urlOpen = "<styleUrl>#";
    for (std::size_t at = document.find(urlOpen); at != std::string::npos;
         at = document.find(urlOpen, at + 1)) {
        const std::size_t start = at + urlOpen.size();
        // A styleUrl must point at an id collected above, so a reference left without its Style
        // fails.
        EXPECT_TRUE(ids.contains(document.substr(start, document.find('<', start) - start)));
    }
}

TEST(ManyInputs, ListingFieldsOfAFolderOrArchiveNamesEachLayer) {
    const TempDir dir;
    const std::string county = dir.File("county");
    WriteCounty(county);
    // A shapefile without a .dbf. It sorts before the other layers, yet it adds nothing to the
    // listing, only a warning on the error stream.
    testsupport::WritePoints(county + "/bare.shp", {{1, 2}});
    testsupport::WriteZip(dir.File("county.zip"), CountyMembers(county));
    // Each line holds the layer's path within the input, the field's index from 0, its name and
    // its type, parted by tabs.
    const std::string each = "lines.shp\t0\tNAME\tstring\nlines.shp\t1\tKIND\tstring\n";
    const CliResult folder = Convert({"--list-fields", county});
    EXPECT_EQ(folder.code, 0);
    EXPECT_TRUE(folder.out.starts_with(each)) << folder.out;
    // Three layers with two fields each. The warning does not count, as it goes to stderr.
    EXPECT_EQ(CountOf(folder.out, "\n"), 6);
    EXPECT_EQ(folder.err, "zorvane-convert: warning: 'bare.shp' has no readable table\n");
    const CliResult zip = Convert({"--list-fields", dir.File("county.zip")});
    EXPECT_EQ(zip.code, 0);
    EXPECT_TRUE(zip.out.starts_with("county/lines/lines.SHP\t0\tNAME\tstring\n")) << zip.out;
    EXPECT_EQ(CountOf(zip.out, "\n"), 6);
}

// Mixes one good layer with four that fail in different ways. The run must still succeed, convert
// the good one, and name each of the others in a warning.
TEST(ManyInputs, LayersThatCannotBeReadAreSkippedByNameAmongGoodOnes) {
    const TempDir dir;
    const std::string files = dir.File("files");
    std::filesystem::create_directories(files);
    testsupport::WritePoints(files + "/good.shp", {{1, 2}, {3, 4}});
    testsupport::WriteTable(files + "/good.dbf", {{"NAME", 'C', 10, 0}}, {{"a"}, {"b"}});
    testsupport::WritePoints(files + "/crc.shp", {{5, 6}});
    testsupport::WritePoints(files + "/bomb.shp", {{7, 8}});
    testsupport::WriteTable(files + "/bomb.dbf", {{"NAME", 'C', 10, 0}}, {{"c"}});
    std::vector<ZipMember> members = testsupport::EntriesOf(files, "");
    const std::string shp = ReadFile(files + "/good.shp");
    // A shapefile's header alone takes 100 bytes, so 50 cut it in half. The .shx is whole, which
    // leaves the .shp as the cause of the failure.
    members.push_back({"damaged.shp", shp.substr(0, 50)});
    members.push_back({"damaged.shx", ReadFile(files + "/good.shx")});
    // The content is that of the good layer, so the path leading out of the archive is the one
    // reason to refuse it.
    members.push_back({"../evil.shp", shp});
    members.push_back({"../evil.shx", ReadFile(files + "/good.shx")});
    testsupport::WriteZip(dir.File("mixed.zip"), members);
    // A checksum that does not match, and a table claiming to expand about 4 GB.
    testsupport::EditZipMember(dir.File("mixed.zip"), "crc.shp", {.crc = 0x12345678u});
    // The claim stays below 0xFFFFFFFF, which in a ZIP entry would mean that the real size stands
    // in a Zip64 field.
    testsupport::EditZipMember(dir.File("mixed.zip"), "bomb.dbf", {.size = 0xFFFFFFF0u});

    const CliResult r = Convert(
        {"--report", "json", "--label", "NAME", dir.File("mixed.zip"), dir.File("out.kml")});
    ASSERT_EQ(r.code, 0) << r.err;
    testsupport::ExpectValidKml(dir.File("out.kml"));
    const auto report = nlohmann::json::parse(r.err, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << r.err;
    // bomb, crc and damaged. The member with the bad path has a warning, but is not counted here
    // or listed among the layers.
    EXPECT_EQ(report["layers_skipped"], 3);
    EXPECT_EQ(report["placemarks"], 2);
    std::vector<std::string> names;
    for (const auto& layer : report["layers"]) names.push_back(layer["name"]);
    // Skipped layers keep their place in the report, in path order with the converted one.
    EXPECT_EQ(names, (std::vector<std::string>{"bomb", "crc", "damaged", "good"}));
    const std::string warnings = report["warnings"].dump();
    // The phrases hold no double quotes, which dump would escape, so they can be searched for in
    // the JSON text as they are. The shapes of bomb are good: its table alone causes the skip.
    for (const char* said :
         {"'../evil.shp' in '", "'bomb' (bomb.shp) was skipped: 'bomb.dbf' would expand",
          "'crc' (crc.shp) was skipped: ", "'damaged' (damaged.shp) was skipped: "}) {
        EXPECT_TRUE(Contains(warnings, said)) << said << " in " << warnings;
    }
    // A skipped layer leaves no empty Folder behind.
    EXPECT_EQ(FolderNames(ReadFile(dir.File("out.kml"))), std::vector<std::string>{"good"});
    EXPECT_EQ(testsupport::FolderEntries(dir.Path()),
              (std::vector<std::string>{"files", "mixed.zip", "out.kml"}));
    // From a folder directly inside the temporary one, ../evil.shp would land at this path.
    EXPECT_FALSE(std::filesystem::exists(dir.File("evil.shp")));

    if (!testsupport::OgrInfoAvailable()) GTEST_SKIP() << "ogrinfo (gdal-bin) is not installed";
    const auto written = testsupport::ReadLayersWithOgr(dir.File("out.kml"), "Name");
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, InputsAsOgrReadsThem(files, {"good"}));
}

TEST(ManyInputs, EveryLayerIsReprojectedFromItsOwnPrjInsideTheArchive) {
    const TempDir dir;
    const std::string files = dir.File("files");
    std::filesystem::create_directories(files);
    testsupport::WritePoints(files + "/utm.shp", {{500000, 4000000}});
    testsupport::WriteFile(files + "/utm.prj", testsupport::kUtm52NorthPrj);
    // Nearly the same numbers as the UTM layer, but no .prj: nothing says what they mean, and the
    // layer must not borrow the projection of its neighbour.
    testsupport::WritePoints(files + "/unknown.shp", {{400000, 4000000}});
    testsupport::WriteZip(dir.File("two.zip"), testsupport::EntriesOf(files, "data/"));

    const CliResult r = Convert({"--to-wgs84", dir.File("two.zip"), dir.File("out.kml")});
    // One converted layer is enough for exit code 0; the other is reported as skipped.
    ASSERT_EQ(r.code, 0) << r.err;
    testsupport::ExpectValidKml(dir.File("out.kml"));
    const std::string document = ReadFile(dir.File("out.kml"));
    EXPECT_EQ(FolderNames(document), std::vector<std::string>{"utm"});
    // The easting 500000 lies on the zone's central meridian, 129 E, which shows that utm.prj was
    // found and applied inside the archive.
    EXPECT_TRUE(Contains(document, "<coordinates>129.000000,36.")) << document;
    EXPECT_TRUE(Contains(r.err,
                         "warning: 'unknown' (data/unknown.shp) was skipped: cannot "
                         "reproject it to WGS84: no readable .prj"))
        << r.err;
    EXPECT_TRUE(Contains(r.err, "1 layers converted, 1 layers skipped\n")) << r.err;
}

// Tiles are boxes of longitude/latitude: a projected layer is skipped from the tree by name
// unless --to-wgs84 moves it; the layers that are tiled still are.
TEST(ManyInputs, RegionateSkipsAProjectedLayerUnlessMovedToWgs84) {
    const TempDir dir;
    const std::string files = dir.File("files");
    std::filesystem::create_directories(files);
    testsupport::WritePoints(files + "/utm.shp", {{500000, 4000000}});
    testsupport::WriteFile(files + "/utm.prj", testsupport::kUtm52NorthPrj);
    testsupport::WritePoints(files + "/geo.shp", {{127.0, 36.0}, {127.5, 36.5}});
    // A geographic system in degrees, so this layer can be tiled as it is, with or without
    // --to-wgs84.
    testsupport::WriteFile(files + "/geo.prj",
                           "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\","
                           "6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\","
                           "0.0174532925199433]]");
    struct Case {
        std::vector<std::string> options;
        std::map<std::string, int> names;
        std::string says;
    };
    // No label is asked for, so the placemarks have no name and are all counted under the empty
    // one: the 2 of geo alone, or 3 once the UTM point has been moved.
    const std::vector<Case> cases = {
        {{}, {{"", 2}}, "1 layers converted, 1 layers skipped\n"},
        {{"--to-wgs84"}, {{"", 3}}, "2 layers converted, 0 layers skipped\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = {"--regionate"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {files, dir.File("out.kmz")});
        const CliResult r = Convert(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(Contains(r.err, c.says)) << r.err;
        // Compares two truth values: the warning has to appear in the run without --to-wgs84 and
        // has to be absent from the run with it.
        EXPECT_EQ(Contains(r.err,
                           "warning: 'utm' (utm.shp) was skipped: --regionate needs "
                           "longitude/latitude positions, and it is projected (WGS 84 / UTM zone "
                           "52N); add --to-wgs84\n"),
                  c.options.empty())
            << r.err;
        const testsupport::RegionatedKmz tree(dir.File("out.kmz"));
        // Check returns what it finds wrong as a list of texts, so comparing with an empty list
        // prints the findings on failure.
        EXPECT_EQ(tree.Check(1000, 5.0000001e-7), std::vector<std::string>{});
        EXPECT_EQ(tree.NameCounts(), c.names);
        EXPECT_EQ(tree.Validate(dir.File("unpacked")), "");
    }
}

// Three ways to end with nothing: layers found but none readable, no shapefile found, and a path
// that does not exist. Each has its own message, exits with 1, and leaves no output file.
TEST(ManyInputs, NoLayerToConvertFailsAndWritesNothing) {
    const TempDir dir;
    // The members have the right extension but plain text as content, so they are found as layers
    // and fail when they are read.
    testsupport::WriteZip(dir.File("bad.zip"), {{"a.shp", "no shapefile"}, {"b/b.shp", "none"}});
    std::filesystem::create_directories(dir.File("empty"));
    struct Case {
        std::vector<std::string> inputs;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{dir.File("bad.zip")}, "no layer could be converted; nothing was written\n"},
        {{dir.File("empty")}, "no shapefile to convert; nothing was written\n"},
        {{dir.File("empty"), dir.File("nowhere")},
         "cannot open '" + dir.File("nowhere") + "': no such file or folder\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = c.inputs;
        args.push_back(dir.File("out.kml"));
        const CliResult r = Convert(args);
        EXPECT_EQ(r.code, 1);
        // Only the end is compared, since warnings about the single layers may come before the
        // final message.
        EXPECT_TRUE(r.err.ends_with("zorvane-convert: " + c.says)) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.File("out.kml")));
    }
}

// Aims the output once at the archive named on the command line and once at a table that is
// reached through its folder. Comparing the output with the given arguments alone would miss the
// second.
TEST(ManyInputs, TheOutputIsNeverOneOfTheInputs) {
    const TempDir dir;
    WriteCounty(dir.File("county"));
    testsupport::WriteZip(dir.File("county.zip"), CountyMembers(dir.File("county")));
    // The bytes are kept from before the runs, because a refusal that came after the file had been
    // opened for writing would already have emptied it.
    const std::string zip = ReadFile(dir.File("county.zip"));
    const std::string table = ReadFile(dir.File("county/lines.dbf"));
    for (const std::string& output : {dir.File("county.zip"), dir.File("county/lines.dbf")}) {
        SCOPED_TRACE(output);
        const CliResult r = Convert({dir.File("county"), dir.File("county.zip"), output});
        EXPECT_EQ(r.code, 1);
        // The whole of stderr is compared, so the refusal is the only thing said.
        EXPECT_EQ(r.err, "zorvane-convert: will not write '" + output + "': it is the input '" +
                             output + "'; nothing was written\n");
    }
    EXPECT_EQ(ReadFile(dir.File("county.zip")), zip);
    EXPECT_EQ(ReadFile(dir.File("county/lines.dbf")), table);
}

// Sets two orders against each other. Within the folder, north comes before south although south
// was written first; across inputs the command line decides, so alpha follows first although it
// sorts before it.
TEST(ManyInputs, LayersComeInInputOrderThenPathOrderNamedApartWhereNamesRepeat) {
    const TempDir dir;
    std::filesystem::create_directories(dir.File("first/south"));
    std::filesystem::create_directories(dir.File("first/north"));
    testsupport::WritePoints(dir.File("first/south/roads.shp"), {{1, 1}});
    testsupport::WritePoints(dir.File("first/north/roads.shp"), {{2, 2}});
    testsupport::WritePoints(dir.File("alpha.shp"), {{3, 3}});
    // A file name in Latin-1: a byte that is no UTF-8.
    testsupport::WritePoints(dir.File("caf\xE9.shp"), {{4, 4}});
    const CliResult r = Convert(
        {dir.File("first"), dir.File("alpha.shp"), dir.File("caf\xE9.shp"), dir.File("out.kml")});
    ASSERT_EQ(r.code, 0) << r.err;
    testsupport::ExpectValidKml(dir.File("out.kml"));
    // Both roads layers take their sub-folder into the name to tell them apart, while alpha is
    // unique and stays short. The lone byte E9 becomes EF BF BD, the replacement character, since
    // the document has to be valid UTF-8.
    EXPECT_EQ(FolderNames(ReadFile(dir.File("out.kml"))),
              (std::vector<std::string>{"north/roads", "south/roads", "alpha", "caf\xEF\xBF\xBD"}));
}

// What the tiles of a regionated archive hold, layer by layer: each layer Folder's placemark
// names (empty for a placemark without one) over all tiles, the Folders' order within each
// tile, and the placemarks outside any Folder.
struct TiledLayers {
    // Multisets, so that repeats count: a record written to two tiles would show up twice, and two
    // placemarks without names are two empty strings.
    std::map<std::string, std::multiset<std::string>> names;
    std::vector<std::vector<std::string>> folderOrders;
    int loose = 0;
    // Gathered as text and not failed on the spot, so the test can compare the list with an empty
    // one and print all of it.
    std::vector<std::string> faults;
};

// Reads the tiles as plain text. The layers must be given in the order the converter numbers them,
// because the position gives the style prefix that is looked for.
TiledLayers LayersOfTiles(const testsupport::ZipContents& archive,
                          const std::vector<std::string>& layers) {
    TiledLayers tiled;
    const std::string folderOpen = "<Folder>\r\n<name>";
    for (const testsupport::ZipEntry& entry : archive.entries) {
        if (!entry.name.starts_with("tiles/")) continue;
        const std::string& text = entry.content;
        tiled.folderOrders.push_back(FolderNames(text));
        int inFolders = 0;
        for (std::size_t at = text.find(folderOpen); at != std::string::npos;
             at = text.find(folderOpen, at + 1)) {
            const std::size_t start = at + folderOpen.size();
            const std::string layer = text.substr(start, text.find("</name>", start) - start);
            // The first closing tag is taken as the end, which holds as long as layer Folders
            // contain no Folders of their own.
            const std::size_t end = text.find("</Folder>", start);
            const std::string folder = text.substr(start, end - start);
            // For a layer not in the list this is the list's size, so with four layers it looks
            // for l5s, which none of the four uses.
            const auto index = std::find(layers.begin(), layers.end(), layer) - layers.begin();
            // Each layer's styles are its own: l1s0, l1s1, ... for the first.
            const std::string ownStyle = "<styleUrl>#l" + std::to_string(index + 1) + "s";
            // Equal counts mean that each reference in the Folder begins with the layer's own
            // prefix. For points, second in the list, that is #l2s; the s after the number keeps
            // l1 from matching l11.
            if (CountOf(folder, "<styleUrl>") != CountOf(folder, ownStyle)) {
                tiled.faults.push_back(entry.name + ": '" + layer + "' refers to other styles");
            }
            const std::string placemarkOpen = "<Placemark>\r\n";
            for (std::size_t p = folder.find(placemarkOpen); p != std::string::npos;
                 p = folder.find(placemarkOpen, p + 1)) {
                ++inFolders;
                const std::size_t name = p + placemarkOpen.size();
                std::string named;
                // A name, where there is one, follows the opening tag directly; 6 is the length of
                // <name>. Otherwise the placemark goes in as an empty string, so it is still
                // counted.
                if (folder.compare(name, 6, "<name>") == 0) {
                    named = folder.substr(name + 6, folder.find("</name>", name) - name - 6);
                }
                tiled.names[layer].insert(named);
            }
        }
        // Placemarks in the whole tile less those met inside Folders: what remains stands outside
        // any layer.
        tiled.loose += CountOf(text, "<Placemark>") - inFolders;
    }
    return tiled;
}

// Every layer of a folder or a .zip goes into one tree of tiles: each record exactly once, in
// its layer's Folder, with its layer's styles, the same from the archive as from the disk.
TEST(ManyInputs, RegionateTilesEveryLayerInOneTree) {
    const TempDir dir;
    const std::string county = dir.File("county");
    WriteCounty(county);
    testsupport::WritePoints(county + "/wells.shp", {{127.5, 36.5}, {127.6, 36.6}});
    testsupport::WriteTable(county + "/wells.dbf", {{"KIND", 'C', 10, 0}}, {{"well"}, {"dry"}});
    testsupport::WriteZip(dir.File("county.zip"), CountyMembers(county));
    // In path order, the order in which the layers are numbered for their styles.
    const std::vector<std::string> layers = {"lines", "points", "polygons", "wells"};

    std::map<std::string, std::string> fromFolder;
    // The folder has to come first: its archive becomes the reference with which the run from the
    // .zip is compared.
    for (const std::string& input : {county, dir.File("county.zip")}) {
        SCOPED_TRACE(input);
        // Both runs write to the same path, so each result is read before the next run replaces
        // it.
        const std::string kmz = dir.File("out.kmz");
        const CliResult r = Convert({"--regionate", "--tile-size", "2", "--label", "NAME",
                                     "--color-by", "KIND", "--report", "json", input, kmz});
        ASSERT_EQ(r.code, 0) << r.err;
        const auto report = nlohmann::json::parse(r.err, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << r.err;
        // The layer lacking the label says so once, as in a plain document.
        EXPECT_EQ(report["warnings"],
                  nlohmann::json::array({"'wells': no field 'NAME'; --label is left out for "
                                         "this layer"}));
        // 2 lines, 3 points, 1 polygon and 2 wells. With at most 2 placemarks to a tile, 8 records
        // need at least 4 tiles.
        EXPECT_EQ(report["placemarks"], 8);
        EXPECT_EQ(report["layers_skipped"], 0);
        EXPECT_GE(report["tiles"], 4);
        EXPECT_EQ(report["largest_tile"], 2);

        const testsupport::RegionatedKmz tree(kmz);
        EXPECT_EQ(tree.Check(2, 5.0000001e-7), std::vector<std::string>{});
        EXPECT_EQ(tree.Validate(dir.File("unpacked")), "");
        const testsupport::ZipContents archive = testsupport::ReadZip(kmz);
        ASSERT_TRUE(archive.opened);
        const TiledLayers tiled = LayersOfTiles(archive, layers);
        EXPECT_EQ(tiled.faults, std::vector<std::string>{});
        // Together with the names below this accounts for each record: none outside a Folder, none
        // lost, none written twice.
        EXPECT_EQ(tiled.loose, 0);
        EXPECT_EQ(tiled.names,
                  (std::map<std::string, std::multiset<std::string>>{
                      {"lines", {"Caf\xC3\xA9 road", "Main"}},
                      {"points", {"Busan", "Jeonju \xEC\xA0\x84\xEC\xA3\xBC", "Seoul"}},
                      {"polygons", {"Park"}},
                      {"wells", {"", ""}}}));
        // A tile may hold just some of the layers, so their order is checked and not the full
        // list.
        for (const std::vector<std::string>& order : tiled.folderOrders) {
            EXPECT_TRUE(std::is_sorted(order.begin(), order.end()))
                << testing::PrintToString(order);
        }
        // Read from memory through the archive, every layer reads exactly as from the disk.
        if (fromFolder.empty()) {
            fromFolder = archive.ByName();
        } else {
            EXPECT_EQ(archive.ByName(), fromFolder);
        }
    }

    if (!testsupport::OgrInfoAvailable()) GTEST_SKIP() << "ogrinfo (gdal-bin) is not installed";
    // GDAL reads each tile's Folders as layers; together they hold what it reads of the inputs.
    std::map<std::string, std::multiset<std::string>> read;
    std::map<std::string, int> features;
    for (const auto& [name, content] : fromFolder) {
        // fromFolder holds all members of the archive; the root document and anything that is not
        // KML are passed over.
        if (!name.starts_with("tiles/") || !name.ends_with(".kml")) continue;
        // One scratch file, overwritten for each tile, gives GDAL something on disk to open.
        const std::string file = dir.File("tile.kml");
        testsupport::WriteFile(file, content);
        const auto tile = testsupport::ReadLayersWithOgr(file, "Name");
        ASSERT_TRUE(tile) << name;
        for (const testsupport::OgrLayer& layer : *tile) {
            // A layer is spread over several tiles, so its count and its names are summed across
            // them before the comparison.
            features[layer.name] += layer.features;
            read[layer.name].insert(layer.values.begin(), layer.values.end());
        }
    }
    for (const testsupport::OgrLayer& input : InputsAsOgrReadsThem(county, layers)) {
        SCOPED_TRACE(input.name);
        EXPECT_EQ(features[input.name], input.features);
        // wells has no NAME field to read values from; where there are none, the number of
        // features alone is compared.
        if (!input.values.empty()) {
            // As multisets, because the tiles give the records in another order than the shapefile
            // does.
            EXPECT_EQ(read[input.name],
                      std::multiset<std::string>(input.values.begin(), input.values.end()));
        }
    }
}

}  // namespace
