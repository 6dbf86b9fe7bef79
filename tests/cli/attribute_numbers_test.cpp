// One field value reads as the same number, or as none, whichever option takes it: heights,
// classes by breaks, folder order, ranks of tiles, and dBASE dates in their numeric fields.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/cli_runner.h"
#include "tests/support/kml_validator.h"
#include "tests/support/regionated_kmz.h"
#include "tests/support/shapefile_writer.h"

namespace {

using testsupport::RunCli;
using testsupport::TempDir;

// Every text between open and close, in document order.
std::vector<std::string> AllBetween(const std::string& text, std::string_view open,
                                    std::string_view close) {
    std::vector<std::string> found;
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
        at += open.size();
        const std::size_t end = text.find(close, at);
        if (end == std::string::npos) break;
        found.push_back(text.substr(at, end - at));
        at = end;
    }
    return found;
}

// Record rN holds the Nth value of V, one each of the kinds the reader tells apart, and a dBASE
// date (or a value that is none) in DAY.
class AttributeNumbers : public ::testing::Test {
protected:
    void SetUp() override {
        const std::vector<std::vector<std::string>> rows = {
            {"r0", "12", "20240115"},
            {"r1", "-3.5", "20231231"},
            {"r2", "1e3", "19991231"},
            {"r3", "1,5", "15.01.24"},
            {"r4", " 7 ", ""},
            {"r5", "abc", "20000101"},
            {"r6", "", ""},
        };
        // All at one place: with one placemark a tile, the tiles then form one chain in rank
        // order.
        testsupport::WritePoints(Shp(), std::vector<Point>(rows.size(), Point{127.0, 37.5}));
        testsupport::WriteTable(m_dir.File("values.dbf"),
                                {{"NAME", 'C', 4}, {"V", 'N', 10, 2}, {"DAY", 'D', 8}}, rows);
    }
    [[nodiscard]] std::string Shp() const { return m_dir.File("values.shp"); }

    // Runs the command line and reads the document back, validated.
    std::string Convert(std::vector<std::string> args, std::string_view output) {
        args.push_back(Shp());
        args.push_back(m_dir.File(output));
        const testsupport::CliResult run = RunCli(args);
        EXPECT_EQ(run.code, 0) << run.err;
        testsupport::ExpectValidKml(m_dir.File(output));
        return testsupport::ReadFile(m_dir.File(output));
    }

    TempDir m_dir;
};

TEST_F(AttributeNumbers, EveryOptionReadsTheSameNumbers) {
    // 12, -3.5, 1e3 and " 7 " are numbers; "1,5" and "abc" are none, like the blank.
    const std::string heights = Convert({"--geometry", "shapes", "--altitude", "absolute",
                                         "--height", "V", "--precision", "1", "-l", "NAME"},
                                        "heights.kml");
    EXPECT_EQ(AllBetween(heights, "<coordinates>", "</coordinates>"),
              (std::vector<std::string>{"127.0,37.5,12.0", "127.0,37.5,-3.5", "127.0,37.5,1000.0",
                                        "127.0,37.5,0.0", "127.0,37.5,7.0", "127.0,37.5,0.0",
                                        "127.0,37.5,0.0"}));

    // Classes < 0, 0 - 100, >= 100, then "no value".
    const std::string classes =
        Convert({"--color-by", "V", "--breaks", "0,100", "-l", "NAME"}, "classes.kml");
    EXPECT_EQ(AllBetween(classes, "<styleUrl>#", "</styleUrl>"),
              (std::vector<std::string>{"s1", "s0", "s2", "s3", "s1", "s3", "s3"}));

    // Numbers in numeric order, then what holds none as text, then the blank.
    const std::string folders = Convert({"--folder-by", "V", "-l", "NAME"}, "folders.kml");
    EXPECT_EQ(AllBetween(folders, "<name>", "</name>"),
              (std::vector<std::string>{"-3.5", "r1", "7", "r4", "12", "r0", "1e3", "r2", "1,5",
                                        "r3", "abc", "r5", "(blank)", "r6"}));
    const std::string days = Convert({"--folder-by", "DAY", "-l", "NAME"}, "days.kml");
    EXPECT_EQ(
        AllBetween(days, "<name>", "</name>"),
        (std::vector<std::string>{"19991231", "r2", "20000101", "r5", "20231231", "r1", "20240115",
                                  "r0", "15.01.24", "r3", "(blank)", "r4", "r6"}));

    // Ranks: higher first, the records without a number last in record order.
    const testsupport::CliResult tiled = RunCli({"--regionate", "--rank", "V", "--tile-size", "1",
                                                 "-l", "NAME", Shp(), m_dir.File("ranks.kmz")});
    ASSERT_EQ(tiled.code, 0) << tiled.err;
    const testsupport::RegionatedKmz kmz(m_dir.File("ranks.kmz"));
    EXPECT_EQ(kmz.Check(1, 1e-6), std::vector<std::string>{});
    EXPECT_EQ(kmz.Validate(m_dir.File("ranks")), "");
    std::vector<std::string> order;
    for (const testsupport::KmzTile& tile : kmz.Tiles()) {
        for (const auto& placemark : tile.placemarks) order.push_back(placemark.name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"r2", "r0", "r4", "r1", "r3", "r5", "r6"}));
}

TEST_F(AttributeNumbers, ValuesThatHoldNoNumberAreCountedOnceAndTheFirstNamed) {
    struct Case {
        std::vector<std::string> options;
        int unreadable;
        std::string first;
    };
    const Case cases[] = {
        {{"--color-by", "V"}, 2, "'1,5' in V"},
        // Three options read V; each of its values still counts once.
        {{"--geometry", "shapes", "--height", "V", "--color-by", "V", "--folder-by", "V"},
         2,
         "'1,5' in V"},
        {{"--folder-by", "DAY"}, 1, "'15.01.24' in DAY"},
        {{"--height", "V", "--geometry", "both", "--folder-by", "DAY"}, 3, "'1,5' in V"},
        {{"--regionate", "--rank", "V"}, 2, "'1,5' in V"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        std::vector<std::string> args = c.options;
        const bool kmz = args[0] == "--regionate";
        const std::string output = m_dir.File(kmz ? "counted.kmz" : "counted.kml");
        for (const std::string& last :
             {std::string("--report"), std::string("json"), Shp(), output}) {
            args.push_back(last);
        }
        const testsupport::CliResult run = RunCli(args);
        ASSERT_EQ(run.code, 0) << run.err;
        const auto report = nlohmann::json::parse(run.err, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << run.err;
        EXPECT_EQ(report["number_values_unreadable"], c.unreadable);
        EXPECT_EQ(report["warnings"],
                  nlohmann::json::array({std::to_string(c.unreadable) +
                                         " values of numeric fields hold no number (the first: " +
                                         c.first + "); they count as no value"}));
        if (!kmz) testsupport::ExpectValidKml(output);
    }
}

}  // namespace
