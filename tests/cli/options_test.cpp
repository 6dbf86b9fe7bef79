/*
 * Drives the converter's command line end to end: the tests write small shapefiles, tables and
 * .prj texts into a temporary directory, run a conversion, and compare the exit code, the stderr
 * text and the KML or KMZ with what they expect. Convert hands back the code and stderr in a
 * CliResult, while the documents are read from disk with ReadFile or ReadKmz. Much of stderr and
 * of the output is compared word for word, so a reworded message or a changed number format shows
 * up here. Inputs have to be complete before the run, because .dbf, .cpg and .prj are found by
 * their place beside the .shp. Runs that need another environment or a file size limit go through
 * a child process, so the setting ends with that child.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <shapefil.h>
#include <zip.h>

#include "platform/code_page.h"
#include "platform/code_page_detector.h"
#include "tests/support/byte_patch.h"
#include "tests/support/child_process.h"
#include "tests/support/cli_runner.h"
#include "tests/support/expected_kml.h"
#include "tests/support/kml_validator.h"
#include "tests/support/prj_texts.h"
#include "tests/support/shapefile_writer.h"
#include "tests/support/zip_reader.h"

namespace {

using testsupport::CliResult;
using testsupport::Convert;
using testsupport::ExpectValidKml;
using testsupport::KmlDocument;
using testsupport::KmlPlacemark;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Korea 2000 / Central Belt 2010 (EPSG:5186) and WGS 84 / UTM zone 52N (EPSG:32652), as ESRI
// software writes them into a .prj.
constexpr std::string_view kKoreaCentralBelt =
    "PROJCS[\"Korea_2000_Korea_Central_Belt_2010\",GEOGCS[\"GCS_Korea_2000\","
    "DATUM[\"D_Korea_2000\",SPHEROID[\"GRS_1980\",6378137.0,298.257222101]],"
    "PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
    "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",200000.0],"
    "PARAMETER[\"False_Northing\",600000.0],PARAMETER[\"Central_Meridian\",127.0],"
    "PARAMETER[\"Scale_Factor\",1.0],PARAMETER[\"Latitude_Of_Origin\",38.0],"
    "UNIT[\"Meter\",1.0]]";
// This zone has its central meridian at 129E and a false easting of 500000, which is why the tests
// below expect the stored point (500000, 0) at 129E on the equator.
constexpr std::string_view kUtm52North = testsupport::kUtm52NorthPrj;
// A .prj of a peer's test data: PROJ reads it, but has no inverse of its projection.
constexpr const char* kNoInverse =
    "PROJCS[\"Unknown\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\","
    "6378137,298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"Degree\",0.017453292519943295]],"
    "PROJECTION[\"Unknown Projection\"],PARAMETER[\"central_meridian\",0],"
    "PARAMETER[\"false_easting\",0],PARAMETER[\"false_northing\",0],UNIT[\"Meter\",1],"
    "PARAMETER[\"standard_parallel_1\",0.0]]";
// The text ends in a line break, so the conversions that use it also show that trailing white
// space in a .prj does no harm.
constexpr std::string_view kWgs84Geographic =
    "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,"
    "298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]\r\n";

// A C-shaped parcel (its centroid, 4.416667,5, lies in the notch) and a square ring whose hole
// holds its centroid (4.785714,5). Outer rings clockwise, holes counter-clockwise.
void WriteParcels(const std::string& shp) {
    // The C has area 100 - 28 = 72 and x moment 500 - 28 * 6.5 = 318, so its centroid is at x =
    // 318 / 72 = 4.416667. The ring has area 100 - 30 = 70 and x moment 500 - 30 * 5.5 = 335,
    // giving 335 / 70 = 4.785714. Both shapes are symmetric about y = 5. Changing a corner changes
    // the numbers expected by the tests that call this.
    testsupport::WriteShapes(
        shp, SHPT_POLYGON,
        {{{{{0, 0}, {0, 10}, {10, 10}, {10, 7}, {3, 7}, {3, 3}, {10, 3}, {10, 0}, {0, 0}}}},
         {{{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}},
           {{3, 2}, {8, 2}, {8, 8}, {3, 8}, {3, 2}}}}});
}

// The first document is spelled out in full instead of being built with KmlDocument, so it pins
// the format on its own: CRLF line ends, six decimals, longitude first, escaped markup in names,
// and no line break after the closing kml tag.
TEST(ConvertDefaults, WriteTheSameDocumentAsBefore) {
    TempDir dir;
    testsupport::WritePoints(dir.File("cities.shp"), {{126.978, 37.5665}, {129.0756, 35.1796}});
    // The last argument becomes the .cpg beside the table, which the report then quotes as the
    // source of the code page.
    testsupport::WriteTable(dir.File("cities.dbf"), {{"NAME"}}, {{"Seoul"}, {"AT&T <Busan>"}},
                            "UTF-8");
    WriteParcels(dir.File("parcels.shp"));

    const CliResult named = Convert({"-l", "NAME", dir.File("cities.shp"), dir.File("cities.kml")});
    ASSERT_EQ(named.code, 0) << named.err;
    EXPECT_EQ(ReadFile(dir.File("cities.kml")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
              "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\r\n"
              "<Document>\r\n"
              "<Placemark>\r\n"
              "<name>Seoul</name>\r\n"
              "<Point>\r\n"
              "<coordinates>126.978000,37.566500</coordinates>\r\n"
              "</Point>\r\n"
              "</Placemark>\r\n"
              "<Placemark>\r\n"
              "<name>AT&amp;T &lt;Busan&gt;</name>\r\n"
              "<Point>\r\n"
              "<coordinates>129.075600,35.179600</coordinates>\r\n"
              "</Point>\r\n"
              "</Placemark>\r\n"
              "</Document>\r\n"
              "</kml>");
    // In range: the report is the only line.
    EXPECT_EQ(named.err,
              "zorvane-convert: 2 placemarks written, 0 records skipped, 0 names left out, 0 "
              "bytes replaced; code page UTF-8 (.cpg says UTF-8)\n");

    // Run without -l and without a table: the placemarks carry a position and no name.
    const CliResult parcels = Convert({dir.File("parcels.shp"), dir.File("parcels.kml")});
    ASSERT_EQ(parcels.code, 0) << parcels.err;
    EXPECT_EQ(ReadFile(dir.File("parcels.kml")),
              KmlDocument({KmlPlacemark("4.416667,5.000000"), KmlPlacemark("4.785714,5.000000")}));
    ExpectValidKml(dir.File("cities.kml"));
    ExpectValidKml(dir.File("parcels.kml"));
}

// Where the code page came from, in the words of the report, and the counts beside it.
TEST(ConvertReport, NamesTheCodePageAndItsSource) {
    // A null cpg means the table gets no .cpg, and an ldid of 0 leaves the language-driver byte as
    // WriteTable set it. The last two members are the code page and the source as the report
    // should phrase them.
    struct Case {
        const char* what;
        const char* cpg;
        unsigned char ldid;
        std::vector<std::string> extraArgs;
        std::string codePage;
        std::string source;
    };
    // Four bytes of Korean are too little to be sure of; whatever the detector makes of them.
    const std::string guess = platform::DetectCodePage("\xBC\xAD\xBF\xEF\n").codePage;
    // The cases also fix which source wins. --encoding overrides a .cpg that says CP1252, the
    // driver byte decides when there is no .cpg, and a byte that settles nothing leaves the choice
    // to the text, with the byte still named in the report.
    const Case cases[] = {
        {"cpg", "CP949", 0, {}, "CP949", ".cpg says CP949"},
        {"language driver", nullptr, 0x79, {}, "CP949", "language-driver byte 0x79"},
        {"encoding option", "CP1252", 0, {"--encoding", "cp949"}, "CP949", "--encoding"},
        {"text", nullptr, 0x57, {}, guess, "detected from the text (language-driver byte 0x57)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // A null record is skipped; the third record has no row, so its name is left out.
        testsupport::WriteShapes(dir.File("a.shp"), SHPT_POINT,
                                 {{{{{126.978, 37.5665}}}}, {}, {{{{129.0756, 35.1796}}}}});
        // Rows belong to records by number, not to the placemarks written. Row "x" goes with the
        // null record in the middle, so the third record is left without a name; pairing rows with
        // placemarks would have reported 0 names left out.
        testsupport::WriteTable(dir.File("a.dbf"), {{"NAME"}}, {{"\xBC\xAD\xBF\xEF"}, {"x"}},
                                c.cpg);
        // Has to follow WriteTable, since it changes a byte in the finished table.
        if (c.ldid != 0) testsupport::SetLanguageDriver(dir.File("a.dbf"), c.ldid);
        std::vector<std::string> args = c.extraArgs;
        args.insert(args.end(), {"-l", "NAME", dir.File("a.shp"), dir.File("a.kml")});
        const CliResult text = Convert(args);
        ASSERT_EQ(text.code, 0) << text.err;
        // The expected text stops before the count of replaced bytes, because that number depends
        // on the code page, and in the last case the code page is whatever the detector picked.
        EXPECT_NE(text.err.find("zorvane-convert: 2 placemarks written, 1 records skipped, 1 "
                                "names left out, "),
                  std::string::npos)
            << text.err;
        EXPECT_NE(text.err.find("; code page " + c.codePage + " (" + c.source + ")\n"),
                  std::string::npos)
            << text.err;

        // The JSON run repeats the same conversion onto the same output, so both report forms must
        // agree on the counts and on the source of the code page.
        args.insert(args.begin(), {"--report", "json"});
        const CliResult json = Convert(args);
        ASSERT_EQ(json.code, 0) << json.err;
        EXPECT_NE(json.err.find("{\"placemarks\":2,\"skipped_records\":1,\"names_left_out\":1,"),
                  std::string::npos)
            << json.err;
        EXPECT_NE(json.err.find(",\"code_page\":\"" + c.codePage + "\",\"code_page_source\":\"" +
                                c.source + "\","),
                  std::string::npos)
            << json.err;
        ExpectValidKml(dir.File("a.kml"));
    }
}

// Each undecodable byte counts by itself, so two 0xFF in one name give 2. The name is written as
// two adjacent literals because a hex escape takes every hex digit that follows: in a single
// literal the b would be read as part of the first escape.
TEST(ConvertReport, CountsReplacedBytesAndKeepsToOneLine) {
    TempDir dir;
    testsupport::WritePoints(dir.File("a.shp"), {{1, 2}});
    // 0xFF starts no UTF-8 sequence.
    testsupport::WriteTable(dir.File("a.dbf"), {{"NAME"}},
                            {{"a\xFF"
                              "b\xFF"}},
                            "UTF-8");
    // -l accepts a field number as well as a name, counted from 0, so this picks the only column.
    const CliResult text = Convert({"-l", "0", dir.File("a.shp"), dir.File("a.kml")});
    ASSERT_EQ(text.code, 0);
    EXPECT_EQ(text.err,
              "zorvane-convert: 1 placemarks written, 0 records skipped, 0 names left out, 2 "
              "bytes replaced; code page UTF-8 (.cpg says UTF-8)\n");
    // Uses the joined spelling, --report=json; the test above passes the value as a separate
    // argument. Both have to work.
    const CliResult json =
        Convert({"--report=json", "-l", "0", dir.File("a.shp"), dir.File("a.kml")});
    // The comparison covers the whole of stderr, so the JSON must stand alone on its line, and the
    // two lists have to be present even when they are empty.
    EXPECT_EQ(json.err,
              "{\"placemarks\":1,\"skipped_records\":0,\"names_left_out\":0,\"replaced_bytes\":2,"
              "\"code_page\":\"UTF-8\",\"code_page_source\":\".cpg says UTF-8\","
              "\"unreadable_records\":[],\"warnings\":[]}\n");
    EXPECT_EQ(Convert({"-q", "-l", "0", dir.File("a.shp"), dir.File("a.kml")}).err, "");
    // A bad option value ends with code 2, which keeps usage errors apart from conversions that
    // fail with code 1.
    const CliResult bad = Convert({"--report", "xml", dir.File("a.shp"), dir.File("a.kml")});
    EXPECT_EQ(bad.code, 2);
}

// Both points lie far outside -180..180 and -90..90, yet the run succeeds, warns a single time for
// the whole file and leaves the numbers as they are. Reprojection happens only when it is asked
// for.
TEST(ConvertGuard, WarnsOnceAboutProjectedCoordinatesAndWritesThemAsStored) {
    TempDir dir;
    testsupport::WritePoints(dir.File("a.shp"), {{198000, 552000}, {200000, 600000}});
    // The table is there for its .cpg: it fixes the code page, so one report text serves all the
    // cases.
    testsupport::WriteTable(dir.File("a.dbf"), {{"NAME"}}, {{"x"}, {"y"}}, "UTF-8");
    const std::string stored = KmlDocument(
        {KmlPlacemark("198000.000000,552000.000000"), KmlPlacemark("200000.000000,600000.000000")});
    const std::string report =
        "zorvane-convert: 2 placemarks written, 0 records skipped, 0 names left out, 0 bytes "
        "replaced; code page UTF-8 (.cpg says UTF-8)\n";
    // An empty prjName means the case has no .prj; otherwise prj is written under exactly that
    // name, including the case of its extension.
    struct Case {
        const char* what;
        std::string prjName;
        std::string prj;
        std::string warning;
    };
    // Only the warnings that name a coordinate system suggest --to-wgs84. In the other two cases
    // that option would have nothing usable to reproject from and would end in an error, so the
    // advice is left out.
    const Case cases[] = {
        {"named by the prj", "a.prj", std::string(kKoreaCentralBelt),
         "coordinates look projected (Korea 2000 / Central Belt 2010); use --to-wgs84"},
        {"upper-case extension", "a.PRJ", std::string(kUtm52North),
         "coordinates look projected (WGS 84 / UTM zone 52N); use --to-wgs84"},
        {"no prj", "", "",
         "coordinates look projected, not longitude/latitude, and no .prj beside the shapefile "
         "says from what; KML clients will misplace them"},
        {"prj PROJ cannot read", "a.prj", "PROJCS[\"broken\",",
         "coordinates look projected, not longitude/latitude, and PROJ cannot read the .prj "
         "beside the shapefile; KML clients will misplace them"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        // The cases share one directory, so both spellings are cleared first. Otherwise the a.PRJ
        // of the second case would still be found by the "no prj" case and change its warning.
        std::filesystem::remove(dir.File("a.prj"), ignored);
        std::filesystem::remove(dir.File("a.PRJ"), ignored);
        if (!c.prjName.empty()) WriteFile(dir.File(c.prjName), c.prj);
        const CliResult text = Convert({dir.File("a.shp"), dir.File("a.kml")});
        ASSERT_EQ(text.code, 0) << text.err;
        // Comparing the whole text settles the order, warning before report, and that two
        // projected points still bring just one warning.
        EXPECT_EQ(text.err, "zorvane-convert: warning: " + c.warning + "\n" + report);
        EXPECT_EQ(ReadFile(dir.File("a.kml")), stored);

        const CliResult json = Convert({"--report", "json", dir.File("a.shp"), dir.File("a.kml")});
        // In JSON mode the warning moves into the warnings list, without the program name and the
        // "warning:" label. The newline count that follows makes sure it is not printed as a text
        // line too.
        EXPECT_NE(json.err.find(",\"warnings\":[\"" + c.warning + "\"]}\n"), std::string::npos)
            << json.err;
        EXPECT_EQ(std::count(json.err.begin(), json.err.end(), '\n'), 1);
        // -q silences the warning along with the report.
        EXPECT_EQ(Convert({"-q", dir.File("a.shp"), dir.File("a.kml")}).err, "");
    }
    ExpectValidKml(dir.File("a.kml"));
}

// Expected positions come from PROJ's cs2cs with the systems' own parameters, independently of
// the .prj reading: the origins of the projections are exact by definition.
TEST(ConvertToWgs84, ReprojectsFromThePrjToLongitudeLatitude) {
    struct Case {
        const char* what;
        // Only a view, so the text must outlive the cases. That is why the marked text is a named
        // local and not a temporary.
        std::string_view prj;
        std::vector<Point> points;
        std::vector<std::string> expected;
    };
    // Some writers start the file with a UTF-8 byte-order mark, which PROJ would take for
    // part of the first keyword.
    const std::string markedWgs84 = "\xEF\xBB\xBF" + std::string(kWgs84Geographic);
    // In each projected system the first point is the origin: (200000, 600000) is the false
    // easting and northing of the Korean system and so must become 127E 38N. The second point lies
    // away from it and catches errors that vanish at the origin, such as a wrong scale or
    // ellipsoid.
    const Case cases[] = {
        {"Korea 2000 / Central Belt 2010",
         kKoreaCentralBelt,
         {{200000, 600000}, {198000, 552000}},
         {"127.000000,38.000000", "126.977362,37.567536"}},
        {"UTM zone 52N",
         kUtm52North,
         {{500000, 0}, {323000, 4160000}},
         {"129.000000,0.000000", "126.995745,37.570041"}},
        // Geographic WGS84 declares latitude first; the output still starts with longitude.
        {"geographic WGS84", kWgs84Geographic, {{126.978, 37.5665}}, {"126.978000,37.566500"}},
        {"geographic WGS84 after a byte-order mark",
         markedWgs84,
         {{126.978, 37.5665}},
         {"126.978000,37.566500"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        testsupport::WritePoints(dir.File("a.shp"), c.points);
        WriteFile(dir.File("a.prj"), c.prj);
        const CliResult result = Convert({"--to-wgs84", dir.File("a.shp"), dir.File("a.kml")});
        ASSERT_EQ(result.code, 0) << result.err;
        std::vector<std::string> placemarks;
        for (const std::string& e : c.expected) placemarks.push_back(KmlPlacemark(e));
        EXPECT_EQ(ReadFile(dir.File("a.kml")), KmlDocument(placemarks));
        // The stored metres would set off the projected-coordinates warning in a plain run. With
        // --to-wgs84 they are turned into degrees, so no warning may appear.
        EXPECT_EQ(result.err.find("warning"), std::string::npos) << result.err;
        ExpectValidKml(dir.File("a.kml"));
    }
}

TEST(ConvertToWgs84, MovesTheLabelPointFoundInSourceCoordinates) {
    TempDir dir;
    // A square centred on the projection's origin: its centroid and its inside point both
    // land exactly on 127E 38N, which a centroid of reprojected corners would miss.
    testsupport::WriteShapes(dir.File("a.shp"), SHPT_POLYGON,
                             {{{{{150000, 550000},
                                 {150000, 650000},
                                 {250000, 650000},
                                 {250000, 550000},
                                 {150000, 550000}}}}});
    WriteFile(dir.File("a.prj"), kKoreaCentralBelt);
    for (const char* placement : {"centroid", "inside"}) {
        SCOPED_TRACE(placement);
        const CliResult result = Convert(
            {"--to-wgs84", "--label-point", placement, dir.File("a.shp"), dir.File("a.kml")});
        ASSERT_EQ(result.code, 0) << result.err;
        EXPECT_EQ(ReadFile(dir.File("a.kml")), KmlDocument({KmlPlacemark("127.000000,38.000000")}));
    }
}

TEST(ConvertToWgs84, FailsWithTheReasonWhenThereIsNoUsableCrs) {
    struct Case {
        const char* what;
        const char* prj;  // null: no .prj
        std::string reason;
    };
    // The reasons follow how far the reading gets: no file, a file with only white space, text
    // that is not a coordinate system, and a system that parses but cannot be turned back into
    // degrees.
    const Case cases[] = {
        {"no prj", nullptr, "no readable .prj beside the shapefile names its coordinate system"},
        {"empty prj", " \r\n", "the .prj is empty"},
        {"not WKT", "hello", "PROJ cannot read the .prj"},
        // PROJ reads it, yet has no inverse for the projection: every position fails, and an
        // empty document would pass for a converted shapefile.
        {"a projection PROJ cannot invert", kNoInverse, "PROJ cannot transform any position"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        testsupport::WritePoints(dir.File("a.shp"), {{198000, 552000}});
        if (c.prj != nullptr) WriteFile(dir.File("a.prj"), c.prj);
        const CliResult result = Convert({"--to-wgs84", dir.File("a.shp"), dir.File("a.kml")});
        EXPECT_EQ(result.code, 1);
        // rfind with position 0 tests for a prefix, so further detail may follow the reason, as
        // long as it stays on the same line.
        EXPECT_EQ(result.err.rfind("zorvane-convert: cannot reproject '" + dir.File("a.shp") +
                                       "' to WGS84: " + c.reason,
                                   0),
                  0u)
            << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
        // No output may be left behind, not even in the last case, where the failure shows only
        // once positions are being transformed.
        EXPECT_FALSE(std::filesystem::exists(dir.File("a.kml")));
    }
}

// Some positions outside what the projection covers cost their records, counted; the run goes
// on as long as any record reprojects.
TEST(ConvertToWgs84, RecordsPrjCannotMoveAreSkippedWithTheirCount) {
    TempDir dir;
    // 1e9 is far beyond the zone but below the 1e15 limit that a different warning quotes, so this
    // record gets as far as PROJ and is refused there.
    testsupport::WritePoints(dir.File("a.shp"), {{500000, 0}, {1e9, 1e9}});
    WriteFile(dir.File("a.prj"), kUtm52North);
    const CliResult result = Convert({"--to-wgs84", dir.File("a.shp"), dir.File("a.kml")});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_TRUE(result.err.starts_with(
        "zorvane-convert: warning: 1 records lie where PROJ cannot reproject them and were "
        "skipped\nzorvane-convert: 1 placemarks written, 1 records skipped"))
        << result.err;
    EXPECT_EQ(ReadFile(dir.File("a.kml")), KmlDocument({KmlPlacemark("129.000000,0.000000")}));
    ExpectValidKml(dir.File("a.kml"));
}

// Longitude/latitude past -180..180, -90..90 once reprojected is no place on the Earth (a
// geographic .prj passes such values through as they are): no placemark, one warning.
TEST(ConvertToWgs84, PositionsOutsideTheGlobeAreSkippedWithOneWarning) {
    TempDir dir;
    // Record 1 breaks the longitude range and record 2 the latitude range. Together they make a
    // single warning with the count 2 that names only the first of them.
    testsupport::WritePoints(dir.File("a.shp"), {{126.978, 37.5665}, {190, 10}, {10, -95}});
    // Only the far end of the second line is out of range. The record is expected to be dropped
    // whole, not cut at 180.
    testsupport::WriteShapes(dir.File("l.shp"), SHPT_ARC,
                             {{{{{126, 37}, {127, 38}}}}, {{{{170, 0}, {190, 1}}}}});
    WriteFile(dir.File("a.prj"), kWgs84Geographic);
    WriteFile(dir.File("l.prj"), kWgs84Geographic);
    const std::string warning =
        "zorvane-convert: warning: 2 records hold coordinates that cannot be a place (not "
        "finite, beyond 1e15 in the shapefile's units, or outside -180..180, -90..90 in WGS84) "
        "and were skipped; the first is record 1 (numbered from 0)\n";
    const CliResult pins = Convert({"--to-wgs84", dir.File("a.shp"), dir.File("a.kml")});
    ASSERT_EQ(pins.code, 0) << pins.err;
    EXPECT_TRUE(pins.err.starts_with(warning)) << pins.err;
    EXPECT_EQ(ReadFile(dir.File("a.kml")), KmlDocument({KmlPlacemark("126.978000,37.566500")}));
    ExpectValidKml(dir.File("a.kml"));

    for (const char* mode : {"shapes", "both"}) {
        SCOPED_TRACE(mode);
        const CliResult lines =
            Convert({"--to-wgs84", "--geometry", mode, dir.File("l.shp"), dir.File("l.kml")});
        ASSERT_EQ(lines.code, 0) << lines.err;
        EXPECT_NE(lines.err.find("1 placemarks written, 1 records skipped"), std::string::npos)
            << lines.err;
        EXPECT_NE(lines.err.find("the first is record 1 "), std::string::npos) << lines.err;
        const std::string doc = ReadFile(dir.File("l.kml"));
        EXPECT_EQ(testsupport::CountOf(doc, "<Placemark>"), 1);
        // Looks for the stray longitude itself, in case part of the dropped line still reached the
        // document.
        EXPECT_EQ(doc.find("190.0"), std::string::npos);
        ExpectValidKml(dir.File("l.kml"));
    }

    // Rounding a hair past the antimeridian is still a place, as it is for --regionate.
    testsupport::WritePoints(dir.File("edge.shp"), {{180.000004, -90.000001}});
    WriteFile(dir.File("edge.prj"), kWgs84Geographic);
    const CliResult edge = Convert({"--to-wgs84", dir.File("edge.shp"), dir.File("edge.kml")});
    ASSERT_EQ(edge.code, 0) << edge.err;
    // The point is 0.000004 degrees past 180 and 0.000001 past -90. Only the number of placemarks
    // is checked, so the test leaves open how such a position is written.
    EXPECT_EQ(testsupport::CountOf(ReadFile(dir.File("edge.kml")), "<Placemark>"), 1) << edge.err;
}

// Fields come out in table order, with names and values turned from CP949 into UTF-8. An empty
// value keeps an empty element, a value of 0 is still a name, and quotes stay unescaped in element
// text. The record without a row gets neither a name nor ExtendedData.
TEST(ConvertAttributes, WritesEveryFieldAsExtendedDataBetweenNameAndPoint) {
    TempDir dir;
    testsupport::WritePoints(dir.File("a.shp"), {{126.978, 37.5665}, {129.0756, 35.1796}, {1, 2}});
    // Korean field name and value in CP949; the last record has no row.
    testsupport::WriteTable(
        dir.File("a.dbf"), {{"\xC0\xCC\xB8\xA7"}, {"NOTE", 'C', 30}, {"POP", 'N', 10}},
        {{"\xBC\xAD\xBF\xEF", "a<b & \"c\"", "9411000"}, {"Busan", "", "0"}}, "CP949");
    const CliResult result =
        Convert({"--attributes", "-l", "POP", dir.File("a.shp"), dir.File("a.kml")});
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(
        ReadFile(dir.File("a.kml")),
        KmlDocument({KmlPlacemark("126.978000,37.566500",
                                  "<name>9411000</name>\r\n"
                                  "<ExtendedData>\r\n"
                                  "<Data name=\"이름\"><value>서울</value></Data>\r\n"
                                  "<Data name=\"NOTE\"><value>a&lt;b &amp; \"c\"</value></Data>\r\n"
                                  "<Data name=\"POP\"><value>9411000</value></Data>\r\n"
                                  "</ExtendedData>\r\n"),
                     KmlPlacemark("129.075600,35.179600",
                                  "<name>0</name>\r\n"
                                  "<ExtendedData>\r\n"
                                  "<Data name=\"이름\"><value>Busan</value></Data>\r\n"
                                  "<Data name=\"NOTE\"><value></value></Data>\r\n"
                                  "<Data name=\"POP\"><value>0</value></Data>\r\n"
                                  "</ExtendedData>\r\n"),
                     KmlPlacemark("1.000000,2.000000")}));
    ExpectValidKml(dir.File("a.kml"));

    // Without a table there is nothing to add.
    std::filesystem::remove(dir.File("a.dbf"));
    ASSERT_EQ(Convert({"--attributes", dir.File("a.shp"), dir.File("b.kml")}).code, 0);
    EXPECT_EQ(ReadFile(dir.File("b.kml")), KmlDocument({KmlPlacemark("126.978000,37.566500"),
                                                        KmlPlacemark("129.075600,35.179600"),
                                                        KmlPlacemark("1.000000,2.000000")}));
}

TEST(ConvertLabelPoint, InsidePutsPolygonPlacemarksWithinTheirShape) {
    TempDir dir;
    WriteParcels(dir.File("parcels.shp"));
    testsupport::WriteShapes(dir.File("line.shp"), SHPT_ARC, {{{{{0, 0}, {10, 0}, {10, 10}}}}});
    testsupport::WritePoints(dir.File("pt.shp"), {{3, 4}});

    // In the corner of the C, a circle touching both outer edges and the notch corner (3, 3) has a
    // radius of about 1.757, more than the 1.5 that fits elsewhere in the 3-wide back. The
    // expected positions are multiples of 10/256, for instance 45 * 10/256 = 1.7578125, so a
    // change in the precision or order of the search can move them while the point stays inside.
    const CliResult inside =
        Convert({"--label-point", "inside", dir.File("parcels.shp"), dir.File("inside.kml")});
    ASSERT_EQ(inside.code, 0) << inside.err;
    // The visual centres: a corner of the C where the back meets an arm, and a corner of the
    // ring beside its wider side, away from the hole (each as good as its mirror image).
    EXPECT_EQ(ReadFile(dir.File("inside.kml")),
              KmlDocument({KmlPlacemark("1.757812,1.757812"), KmlPlacemark("1.523438,1.601562")}));
    ExpectValidKml(dir.File("inside.kml"));

    // Lines and points have no inside: their placemarks stay where the default puts them.
    for (const char* name : {"line", "pt"}) {
        SCOPED_TRACE(name);
        const std::string shp = dir.File(std::string(name) + ".shp");
        // The reference is a default run on the same input, so the test needs no positions of its
        // own for lines and points.
        ASSERT_EQ(Convert({shp, dir.File("default.kml")}).code, 0);
        ASSERT_EQ(Convert({"--label-point=inside", shp, dir.File("inside.kml")}).code, 0);
        EXPECT_EQ(ReadFile(dir.File("inside.kml")), ReadFile(dir.File("default.kml")));
        ExpectValidKml(dir.File("inside.kml"));
    }
    const CliResult bad =
        Convert({"--label-point", "middle", dir.File("parcels.shp"), dir.File("x.kml")});
    EXPECT_EQ(bad.code, 2);
    // Only the first line is compared; more text may follow it. A usage error opens with "error:",
    // where a failed conversion opens with the program name.
    EXPECT_EQ(bad.err.rfind("error: --label-point takes centroid or inside, not 'middle'\n", 0),
              0u);
}

// The archive's single entry, read back through libzip.
struct KmzEntry {
    std::string name;
    // No compression method has this value, so an archive without entries fails the method check
    // instead of passing by chance.
    int method = -1;
    std::string content;
    zip_int64_t entries = 0;
};

// Copies the first entry only. A caller that needs it to be the only one has to check entries as
// well.
KmzEntry ReadKmz(const std::string& path) {
    KmzEntry entry;
    const testsupport::ZipContents zip = testsupport::ReadZip(path);
    entry.entries = static_cast<zip_int64_t>(zip.entries.size());
    // An empty archive leaves the defaults in place; front() on an empty list would be undefined.
    if (!zip.entries.empty()) {
        entry.name = zip.entries.front().name;
        entry.method = zip.entries.front().method;
        entry.content = zip.entries.front().content;
    }
    return entry;
}

TEST(ConvertKmz, PacksTheSameDocumentAsDocKml) {
    TempDir dir;
    testsupport::WritePoints(dir.File("a.shp"), {{126.978, 37.5665}, {129.0756, 35.1796}});
    testsupport::WriteTable(dir.File("a.dbf"), {{"NAME"}}, {{"\xBC\xAD\xBF\xEF"}, {"Busan"}},
                            "CP949");
    // The extension alone selects the archive format, in upper, lower or mixed case.
    for (const char* name : {"a.kmz", "b.KMZ", "c.Kmz"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> options = {"--attributes", "-l", "NAME"};
        std::vector<std::string> kmlArgs = options;
        kmlArgs.insert(kmlArgs.end(), {dir.File("a.shp"), dir.File("a.kml")});
        std::vector<std::string> kmzArgs = options;
        kmzArgs.insert(kmzArgs.end(), {dir.File("a.shp"), dir.File(name)});
        ASSERT_EQ(Convert(kmlArgs).code, 0);
        const CliResult kmz = Convert(kmzArgs);
        ASSERT_EQ(kmz.code, 0) << kmz.err;
        const KmzEntry entry = ReadKmz(dir.File(name));
        EXPECT_EQ(entry.entries, 1);
        EXPECT_EQ(entry.name, "doc.kml");
        EXPECT_EQ(entry.method, ZIP_CM_DEFLATE);
        // The KML was written with the same options in this round, so packing may not change a
        // single byte of the document.
        EXPECT_EQ(entry.content, ReadFile(dir.File("a.kml")));
    }
    ExpectValidKml(dir.File("a.kml"));
    // The default document name keeps writing plain KML, whatever else is in the folder.
    EXPECT_EQ(ReadFile(dir.File("a.kml")).rfind("<?xml", 0), 0u);
}

// The date and time of an archive's first entry as its local header stores them (zip keeps
// a wall-clock reading, to two seconds).
std::string FirstEntryDate(const std::string& path) {
    const std::string bytes = ReadFile(path);
    // The last field read starts at offset 12 and is two bytes long, so 14 bytes are the least
    // that will do. A shorter file gives an empty string, which matches no expected date.
    if (bytes.size() < 14) return "";
    // Zip fields are little-endian. Going through unsigned char keeps bytes from 0x80 up from
    // being sign-extended into the upper bits.
    const auto at = [&bytes](std::size_t i) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) |
               static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    };
    const unsigned time = at(10);
    const unsigned date = at(12);
    char text[32];
    // The date packs years since 1980, month and day into 7, 4 and 5 bits; the time packs hour,
    // minute and half-seconds into 5, 6 and 5. For 2021-03-04 05:06:08 the date is 21092, and
    // 21092 >> 9 = 41 gives 2021; the time is 10436, whose low five bits are 4, so 8 seconds.
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9),
                  (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return text;
}

// The same input and options give the same archive, byte for byte, whenever and wherever they
// run: entries are dated by the newest input file (or SOURCE_DATE_EPOCH) and keep one order.
TEST(ConvertKmz, SameInputGivesTheSameBytesInEveryRun) {
    TempDir dir;
    testsupport::WritePoints(dir.File("a.shp"),
                             {{126.978, 37.5665}, {129.0756, 35.1796}, {127.3845, 36.3504}});
    testsupport::WriteTable(dir.File("a.dbf"), {{"NAME"}}, {{"Seoul"}, {"Busan"}, {"Daejeon"}});
    // 2021-03-04 05:06:08 UTC for every input; the table newest by a second.
    for (const char* name : {"a.shp", "a.shx", "a.dbf"}) {
        // The newest time falls on an even second, which the two-second field holds exactly, so
        // the check below can ask for the full time.
        const long seconds = std::string_view(name) == "a.dbf" ? 1614834368 : 1614834367;
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        // Runs after all the inputs are written, since a later write would reset the modification
        // time.
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.File(name).c_str(), times, 0), 0);
    }
    const std::vector<std::vector<std::string>> options = {
        // doc.kml, the drawn icon and the legend
        {"-l", "NAME", "--color-by", "NAME", "--icon", "circle"},
        // a tree of tiles
        {"--regionate", "--tile-size", "1", "-l", "NAME"},
    };
    // The second run of each in another time zone, by a zone rule that needs no zone files.
    const auto run = [&](const std::vector<std::string>& extra, const std::string& output,
                         const char* zone) {
        std::vector<std::string> args = extra;
        args.insert(args.end(), {dir.File("a.shp"), output});
        // The time zone is set in a child process so that it does not carry over to the other
        // tests. tzset has to come after setenv for the new zone to take effect before the
        // conversion starts.
        return testsupport::RunInChild([&] {
                   if (zone != nullptr) ::setenv("TZ", zone, 1);
                   ::tzset();
                   const CliResult result = testsupport::RunCli(args);
                   return testsupport::ChildReport{result.code, result.err};
               })
            .code;
    };
    // All first runs are made before the pause, so one wait separates every pair. An archive dated
    // by the clock would then differ from its twin.
    for (std::size_t i = 0; i < options.size(); ++i) {
        ASSERT_EQ(run(options[i], dir.File("first" + std::to_string(i) + ".kmz"), "UTC0"), 0);
    }
    // Two seconds and more: the resolution of a zip entry's time.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    for (std::size_t i = 0; i < options.size(); ++i) {
        SCOPED_TRACE(options[i][0]);
        const std::string first = dir.File("first" + std::to_string(i) + ".kmz");
        const std::string second = dir.File("second" + std::to_string(i) + ".kmz");
        // POSIX zone offsets count westward, so KST-9 is nine hours ahead of UTC. An entry dated
        // in local time would read 14:06:08 here and break the comparison.
        ASSERT_EQ(run(options[i], second, "KST-9"), 0);
        // The two archives have different file names, so equal bytes also show that the output
        // name does not get into the archive.
        EXPECT_EQ(ReadFile(first), ReadFile(second));
        EXPECT_EQ(FirstEntryDate(first), "2021-03-04 05:06:08");
    }

    const testsupport::ChildReport dated = testsupport::RunInChild([&] {
        ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
        const CliResult result = testsupport::RunCli({dir.File("a.shp"), dir.File("epoch.kmz")});
        return testsupport::ChildReport{result.code, result.err};
    });
    ASSERT_EQ(dated.code, 0) << dated.text;
    // 1700000000 seconds is 2023-11-14 22:13:20 UTC. The inputs still carry their 2021 times, so
    // the variable has to take precedence over them.
    EXPECT_EQ(FirstEntryDate(dir.File("epoch.kmz")), "2023-11-14 22:13:20");
}

TEST(ConvertKmz, FailedRunsLeaveTheTargetAndNoScratchFiles) {
    TempDir dir;
    // Two hundred equal points make a long document that deflates very well, so the limit below is
    // set against the packed size and not the size of the text.
    std::vector<Point> points(200, Point{126.978, 37.5665});
    testsupport::WritePoints(dir.File("a.shp"), points);
    const std::string tmp = dir.File("tmp");
    // A folder of its own for scratch files, passed to the child runs, so that anything left there
    // shows up as a non-empty directory.
    std::filesystem::create_directory(tmp);

    // The archive outgrows the size limit (its document, deflated while written, is a few
    // hundred bytes).
    WriteFile(dir.File("old.kmz"), "old");
    EXPECT_EQ(testsupport::RunCliInChild({dir.File("a.shp"), dir.File("old.kmz")}, 256, tmp).code,
              1);
    // The older archive must survive a failed run, so the target may not be truncated before its
    // replacement is complete.
    EXPECT_EQ(ReadFile(dir.File("old.kmz")), "old");
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    // The same run without the limit replaces it.
    EXPECT_EQ(
        testsupport::RunCliInChild({dir.File("a.shp"), dir.File("old.kmz")}, RLIM_INFINITY, tmp)
            .code,
        0);
    EXPECT_EQ(ReadKmz(dir.File("old.kmz")).name, "doc.kml");
    EXPECT_TRUE(std::filesystem::is_empty(tmp));

    // The archive cannot be written: a .kmz name for a full device.
    std::filesystem::create_symlink("/dev/full", dir.File("full.kmz"));
    const CliResult full = Convert({dir.File("a.shp"), dir.File("full.kmz")});
    EXPECT_EQ(full.code, 1);
    EXPECT_EQ(full.err, "zorvane-convert: cannot write '" + dir.File("full.kmz") +
                            "': No space left on device\n");

    // A missing folder is an error and is not created; the listing below would show "no"
    // otherwise.
    const CliResult missing = Convert({dir.File("a.shp"), dir.File("no/such/a.kmz")});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err.rfind("zorvane-convert: cannot create '", 0), 0u);

    // Checking tmp alone would miss temporary files made beside the target, so the whole directory
    // is compared, after sorting because the iterator gives no fixed order. The .shx is there
    // because the point writer makes it together with the .shp.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        left.push_back(e.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.shp", "a.shx", "full.kmz", "old.kmz", "tmp"}));
}

}  // namespace
