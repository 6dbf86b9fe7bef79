#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/manual.h"
#include "cli/options.h"
#include "tests/support/files.h"
#include "tests/support/shapefile_writer.h"

namespace {

using testsupport::TempDir;

// roff spells the hyphens of option names as minus signs.
std::string Roff(std::string_view name) {
    std::string out;
    for (const char c : name) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// The page names every option --help shows, with its metavar and help sentence as they stand.
TEST(ManPage, ShowsEveryOptionAsHelpDoes) {
    const std::string page = cli::ManPage("9.8.7");
    EXPECT_TRUE(page.starts_with(".TH \"ZORVANE-CONVERT\" \"1\" \"\" \"zorvane 9.8.7\""));
    const std::vector<cli::OptionDescription> options = cli::DescribeOptions();
    ASSERT_GE(options.size(), 10U);
    const std::string help = cli::HelpText();
    for (const cli::OptionDescription& option : options) {
        SCOPED_TRACE(option.names.back());
        EXPECT_NE(help.find(option.names.back()), std::string::npos);
        EXPECT_NE(help.find(option.help), std::string::npos);
        std::string term = "\\fB" + Roff(option.names.front()) + "\\fR";
        for (std::size_t i = 1; i < option.names.size(); ++i) {
            term += ", \\fB" + Roff(option.names[i]) + "\\fR";
        }
        if (!option.metavar.empty()) term += " \\fI" + option.metavar + "\\fR";
        EXPECT_NE(page.find(".TP\n" + term + "\n" + option.help + "\n"), std::string::npos);
    }
    // No line of text may start a roff request by accident.
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] != '.') continue;
        const std::string request = line.substr(0, line.find(' '));
        EXPECT_TRUE(
            (std::set<std::string>{".TH", ".SH", ".PP", ".TP", ".nf", ".fi", ".RS", ".RE"}.contains(
                request)))
            << line;
    }
}

// Options that take words declare them; the parser refuses any other word in their terms.
TEST(ManPage, DeclaredChoicesAreTheParsersChoices) {
    for (const cli::OptionDescription& option : cli::DescribeOptions()) {
        if (option.choices.empty()) continue;
        SCOPED_TRACE(option.names.back());
        for (const std::string& choice : option.choices) {
            cli::ConvertOptions parsed;
            const std::vector<std::string> args = {option.names.back(), choice};
            EXPECT_FALSE(cli::ParseOptions(args, parsed).has_value());
        }
        cli::ConvertOptions parsed;
        const std::vector<std::string> args = {option.names.back(), "nonsense"};
        const auto error = cli::ParseOptions(args, parsed);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->message.rfind(option.names.back() + " takes ", 0), 0U) << error->message;
    }
}

std::string Quote(const std::string& word) {
    std::string out = "'";
    for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the generated completion function on a command line as bash splits it (COMP_WORDS,
// COMP_CWORD is the last word) and returns what it offers.
std::set<std::string> Complete(const TempDir& dir, const std::vector<std::string>& words) {
    std::string script = "source " + Quote(ZORVANE_CONVERT_COMPLETION) + "\nCOMP_WORDS=(" +
                         Quote(ZORVANE_CONVERT_PATH);
    for (const std::string& word : words) script += " " + Quote(word);
    script += ")\nCOMP_CWORD=" + std::to_string(words.size()) +
              "\n_zorvane_convert\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    const std::string scriptPath = dir.File("complete.bash");
    testsupport::WriteFile(scriptPath, script);
    std::set<std::string> offered;
    FILE* pipe = popen(("bash --norc --noprofile " + scriptPath + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return offered;
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    EXPECT_EQ(pclose(pipe), 0) << output;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) offered.insert(line);
    }
    return offered;
}

using Offers = std::set<std::string>;

// Options, the words of options that take one (also after "=", which bash splits off), field
// names of the shapefile on the line, and shapefiles.
TEST(BashCompletion, OffersOptionsWordsFieldsAndShapefiles) {
    TempDir dir;
    const std::string shp = dir.File("cities.shp");
    testsupport::WritePoints(shp, {{1, 2}});
    testsupport::WriteTable(dir.File("cities.dbf"), {{"NAME"}, {"NAME_EN"}, {"POP", 'N', 9}},
                            {{"a", "b", "1"}});
    testsupport::WriteFile(dir.File("notes.txt"), "");
    testsupport::WriteFile(dir.File("UPPER.SHP"), "");
    std::filesystem::create_directory(dir.File("more"));

    struct Case {
        std::vector<std::string> words;
        Offers offers;
    };
    const std::vector<Case> cases = {
        {{"--rep"}, {"--report"}},
        {{"--label"}, {"--label", "--label-point", "--label-scale"}},
        {{"--palette", "YlO"}, {"YlOrRd", "YlOrBr"}},
        {{shp, "--color-by", "P"}, {"POP"}},
        {{"-q", "--report", ""}, {"text", "json"}},
        {{"--report", "=", "j"}, {"json"}},
        {{"--label-point", "i"}, {"inside"}},
        {{shp, "-l", ""}, {"NAME", "NAME_EN", "POP"}},
        {{shp, "--label", "NAME_"}, {"NAME_EN"}},
        {{"--list-fields", dir.File("")},
         {dir.File("cities.shp"), dir.File("UPPER.SHP"), dir.File("more")}},
        // Without a shapefile on the line there are no fields to offer.
        {{"-l", ""}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        EXPECT_EQ(Complete(dir, c.words), c.offers);
    }
}

// Every declared option is offered, so an option added later completes without more work.
TEST(BashCompletion, OffersEveryDeclaredOption) {
    TempDir dir;
    Offers expected;
    for (const cli::OptionDescription& option : cli::DescribeOptions()) {
        for (const std::string& name : option.names) {
            if (name.starts_with("--")) expected.insert(name);
        }
    }
    EXPECT_EQ(Complete(dir, {"--"}), expected);
}

}  // namespace
