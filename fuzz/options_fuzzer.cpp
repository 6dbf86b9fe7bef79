// The shapefile fuzzer's inputs converted by the command line with a set of options chosen by
// the input: geometry modes and heights, colour classes by category, quantiles or breaks with
// their palettes, balloon templates built from pieces, times and spans, folders, drawn icons,
// .kmz archives and regionated trees of small tiles, reprojection from a .prj. Every run ends
// with its exit code and never crashes; a completed run leaves a well-formed document whose
// links resolve (an archive's entries and styles, the images beside a .kml), a failed one
// leaves the older document at the target as it was, and no run leaves anything else behind.
// Input: the shapefile fuzzer's (a length and the .shp, a length and the .shx, the .dbf), then
// kChoiceBytes bytes that choose the options.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/prj_texts.h"

namespace {

using fuzzsupport::Require;

constexpr std::size_t kChoiceBytes = 16;

constexpr std::string_view kGeographicPrj =
    "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,"
    "298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";

// Reads the choice bytes a few bits at a time; past their end every choice is 0.
class CChoices final {
public:
    explicit CChoices(std::string_view bytes) : m_bytes(bytes) {}

    unsigned Take(unsigned bits) {
        unsigned value = 0;
        for (unsigned i = 0; i < bits; ++i, ++m_bit) {
            const std::size_t byte = m_bit / 8;
            const unsigned bit =
                byte < m_bytes.size()
                    ? (static_cast<unsigned char>(m_bytes[byte]) >> (m_bit % 8)) & 1U
                    : 0U;
            value |= bit << i;
        }
        return value;
    }
    bool Bit() { return Take(1) == 1; }
    template <std::size_t N>
    std::string Pick(const std::string_view (&choices)[N]) {
        return std::string(choices[Take(4) % N]);
    }
    // A field of the table by position; the table may have fewer.
    std::string Field() { return std::to_string(Take(2)); }

private:
    std::string_view m_bytes;
    std::size_t m_bit = 0;
};

// A balloon template of a few pieces: markup, placeholders, escaped and stray braces, the end
// of a CDATA section, bytes that are no UTF-8.
std::string Template(CChoices& choices) {
    constexpr std::string_view kPieces[] = {
        "<b>", "{0}",      "{1}",  "{3}",           "{{", "}}",     " & ",         "]]>", "{",
        "}",   "\xFF\xFE", "\r\n", "<![CDATA[x]]>", "{}", "{NAME}", "caf\xC3\xA9",
    };
    if (choices.Take(3) == 0) return "table";
    std::string text;
    for (unsigned n = choices.Take(3); n > 0; --n) text += choices.Pick(kPieces);
    return text;
}

std::vector<std::string> Options(CChoices& c, bool kmz) {
    std::vector<std::string> args;
    const bool regionate = kmz && c.Take(2) == 0;
    const unsigned geometry = c.Take(2) % 3;
    if (geometry > 0) args.insert(args.end(), {"--geometry", geometry == 1 ? "shapes" : "both"});
    if (c.Bit()) args.insert(args.end(), {"-l", c.Field()});
    if (c.Bit()) args.emplace_back("--attributes");
    if (c.Bit()) args.insert(args.end(), {"--label-point", "inside"});
    if (c.Bit()) args.insert(args.end(), {"--precision", std::to_string(c.Take(4))});
    if (geometry > 0) {
        constexpr std::string_view kAltitudes[] = {"absolute", "relative"};
        if (c.Bit()) args.insert(args.end(), {"--altitude", c.Pick(kAltitudes)});
        if (c.Bit()) args.emplace_back("--extrude");
        if (c.Bit()) args.insert(args.end(), {"--height", c.Field()});
    }
    if (c.Bit()) {
        args.insert(args.end(), {"--color-by", c.Field()});
        constexpr std::string_view kBreaks[] = {"0", "0,10,100", "-1e3,0,1e3", "0.25,0.5,0.75"};
        switch (c.Take(2)) {
            case 1:
                args.insert(args.end(), {"--classes", std::to_string(2 + c.Take(5) % 19)});
                break;
            case 2: args.insert(args.end(), {"--breaks", c.Pick(kBreaks)}); break;
            default: break;
        }
        constexpr std::string_view kPalettes[] = {"Set3",   "YlOrRd", "Blues",
                                                  "Paired", "Accent", "Greys"};
        if (c.Bit()) args.insert(args.end(), {"--palette", c.Pick(kPalettes)});
    } else if (c.Bit()) {
        args.insert(args.end(), {"--color", c.Bit() ? "ff0000" : "00ff80"});
    }
    if (c.Bit()) {
        constexpr std::string_view kIcons[] = {"circle", "pin", "square",
                                               "https://maps.example/dot.png"};
        args.insert(args.end(), {"--icon", c.Pick(kIcons)});
    }
    if (c.Bit()) args.insert(args.end(), {"--icon-scale", c.Bit() ? "0.5" : "2"});
    if (c.Bit()) args.insert(args.end(), {"--label-scale", c.Bit() ? "0" : "1.5"});
    if (c.Bit()) args.insert(args.end(), {"--line-width", "3"});
    if (c.Bit()) args.insert(args.end(), {"--fill-opacity", c.Bit() ? "0" : "0.3"});
    if (c.Bit()) args.emplace_back("--no-fill");
    if (c.Bit()) args.insert(args.end(), {"--description", Template(c)});
    switch (c.Take(2)) {
        case 1: args.insert(args.end(), {"--time", c.Field()}); break;
        case 2: args.insert(args.end(), {"--time-span", c.Field() + "," + c.Field()}); break;
        case 3:
            args.insert(args.end(), {"--time-span", c.Bit() ? "," + c.Field() : c.Field() + ","});
            break;
        default: break;
    }
    if (regionate) {
        constexpr std::string_view kTileSizes[] = {"1", "2", "3", "5", "10", "100"};
        args.insert(args.end(), {"--regionate", "--tile-size", c.Pick(kTileSizes)});
        if (c.Bit()) args.insert(args.end(), {"--rank", c.Field()});
    } else if (c.Bit()) {
        args.insert(args.end(), {"--folder-by", c.Field()});
    }
    if (c.Bit()) {
        // Regionated archives go only to the viewers that load tiles; the others are usage
        // errors, which are tried too.
        constexpr std::string_view kViewers[] = {"earth-pro", "earth-web", "my-maps",
                                                 "gis",       "web",       "cesium"};
        args.insert(args.end(), {"--for", c.Pick(kViewers)});
    }
    if (c.Bit()) args.emplace_back("--skip-failures");
    if (c.Bit()) {
        constexpr std::string_view kCodePages[] = {"UTF-8", "CP949", "CP1252"};
        args.insert(args.end(), {"--encoding", c.Pick(kCodePages)});
    }
    if (c.Bit()) args.emplace_back("--to-wgs84");
    args.insert(args.end(), {"--report", c.Bit() ? "json" : "text"});
    // Taken last, so that the choices before it read the seeds as they always did.
    if (c.Bit()) {
        constexpr std::string_view kTolerances[] = {"0.001", "1", "500m", "1e7", "1px", "0.01px"};
        args.insert(args.end(), {"--simplify", c.Pick(kTolerances)});
    }
    return args;
}

std::string_view Take(const std::uint8_t*& data, std::size_t& size, std::size_t length) {
    const std::string_view part(reinterpret_cast<const char*>(data), length);
    data += length;
    size -= length;
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kChoiceBytes) return 0;
    CChoices choices(
        std::string_view(reinterpret_cast<const char*>(data + size - kChoiceBytes), kChoiceBytes));
    size -= kChoiceBytes;
    const std::string_view shp = Take(data, size, fuzzsupport::TakeLength(data, size));
    const std::string_view shx = Take(data, size, fuzzsupport::TakeLength(data, size));
    const std::string_view dbf = Take(data, size, size);

    const std::string folder = fuzzsupport::ScratchDir();
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::filesystem::remove_all(entry.path(), ignored);
    }
    fuzzsupport::WriteFile(fuzzsupport::ScratchFile("in.shp"), shp);
    std::set<std::string> inputs = {"in.shp"};
    if (!shx.empty()) {
        fuzzsupport::WriteFile(fuzzsupport::ScratchFile("in.shx"), shx);
        inputs.insert("in.shx");
    }
    if (!dbf.empty()) {
        fuzzsupport::WriteFile(fuzzsupport::ScratchFile("in.dbf"), dbf);
        inputs.insert("in.dbf");
    }
    const unsigned prj = choices.Take(2);
    if (prj == 1 || prj == 2) {
        fuzzsupport::WriteFile(fuzzsupport::ScratchFile("in.prj"),
                               prj == 1 ? kGeographicPrj : testsupport::kUtm52NorthPrj);
        inputs.insert("in.prj");
    }
    const bool kmz = choices.Bit();
    const std::string outputName = kmz ? "out.kmz" : "out.kml";
    const std::string output = fuzzsupport::ScratchFile(outputName);
    // An older document stands at the target: a failed run must leave it exactly as it was.
    constexpr std::string_view kOld = "an older document";
    fuzzsupport::WriteFile(output, kOld);

    std::vector<std::string> args = Options(choices, kmz);
    args.push_back(fuzzsupport::ScratchFile("in.shp"));
    // The same shapefile twice: a document of two layers, a Folder each.
    if (choices.Bit()) args.push_back(fuzzsupport::ScratchFile("in.shp"));
    args.push_back(output);
    std::ostringstream out;
    std::ostringstream err;
    const int code = cli::RunConvert(args, out, err);

    Require(code == 0 || code == 1 || code == 2, "an exit code other than 0, 1 and 2");
    Require(out.str().empty(), "a conversion printed to standard output");
    if (code == 0) {
        const std::string fault =
            kmz ? fuzzsupport::KmzFault(output) : fuzzsupport::KmlFault(output);
        if (!fault.empty()) std::fprintf(stderr, "%s\n", fault.c_str());
        Require(fault.empty(), "a completed run wrote a broken document or a broken link");
    } else {
        Require(!err.str().empty(), "a failed run said nothing");
        Require(fuzzsupport::ReadFile(output) == kOld, "a failed run changed the document");
    }
    std::set<std::string> allowed = inputs;
    allowed.insert(outputName);
    if (code == 0 && !kmz) allowed.insert("out_files");
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        Require(allowed.count(entry.path().filename().string()) == 1,
                "a run left a file behind or wrote beside its input");
    }
    return 0;
}
