#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/progress_bar.h"
#include "cli/report.h"
#include "platform/notice.h"
#include "tests/support/cli_runner.h"
#include "tests/support/kml_validator.h"
#include "tests/support/shapefile_writer.h"

namespace {

using testsupport::CliResult;
using testsupport::ReadFile;
using testsupport::TempDir;

// Short options cluster and take attached values as getopt-style tools do.
TEST(CommandLine, ClusteredAndAttachedOptionsParse) {
    TempDir dir;
    testsupport::WritePoints(dir.File("a.shp"), {{1, 2}});
    testsupport::WriteTable(dir.File("a.dbf"), {{"NAME"}}, {{"Seoul"}}, "UTF-8");
    const std::vector<std::vector<std::string>> spellings = {
        {"-ql", "NAME"},        {"-q", "-lNAME"},     {"-qlNAME"},
        {"-q", "--label=NAME"}, {"-q", "-l", "NAME"},

    };
    for (const auto& options : spellings) {
        SCOPED_TRACE(testing::PrintToString(options));
        std::vector<std::string> args = options;
        args.insert(args.end(), {dir.File("a.shp"), dir.File("a.kml")});
        std::filesystem::remove(dir.File("a.kml"));
        const CliResult r = testsupport::RunCli(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(ReadFile(dir.File("a.kml")).find("<name>Seoul</name>\r\n"), std::string::npos);
        EXPECT_EQ(testsupport::ValidateKml(dir.File("a.kml")), "");
    }
}

TEST(CommandLine, NonAsciiEncodingIsAUsageError) {
    TempDir dir;
    testsupport::WritePoints(dir.File("a.shp"), {{1, 2}});
    const CliResult r =
        testsupport::RunCli({"-e", "\xFF\xFE", dir.File("a.shp"), dir.File("a.kml")});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err,
              "error: --encoding takes a code-page name in printable ASCII\n"
              "usage: zorvane-convert [options] INPUT... OUTPUT\n");
    EXPECT_FALSE(std::filesystem::exists(dir.File("a.kml")));
}

// glibc's iconv_open takes almost any bytes as a name; a .cpg holding a byte-order mark must
// not become the code page, nor reach the report as raw bytes.
TEST(CommandLine, CpgOfNonAsciiBytesIsIgnoredWithAWarningAndTheJsonStaysValid) {
    TempDir dir;
    testsupport::WritePoints(dir.File("a.shp"), {{1, 2}});
    testsupport::WriteTable(dir.File("a.dbf"), {{"NAME"}}, {{"x"}});
    testsupport::WriteFile(dir.File("a.cpg"), "\xFF\xFE");
    const std::string warning =
        ".cpg holds bytes that are not a code-page name (only printable ASCII is); ignored";

    const CliResult text = testsupport::RunCli({dir.File("a.shp"), dir.File("a.kml")});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_TRUE(text.err.starts_with("zorvane-convert: warning: " + warning + "\n")) << text.err;
    EXPECT_EQ(text.err.find(".cpg says"), std::string::npos) << text.err;

    const CliResult json =
        testsupport::RunCli({"--report", "json", dir.File("a.shp"), dir.File("a.kml")});
    ASSERT_EQ(json.code, 0) << json.err;
    const auto report = nlohmann::json::parse(json.err, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << json.err;
    EXPECT_EQ(report["warnings"], nlohmann::json::array({warning}));
    EXPECT_TRUE(
        report["code_page_source"].get<std::string>().starts_with("detected from the text"));
    EXPECT_EQ(testsupport::ValidateKml(dir.File("a.kml")), "");
}

// Whatever bytes reach the report, the JSON line stays valid UTF-8 with its keys in order.
TEST(CommandLine, JsonReportReplacesInvalidUtf8) {
    exporter::ExportReport report;
    report.placemarks = 3;
    report.codePage = "CP\xFF";
    report.codePageSource = "x";
    std::ostringstream err;
    cli::PrintReport(report,
                     {"a\x80"
                      "b"},
                     true, err);
    EXPECT_EQ(
        err.str(),
        "{\"placemarks\":3,\"skipped_records\":0,\"names_left_out\":0,\"replaced_bytes\":0,"
        "\"code_page\":\"CP\xEF\xBF\xBD\",\"code_page_source\":\"x\",\"unreadable_records\":[],"
        "\"warnings\":"
        "[\"a\xEF\xBF\xBD"
        "b\"]}\n");
    EXPECT_FALSE(nlohmann::json::parse(err.str(), nullptr, false).is_discarded());
}

// The long name in "-l, --label FIELD" or "--list-fields": from "--" to the next blank or
// backquote; empty when the text does not start with an option.
std::string LongName(std::string_view text) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos || text[start] != '-') return {};
    const std::size_t dashes = text.find("--", start);
    if (dashes == std::string_view::npos) return {};
    return std::string(text.substr(dashes, text.find_first_of(" `", dashes) - dashes));
}

// The README's option table and --help describe the same options.
TEST(CommandLine, EveryHelpOptionHasItsReadmeRow) {
    const CliResult help = testsupport::RunCli({"--help"});
    ASSERT_EQ(help.code, 0);
    std::set<std::string> helpOptions;
    std::istringstream helpText(help.out);
    for (std::string line; std::getline(helpText, line);) {
        if (!line.starts_with("  ")) continue;
        if (const std::string name = LongName(line); !name.empty()) helpOptions.insert(name);
    }
    // Showing help and the version is what every tool does; the table describes the rest.
    helpOptions.erase("--help");
    helpOptions.erase("--version");
    ASSERT_FALSE(helpOptions.empty()) << help.out;

    const std::string readme = ReadFile(std::string(ZORVANE_SOURCE_DIR) + "/README.md");
    const std::size_t table = readme.find("| option | what it does |");
    ASSERT_NE(table, std::string::npos);
    std::set<std::string> readmeOptions;
    std::istringstream rows(readme.substr(table));
    std::string line;
    std::getline(rows, line);  // the header
    std::getline(rows, line);  // its rule
    while (std::getline(rows, line) && line.starts_with("|")) {
        const std::string name = line.starts_with("| `") ? LongName(line.substr(3)) : "";
        EXPECT_FALSE(name.empty()) << line;
        readmeOptions.insert(name);
    }
    EXPECT_EQ(readmeOptions, helpOptions);
}

}  // namespace

namespace {

// The bar covers the whole run: reading fills its first half, writing the second.
TEST(ProgressBar, ShowsReadingThenWritingOnOneLine) {
    std::ostringstream err;
    {
        cli::CProgressBar bar(err, "a.shp");
        for (const int percent : {50, 100})
            bar.PostNotice({platform::WM_LAYER_PROGRESS, percent, "shp"});
        for (const int percent : {0, 50, 100})
            bar.PostNotice({platform::WM_WRITE_PROGRESS, percent, "kml"});
    }
    const std::string text = err.str();
    std::size_t at = 0;
    for (const char* step : {"] 25% reading a.shp", "] 50% reading a.shp", "] 50% writing a.shp",
                             "] 75% writing a.shp", "] 100% writing a.shp", "\r\x1b[K"}) {
        SCOPED_TRACE(step);
        const std::size_t found = text.find(step, at);
        ASSERT_NE(found, std::string::npos) << text;
        at = found;
    }
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
