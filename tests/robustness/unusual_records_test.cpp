// Records that peers' own test data holds and real files carry: a record that lists no part
// though it counts vertices, coordinates that cannot be a place, and records of other shape
// types than the file's header names. None of them may put a placemark anywhere it does not
// belong, and none may cost the file's other records.
#include <gtest/gtest.h>
#include <shapefil.h>

#include <cfloat>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_run.h"
#include "tests/support/byte_patch.h"
#include "tests/support/cli_runner.h"
#include "tests/support/expected_kml.h"
#include "tests/support/export_runner.h"
#include "tests/support/kml_validator.h"
#include "tests/support/regionated_kmz.h"
#include "tests/support/shapefile_writer.h"

namespace {

using testsupport::CountOf;
using testsupport::ExpectValidKml;
using testsupport::KmlDocument;
using testsupport::KmlName;
using testsupport::KmlPlacemark;
using testsupport::ReadFile;
using testsupport::TempDir;

constexpr std::string_view kOldDocument = "<kml>an older document</kml>";
constexpr std::string_view kProgram = "zorvane-convert: ";

std::vector<Point> Square(double x, double y, double side) {
    return {{x, y}, {x, y + side}, {x + side, y + side}, {x + side, y}, {x, y}};
}

void WriteNames(const std::string& dbf, const std::vector<std::string>& names) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& name : names) rows.push_back({name});
    testsupport::WriteTable(dbf, {{"NAME", 'C', 10, 0}}, rows);
}

// The dialog's run of a shapefile, names from the first field.
testsupport::ExportResult RunAsTheDialog(const std::string& shp, const std::string& kml) {
    return testsupport::RunExportRecorded({shp, kml, 0, true, ""});
}

// Record 0 is a polygon of three rings and 15 vertices whose part count says 0 while its part
// starts stay where they were written, as in a peer's test file: read as vertices, they put
// its placemark at (0, -1.85e61). Record 1 is a unit square.
TEST(UnusualRecords, RecordListingNoPartHasNoPlacemarkOnAnyPath) {
    const TempDir dir;
    const std::string shp = dir.File("in.shp");
    testsupport::WriteShapes(
        shp, SHPT_POLYGON,
        {{{Square(100, 0, 1), Square(101, 1, 1), Square(102, 2, 1)}}, {{Square(100, 0, 1)}}});
    // The part count follows the record header, the type and the box.
    testsupport::PutLittleEndian32(shp, 100 + 8 + 4 + 32, 0);
    WriteNames(dir.File("in.dbf"), {"a", "b"});

    const testsupport::CliResult pins = testsupport::RunCli({"-l", "NAME", shp, dir.File("p.kml")});
    ASSERT_EQ(pins.code, 0) << pins.err;
    EXPECT_NE(pins.err.find("1 placemarks written, 1 records skipped"), std::string::npos)
        << pins.err;
    EXPECT_EQ(ReadFile(dir.File("p.kml")),
              KmlDocument({KmlPlacemark("100.500000,0.500000", KmlName("b"))}));
    ExpectValidKml(dir.File("p.kml"));

    const std::vector<std::string> modes[] = {
        {"--geometry", "shapes"}, {"--geometry", "both"}, {"--label-point", "inside"}};
    for (const std::vector<std::string>& mode : modes) {
        SCOPED_TRACE(mode[1]);
        std::vector<std::string> args = mode;
        args.insert(args.end(), {"-l", "NAME", shp, dir.File("m.kml")});
        const testsupport::CliResult cli = testsupport::RunCli(args);
        ASSERT_EQ(cli.code, 0) << cli.err;
        const std::string doc = ReadFile(dir.File("m.kml"));
        EXPECT_EQ(CountOf(doc, "<Placemark>"), 1);
        EXPECT_EQ(CountOf(doc, "<name>b</name>"), 1);
        EXPECT_NE(cli.err.find("1 placemarks written, 1 records skipped"), std::string::npos)
            << cli.err;
        ExpectValidKml(dir.File("m.kml"));
    }

    const testsupport::CliResult tiles =
        testsupport::RunCli({"--regionate", "-l", "NAME", shp, dir.File("t.kmz")});
    ASSERT_EQ(tiles.code, 0) << tiles.err;
    const testsupport::RegionatedKmz kmz(dir.File("t.kmz"));
    EXPECT_EQ(kmz.NameCounts(), (std::map<std::string, int>{{"b", 1}}));
    EXPECT_EQ(kmz.Validate(dir.File("tiles")), "");

    const testsupport::ExportResult dialog = RunAsTheDialog(shp, dir.File("d.kml"));
    EXPECT_EQ(dialog.report.outcome, exporter::ExportOutcome::Completed);
    EXPECT_EQ(dialog.report.placemarks, 1);
    EXPECT_EQ(dialog.report.skippedRecords, 1);
}

// -DBL_MAX is what some writers store for "no position"; written out it is a coordinate of 310
// digits. Such records are skipped, counted, and named once; 1e15 itself is still a place.
TEST(UnusualRecords, CoordinatesThatCannotBeAPlaceGiveNoPlacemarkAndOneWarning) {
    const TempDir dir;
    const std::string shp = dir.File("in.shp");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    testsupport::WritePoints(
        shp, {{126.978, 37.5665}, {-DBL_MAX, -DBL_MAX}, {nan, 1}, {2e15, 0}, {1e15, -1e15}});
    WriteNames(dir.File("in.dbf"), {"a", "b", "c", "d", "e"});
    const std::string warning =
        std::string(kProgram) +
        "warning: 3 records hold coordinates that cannot be a place (not finite, beyond 1e15 in "
        "the shapefile's units) and were skipped; the first is record 1 (numbered from 0)\n";

    const testsupport::CliResult pins = testsupport::RunCli({"-l", "NAME", shp, dir.File("p.kml")});
    ASSERT_EQ(pins.code, 0) << pins.err;
    EXPECT_TRUE(pins.err.starts_with(warning)) << pins.err;
    EXPECT_NE(pins.err.find("2 placemarks written, 3 records skipped"), std::string::npos)
        << pins.err;
    EXPECT_EQ(ReadFile(dir.File("p.kml")),
              KmlDocument({KmlPlacemark("126.978000,37.566500", KmlName("a")),
                           KmlPlacemark("1000000000000000.000000,-1000000000000000.000000",
                                        KmlName("e"))}));
    ExpectValidKml(dir.File("p.kml"));

    // Drawn as shapes, the same records; a line with one far vertex goes as a whole.
    testsupport::WriteShapes(dir.File("lines.shp"), SHPT_ARC,
                             {{{{{0, 0}, {1, 1}}}}, {{{{0, 0}, {1, 1}}, {{2, 2}, {1e300, 3}}}}});
    WriteNames(dir.File("lines.dbf"), {"a", "b"});
    for (const char* input : {"in.shp", "lines.shp"}) {
        for (const char* mode : {"shapes", "both"}) {
            SCOPED_TRACE(std::string(input) + " " + mode);
            const testsupport::CliResult cli = testsupport::RunCli(
                {"--geometry", mode, "-l", "NAME", dir.File(input), dir.File("s.kml")});
            ASSERT_EQ(cli.code, 0) << cli.err;
            const std::string doc = ReadFile(dir.File("s.kml"));
            EXPECT_EQ(CountOf(doc, "<name>a</name>"), 1);
            EXPECT_EQ(CountOf(doc, "<Placemark>"), std::string(input) == "in.shp" ? 2 : 1);
            EXPECT_EQ(CountOf(cli.err, "cannot be a place"), 1) << cli.err;
            ExpectValidKml(dir.File("s.kml"));
        }
    }

    const testsupport::ExportResult dialog = RunAsTheDialog(shp, dir.File("d.kml"));
    EXPECT_EQ(dialog.report.outcome, exporter::ExportOutcome::Completed);
    EXPECT_EQ(dialog.report.placemarks, 2);
    EXPECT_EQ(dialog.report.notPlaces, 3);
    EXPECT_EQ(dialog.report.firstNotPlace, 1);
}

// Header PolyLine; the records a line, a point, a polygon and a multipoint, as in a peer's test
// file. Every record is whole.
void WriteMixedTypes(const std::string& shp) {
    testsupport::WriteMixedShapes(shp, SHPT_ARC,
                                  {{SHPT_ARC, {{{{0, 0}, {0, -1}}}}},
                                   {SHPT_POINT, {{{{2, 3}}}}},
                                   {SHPT_POLYGON, {{{{0, 0}, {0, 1}, {1, 1}, {0, 0}}}}},
                                   {SHPT_MULTIPOINT, {{{{4, 5}, {6, 7}}}}}});
}

TEST(UnusualRecords, CommandLineConvertsRecordsOfOtherTypesByTheirOwnAndWarns) {
    const TempDir dir;
    const std::string shp = dir.File("in.shp");
    WriteMixedTypes(shp);
    WriteNames(dir.File("in.dbf"), {"line", "point", "polygon", "points"});

    const testsupport::CliResult pins = testsupport::RunCli({"-l", "NAME", shp, dir.File("p.kml")});
    ASSERT_EQ(pins.code, 0) << pins.err;
    EXPECT_TRUE(pins.err.starts_with(
        std::string(kProgram) +
        "warning: 3 records are of another shape type than the PolyLine the file's header names "
        "(the first: record 1, a Point); each was converted by its own type\n" +
        std::string(kProgram) + "4 placemarks written, 0 records skipped"))
        << pins.err;
    EXPECT_EQ(ReadFile(dir.File("p.kml")),
              KmlDocument({KmlPlacemark("0.000000,-0.500000", KmlName("line")),
                           KmlPlacemark("2.000000,3.000000", KmlName("point")),
                           KmlPlacemark("0.333333,0.666667", KmlName("polygon")),
                           KmlPlacemark("5.000000,6.000000", KmlName("points"))}));
    ExpectValidKml(dir.File("p.kml"));

    // Each record drawn as what it is, and styled for what it draws.
    const testsupport::CliResult shapes =
        testsupport::RunCli({"--geometry", "shapes", "--color", "ff0000", shp, dir.File("s.kml")});
    ASSERT_EQ(shapes.code, 0) << shapes.err;
    const std::string doc = ReadFile(dir.File("s.kml"));
    EXPECT_EQ(CountOf(doc, "<LineString>"), 1);
    EXPECT_EQ(CountOf(doc, "<Point>"), 3);
    EXPECT_EQ(CountOf(doc, "<Polygon>"), 1);
    EXPECT_EQ(CountOf(doc, "<IconStyle>"), 1);
    EXPECT_EQ(CountOf(doc, "<LineStyle>"), 1);
    EXPECT_EQ(CountOf(doc, "<PolyStyle>"), 1);
    ExpectValidKml(dir.File("s.kml"));
}

TEST(UnusualRecords, DialogRefusesRecordsOfOtherTypesNamingTheFirst) {
    const TempDir dir;
    const std::string shp = dir.File("in.shp");
    WriteMixedTypes(shp);
    testsupport::WriteFile(dir.File("out.kml"), kOldDocument);
    const testsupport::ExportResult run = RunAsTheDialog(shp, dir.File("out.kml"));
    EXPECT_EQ(run.messages, std::vector<std::string>{std::string(exporter::kMsgShpNotOpened)});
    EXPECT_EQ(run.report.shapeError, ShapeOpenError::OtherRecordType);
    ASSERT_TRUE(run.report.refusedType.has_value());
    EXPECT_EQ(run.report.refusedType->number, 1);
    EXPECT_EQ(run.report.refusedType->shapeType, SHPT_POINT);
    EXPECT_EQ(ReadFile(dir.File("out.kml")), kOldDocument);
}

// A type code that no shapefile type has is refused by name, not as damage; the other records
// convert with --skip-failures.
TEST(UnusualRecords, UnknownRecordTypeIsRefusedByName) {
    const TempDir dir;
    const std::string shp = dir.File("in.shp");
    testsupport::WritePoints(shp, {{1, 2}, {3, 4}, {5, 6}});
    // Point records are 28 bytes: the second one's type follows its 8-byte header.
    testsupport::PutLittleEndian32(shp, 100 + 28 + 8, 2);
    testsupport::WriteFile(dir.File("out.kml"), kOldDocument);

    const testsupport::CliResult refused = testsupport::RunCli({shp, dir.File("out.kml")});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, std::string(kProgram) + "cannot open '" + shp +
                               "': record 1 has an unknown shape type (2) in a Point file; "
                               "--skip-failures converts the others\n");
    EXPECT_EQ(ReadFile(dir.File("out.kml")), kOldDocument);

    const testsupport::CliResult skipped =
        testsupport::RunCli({"--skip-failures", shp, dir.File("out.kml")});
    ASSERT_EQ(skipped.code, 0) << skipped.err;
    EXPECT_TRUE(skipped.err.starts_with(std::string(kProgram) +
                                        "warning: 1 unreadable records skipped (numbered from "
                                        "0): 1\n"))
        << skipped.err;
    EXPECT_EQ(ReadFile(dir.File("out.kml")),
              KmlDocument({KmlPlacemark("1.000000,2.000000"), KmlPlacemark("5.000000,6.000000")}));
    ExpectValidKml(dir.File("out.kml"));
}

}  // namespace
