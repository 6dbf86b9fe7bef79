#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "export/run_request.h"

namespace cli {

// What the command line asked for, filled from the option declarations in options.cpp.
struct ConvertOptions {
    bool help = false;
    bool version = false;
    bool quiet = false;
    bool listFields = false;
    bool jsonReport = false;
    bool attributes = false;
    bool toWgs84 = false;
    bool skipFailures = false;
    bool regionate = false;
    std::optional<int> tileSize;
    std::optional<std::string> rank;
    // --simplify: metres on the ground, or pixels when simplifyInPixels; none keeps every vertex.
    std::optional<double> simplify;
    bool simplifyInPixels = false;
    exporter::LabelPlacement labelPlacement = exporter::LabelPlacement::Centroid;
    exporter::GeometryMode geometry = exporter::GeometryMode::Pins;
    exporter::GeometryStyle style;
    std::optional<std::string> label;
    std::optional<std::string> height;
    std::optional<std::string> encoding;
    std::vector<std::string> positional;
    // Styles: everything but the field, which the run resolves from colorBy.
    exporter::StyleRequest styling;
    std::optional<std::string> colorBy;
    bool classesGiven = false;  // --classes or --breaks, which want a numeric field
    std::optional<std::string> description;
    std::optional<std::string> time;
    std::optional<std::string> timeFrom;  // --time-span FROM,TO; either may be empty
    std::optional<std::string> timeTo;
    std::optional<std::string> folderBy;
    // The viewer the document is written for; forGiven when --for was on the command line.
    exporter::ViewerTarget viewer = exporter::ViewerTarget::EarthPro;
    bool forGiven = false;
    // Derived from the roles the declarations give the options that were given.
    bool readsTable = false;    // an option names a field of the table
    bool presents = false;      // an option asks for styles, balloons, times or folders
    bool readsNumbers = false;  // an option reads numbers from a field
};

// A command line that cannot run, with the sentence that says why.
struct UsageError {
    std::string message;
};

inline constexpr std::string_view kProgram = "zorvane-convert";
inline constexpr std::string_view kUsage = "usage: zorvane-convert [options] INPUT... OUTPUT\n";

// Parses args (without the program name) into options; the error says what is wrong.
[[nodiscard]] std::optional<UsageError> ParseOptions(std::span<const std::string> args,
                                                     ConvertOptions& options);

// The --help text, generated from the same declarations the parser uses.
[[nodiscard]] std::string HelpText();

// One declared option as the help, the manual page and the shell completion show it.
struct OptionDescription {
    std::vector<std::string> names;    // "-l", "--label": short names first
    std::string metavar;               // "FIELD"; empty for a flag
    std::string help;                  // one sentence that states the default
    std::vector<std::string> choices;  // the fixed values of an option that takes a word
};

// The metavar of options that take a field of the table, by name or index.
inline constexpr std::string_view kFieldMetavar = "FIELD";

// Every option in declaration order (without the positional files), read from the same
// declarations the parser uses.
[[nodiscard]] std::vector<OptionDescription> DescribeOptions();

// The paragraph under the usage line of --help.
[[nodiscard]] std::string_view AboutText();

}  // namespace cli
