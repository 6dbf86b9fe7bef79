/*
 * Runs the converter on small shapefiles and checks its exit code, its two output streams and the
 * document it leaves. The fixture writes a two-city layer into a temporary folder before each of
 * its tests; a test adds further inputs where it needs them, calls Convert with an argument list,
 * then reads the result back. Exit code 0 stands for a finished run, 1 for a run that failed on a
 * file, 2 for arguments that cannot be used. Two tests go through std::system instead, because
 * they need a real redirection or pipe on standard output.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <shapefil.h>

#include "export/export_run.h"
#include "tests/support/cli_runner.h"
#include "tests/support/expected_kml.h"
#include "tests/support/export_runner.h"
#include "tests/support/kml_validator.h"
#include "tests/support/shapefile_writer.h"

namespace {

using testsupport::CliResult;
using testsupport::Contains;
using testsupport::Convert;
using testsupport::ReadFile;
using testsupport::TempDir;

// GoogleTest builds a new fixture object for each test, so output names such as a.kml can recur
// from test to test without one seeing another's file.
class ConvertTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::WritePoints(m_dir.File("cities.shp"),
                                 {{126.978, 37.5665}, {129.0756, 35.1796}});
        // NAME comes first and POP second: the tests that label by index 0 or 1 and the expected
        // field lists depend on this order. The UTF-8 argument is what the reports later give back
        // as ".cpg says UTF-8".
        testsupport::WriteTable(m_dir.File("cities.dbf"),
                                {{"NAME", 'C', 20, 0}, {"POP", 'N', 10, 0}},
                                {{"Seoul", "9411000"}, {"Busan", "3349000"}}, "UTF-8");
    }
    std::string File(std::string_view name) const { return m_dir.File(name); }

    TempDir m_dir;
};

TEST_F(ConvertTest, UsageErrorsExitWithTwo) {
    // In order: no arguments, no output, one file too many for --list-fields, an unknown option,
    // an option without its value, an unknown report format and an unknown code page. The input
    // named does exist, so a missing file cannot be the cause of the error.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {File("cities.shp")},
        {"--list-fields", File("cities.shp"), File("a.kml")},
        {"--frobnicate", File("cities.shp"), File("a.kml")},
        {"--label"},
        {"--report", "xml", File("cities.shp"), File("a.kml")},
        {"--encoding", "x-no-such-page", File("cities.shp"), File("a.kml")},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const CliResult r = Convert(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
        EXPECT_TRUE(Contains(r.err, "usage: zorvane-convert")) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(ConvertTest, HelpAndVersionGoToStandardOutput) {
    CliResult r = Convert({"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(Contains(r.out, "--label FIELD")) << r.out;
    EXPECT_EQ(r.err, "");
    r = Convert({"--version"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.starts_with("zorvane-convert ")) << r.out;
}

TEST_F(ConvertTest, FailedRunsExitWithOneAndNameTheFileAndReason) {
    testsupport::WriteShapes(File("null.shp"), SHPT_NULL, {{}});
    // Without its index, a .shp cut inside its last record cannot be walked to its end.
    testsupport::WritePoints(File("noindex.shp"), {{1, 2}, {3, 4}});
    // With the index gone, the reader has only the record headers in the .shp to find its way by.
    std::remove(File("noindex.shx").c_str());
    // The file header takes 100 bytes and a point record 28: 8 of header, 4 of type and 16 of
    // coordinates. Keeping 100 + 28 + 20 = 148 of 156 bytes leaves the first record whole and cuts
    // the last 8 bytes off the second.
    std::filesystem::resize_file(File("noindex.shp"), 100 + 28 + 20);
    testsupport::WritePoints(File("roads.shp"), {{1, 2}});
    std::rename(File("roads.shp").c_str(), File("roads.Shp").c_str());
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Messages are compared whole, so an extra warning line fails a case too. The last two cases
    // tell creating from writing: the missing folder stops the output from being opened, while
    // /dev/full opens normally and then refuses the data with "No space left on device".
    const Case cases[] = {
        {{File("none.shp"), File("a.kml")},
         "zorvane-convert: cannot open '" + File("none.shp") + "': no such file or folder\n"},
        {{File("noindex.shp"), File("a.kml")},
         "zorvane-convert: cannot open '" + File("noindex.shp") +
             "': damaged shapefile: without a usable .shx its records must follow one another "
             "in the .shp, and they do not\n"},
        {{File("null.shp"), File("a.kml")},
         "zorvane-convert: cannot open '" + File("null.shp") + "': unsupported shape type Null\n"},
        {{File("roads.Shp"), File("a.kml")},
         "zorvane-convert: cannot open '" + File("roads.Shp") +
             "': not a shapefile (the name must end in .shp or .SHP)\n"},
        {{File("cities.shp"), File("no/dir/a.kml")},
         "zorvane-convert: cannot create '" + File("no/dir/a.kml") +
             "': No such file or directory\n"},
        {{File("cities.shp"), "/dev/full"},
         "zorvane-convert: cannot write '/dev/full': No space left on device\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const CliResult r = Convert(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, c.message);
    }
}

// Each type on its own file of two records (the second a null shape) and a table of two
// rows: a pin at the record's label point, named; the dialog's run keeps refusing these types.
TEST_F(ConvertTest, EveryShapeTypeBecomesPinsAtItsLabelPoint) {
    // The ring runs clockwise, as a shapefile's outer ring does, and repeats its first point to
    // close. The label point is the middle, 5,5; averaging all five stored points would give 4,4.
    const std::vector<Point> square = {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}};
    // The expected point is the mean of the three vertices: x = (0 + 10 + 10) / 3 = 6.666667, y =
    // (0 + 0 + 10) / 3 = 3.333333. Weighting the two segments by length would give 7.5,2.5
    // instead.
    const std::vector<Point> bend = {{0, 0}, {10, 0}, {10, 10}};
    // The mean is x = (0 + 2 + 4) / 3 = 2 and y = (0 + 0 + 6) / 3 = 2, which is none of the points
    // themselves.
    const std::vector<Point> points = {{0, 0}, {2, 0}, {4, 6}};
    const struct {
        int type;
        testsupport::ShapeRecord record;
        // Longitude, then latitude, as the document prints them with six decimals. For the
        // multipatch it is the mean of the triangles' centroids weighted by area: x = (2 * 2/3 + 4
        // * 2 + 8 * 8/3 + 8 * 4/3) / 22 = 1.878788, and y likewise 1.757576.
        std::string_view coordinates;
    } cases[] = {
        {SHPT_MULTIPOINT, {{points}}, "2.000000,2.000000"},
        {SHPT_MULTIPOINTZ, {{points}}, "2.000000,2.000000"},
        {SHPT_MULTIPOINTM, {{points}}, "2.000000,2.000000"},
        {SHPT_POINTZ, {{{{1.5, -2}}}}, "1.500000,-2.000000"},
        {SHPT_POINTM, {{{{1.5, -2}}}}, "1.500000,-2.000000"},
        {SHPT_ARCZ, {{bend}}, "6.666667,3.333333"},
        {SHPT_ARCM, {{bend}}, "6.666667,3.333333"},
        {SHPT_POLYGONZ, {{square}}, "5.000000,5.000000"},
        {SHPT_POLYGONM, {{square}}, "5.000000,5.000000"},
        {SHPT_MULTIPATCH,
         {{{{0, 0}, {0, 2}, {2, 0}, {4, 2}}, {{0, 0}, {4, 0}, {4, 4}, {0, 4}}},
          {SHPP_TRISTRIP, SHPP_TRIFAN}},
         // Triangles of areas 2, 4, 8 and 8.
         "1.878788,1.757576"},
    };
    for (const auto& c : cases) {
        const std::string type(ShapeTypeName(c.type));
        SCOPED_TRACE(type);
        const std::string shp = File(type + ".shp");
        // The empty second record is the null shape, which accounts for the "1 records skipped"
        // below; its table row keeps rows and records paired.
        testsupport::WriteShapes(shp, c.type, {c.record, {}});
        testsupport::WriteTable(File(type + ".dbf"), {{"NAME", 'C', 12, 0}}, {{type}, {"none"}},
                                "UTF-8");
        const CliResult r = Convert({"-l", "NAME", shp, File("out.kml")});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(r.err.starts_with("zorvane-convert: 1 placemarks written, 1 records skipped"))
            << r.err;
        const std::string doc = ReadFile(File("out.kml"));
        EXPECT_TRUE(Contains(doc, "<name>" + type + "</name>\r\n<Point>\r\n<coordinates>" +
                                      std::string(c.coordinates) + "</coordinates>"))
            << doc;
        EXPECT_EQ(testsupport::ValidateKml(File("out.kml")), "");
        EXPECT_EQ(Convert({"--list-fields", shp}).out, "0\tNAME\tstring\n");

        // The dialog's run gets an output name of its own, since out.kml already exists by now and
        // could not show that the refused run wrote nothing.
        exporter::ExportRequest dialog{shp, File("dialog.kml"), 0, true, ""};
        EXPECT_EQ(testsupport::RunExportRecorded(dialog).messages,
                  std::vector<std::string>{"Shp File cannot be opened."});
        EXPECT_FALSE(std::filesystem::exists(File("dialog.kml")));
    }
}

TEST_F(ConvertTest, LabelsByNameOrIndex) {
    // Field names match in either case. No field is called "0", so that one has to be taken as an
    // index.
    for (const std::string label : {"NAME", "name", "0"}) {
        SCOPED_TRACE(label);
        const CliResult r = Convert({"-q", "--label", label, File("cities.shp"), File("a.kml")});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(Contains(ReadFile(File("a.kml")), "<name>Seoul</name>\r\n"));
    }
    // Index 1 is POP, a numeric field without decimals, so the name must read 9411000 with no
    // decimal point.
    const CliResult r = Convert({"-q", "--label=1", File("cities.shp"), File("a.kml")});
    EXPECT_TRUE(Contains(ReadFile(File("a.kml")), "<name>9411000</name>\r\n"));
    EXPECT_EQ(r.code, 0);
}

// Whether a field exists is known only once the table has been read, yet the mistake still counts
// as a usage error, and it must be found before the output is created.
TEST_F(ConvertTest, UnknownLabelListsTheFields) {
    const CliResult r = Convert({"-l", "TOWN", File("cities.shp"), File("a.kml")});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Contains(r.err, "no field 'TOWN'")) << r.err;
    EXPECT_TRUE(Contains(r.err, "fields: 0 NAME, 1 POP")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(File("a.kml")));
}

TEST_F(ConvertTest, ListFieldsPrintsIndexNameAndKind) {
    const CliResult r = Convert({"--list-fields", File("cities.shp")});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "0\tNAME\tstring\n1\tPOP\tinteger\n");
}

TEST_F(ConvertTest, ReportsTheRunUnlessQuiet) {
    CliResult r = Convert({"-l", "NAME", File("cities.shp"), File("a.kml")});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err,
              "zorvane-convert: 2 placemarks written, 0 records skipped, 0 names left out, 0 bytes "
              "replaced; code page UTF-8 (.cpg says UTF-8)\n");
    r = Convert({"--report", "json", File("cities.shp"), File("a.kml")});
    EXPECT_EQ(r.err,
              "{\"placemarks\":2,\"skipped_records\":0,\"names_left_out\":0,\"replaced_bytes\":0,"
              "\"code_page\":\"UTF-8\",\"code_page_source\":\".cpg says UTF-8\","
              "\"unreadable_records\":[],\"warnings\":[]}\n");
    r = Convert({"-q", File("cities.shp"), File("a.kml")});
    EXPECT_EQ(r.err, "");
}

// Standard output carries the document and nothing else.
TEST_F(ConvertTest, DashWritesTheDocumentToStandardOutput) {
    // The two streams go to separate files, so report text that strayed into standard output would
    // break the checks on the document's first and last bytes.
    const std::string command = std::string("'") + ZORVANE_CONVERT_PATH + "' -l NAME '" +
                                File("cities.shp") + "' - > '" + File("out.kml") + "' 2> '" +
                                File("err.txt") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(File("err.txt"));
    const std::string document = ReadFile(File("out.kml"));
    EXPECT_TRUE(document.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE(document.ends_with("</Document>\r\n</kml>"));
    EXPECT_TRUE(Contains(document, "<name>Busan</name>"));
    EXPECT_EQ(testsupport::ValidateKml(File("out.kml")), "");
}

}  // namespace

namespace {

// A reader that goes away mid-document is a failed write, reported, not a silent death.
// latest.kml -> maps/cities.kml stays a link, and the file it points to (made, when the link
// dangles) holds the document; the same for an archive.
TEST_F(ConvertTest, OutputThatIsALinkStaysALinkAndItsFileGetsTheDocument) {
    std::filesystem::create_directory(File("maps"));
    for (const std::string name : {"cities.kml", "cities.kmz"}) {
        for (const bool dangling : {false, true}) {
            SCOPED_TRACE(name + (dangling ? ", dangling" : ""));
            const std::string target = File("maps/" + name);
            // Takes the last four characters, so the link becomes latest.kml or latest.kmz and has
            // the same extension as its target.
            const std::string link = File("latest" + name.substr(name.size() - 4));
            // Both must go first: the pass before left a document at the target, which would keep
            // the link from dangling, and create_symlink fails when the link's name is taken.
            std::filesystem::remove(target);
            std::filesystem::remove(link);
            if (!dangling) testsupport::WriteFile(target, "an older document");
            // A relative target is resolved from the folder that holds the link, not from the
            // working directory.
            std::filesystem::create_symlink("maps/" + name, link);
            const CliResult r = Convert({"-q", "-l", "NAME", File("cities.shp"), link});
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_TRUE(std::filesystem::is_symlink(link));
            EXPECT_EQ(std::filesystem::read_symlink(link), "maps/" + name);
            const std::string written = ReadFile(target);
            EXPECT_TRUE(written.starts_with(name.ends_with(".kml") ? "<?xml" : "PK")) << written;
            if (name.ends_with(".kml")) testsupport::ExpectValidKml(target);
            // No temporary file is left beside the target.
            for (const std::string& entry : testsupport::FolderEntries(File("maps"))) {
                EXPECT_FALSE(entry.starts_with(".")) << entry;
            }
        }
    }
}

// The command line ends with the layers of its run kept, not destroyed. Rows longer than a
// record's own space live on the heap, and past the pools' first small slabs only records in
// large pages point to them: the sanitizer build's leak check, when this test's process exits,
// fails the test unless they are still seen as reachable.
TEST(ConvertKeptLayers, ALargeRunExitsWithItsLayersStillReachable) {
    TempDir dir;
    constexpr int kRecords = 120000;
    std::vector<Point> points;
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < kRecords; ++i) {
        // Lays the points out in 300 rows of 400, 0.01 degrees apart: record 401 lands at 126.01,
        // 35.01.
        points.push_back({126.0 + (i % 400) * 0.01, 35.0 + (i / 400) * 0.01});
        // The text is 34 to 39 characters long, so it fits the 60-character field uncut.
        rows.push_back({"a place with a long name, number " + std::to_string(i)});
    }
    testsupport::WritePoints(dir.File("in.shp"), points);
    testsupport::WriteTable(dir.File("in.dbf"), {{"NAME", 'C', 60, 0}}, rows, "UTF-8");
    for (const char* output : {"out.kml", "out.kmz"}) {
        SCOPED_TRACE(output);
        const CliResult r =
            Convert({"-q", "--label", "NAME", dir.File("in.shp"), dir.File(output)});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    // Counted in the .kml alone, because the entries of the .kmz are compressed.
    EXPECT_EQ(testsupport::CountOf(ReadFile(dir.File("out.kml")), "<Placemark>"), kRecords);
}

TEST(ConvertPipe, ClosedReaderIsReportedAsAWriteFailure) {
    TempDir dir;
    // The document has to be far larger than a pipe's buffer; a short one could be written in full
    // before the reader closes its end.
    testsupport::WritePoints(dir.File("big.shp"), std::vector<Point>(50000, Point{127, 37}));
    // PIPESTATUS is a bash feature, hence bash -c; without it the pipeline would return the status
    // of head. The backslash keeps the outer shell from expanding the variable itself.
    const std::string command = std::string("bash -c \"'") + ZORVANE_CONVERT_PATH + "' -q '" +
                                dir.File("big.shp") + "' - 2> '" + dir.File("err.txt") +
                                "' | head -c 10 > /dev/null; exit \\${PIPESTATUS[0]}\"";
    // std::system returns a wait status, which the macros below unpack. A converter killed by
    // SIGPIPE would show up here as 141, so 1 proves that it saw the failed write and ended by
    // itself.
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadFile(dir.File("err.txt")), "zorvane-convert: cannot write '-': Broken pipe\n");
}

}  // namespace
