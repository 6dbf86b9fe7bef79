// Records that peers' own test data holds and real files carry: a record that lists no part
// though it counts vertices. None of them may put a placemark anywhere it does not
// belong, and none may cost the file's other records.
#include <gtest/gtest.h>
#include <shapefil.h>

#include <map>
#include <string>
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

}  // namespace
