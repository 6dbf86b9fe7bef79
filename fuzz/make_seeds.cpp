// Writes the seed corpora of the fuzz targets from shapefiles made by the test support's
// writer (and any shapefiles named on the command line, such as the bundled sample):
// OUT/shapefile (packed .shp/.shx/.dbf triples), OUT/dbf (tables), OUT/text (code page + text),
// OUT/options (packed triples followed by the bytes that choose the command line's options),
// OUT/archive (the shapefiles zipped under folders, deflated and stored).
#include <shapefil.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "tests/support/byte_patch.h"
#include "tests/support/shapefile_writer.h"
#include "tests/support/zip_writer.h"

namespace {

using testsupport::FieldSpec;
using testsupport::ReadFile;
using testsupport::ShapeRecord;
using testsupport::WriteFile;

void AppendLength(std::string& out, std::size_t length) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
}

// The shapefile target's input: the .shp and .shx with their lengths, then the .dbf. Without
// the index the .shx is empty, which the target reads as no .shx at all.
std::string Pack(const std::string& shpPath, bool withIndex = true) {
    const std::string shp = ReadFile(shpPath);
    const std::string shx =
        withIndex ? ReadFile(platform::ReplaceExtension(shpPath, ".shx")) : std::string();
    const std::string dbfPath = platform::ReplaceExtension(shpPath, ".dbf");
    std::string packed;
    AppendLength(packed, shp.size());
    packed += shp;
    AppendLength(packed, shx.size());
    packed += shx;
    if (std::filesystem::exists(dbfPath)) packed += ReadFile(dbfPath);
    return packed;
}

using Part = std::vector<Point>;

ShapeRecord Record(std::vector<Part> parts) { return ShapeRecord{std::move(parts)}; }

std::vector<ShapeRecord> Squares() {
    const Part outer = {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}};
    const Part hole = {{2, 2}, {4, 2}, {4, 4}, {2, 4}, {2, 2}};
    const Part triangle = {{5, 5}, {5, 6}, {6, 6}, {5, 5}};
    return {Record({outer}), Record({outer, hole}), Record({}), Record({triangle})};
}

void MakeShapefiles(const testsupport::TempDir& dir, std::vector<std::string>& shpPaths) {
    const std::string points = dir.File("points.shp");
    testsupport::WritePoints(points, {{126.978, 37.5665}, {129.0756, 35.1796}, {-1e300, 1e-300}});
    testsupport::WriteTable(dir.File("points.dbf"),
                            {{"NAME", 'C', 40, 0}, {"POP", 'N', 10, 0}, {"AREA", 'N', 12, 3}},
                            {{"AT&T <x>", "12", "1.500"}, {"Kim & Lee", "7", ""}});
    shpPaths.push_back(points);

    const std::string polygons = dir.File("polygons.shp");
    testsupport::WriteShapes(polygons, SHPT_POLYGON, Squares());
    testsupport::WriteTable(dir.File("polygons.dbf"), {{"N", 'C', 5, 0}}, {{"a"}, {"b"}, {"c"}});
    shpPaths.push_back(polygons);

    const std::string lines = dir.File("lines.shp");
    testsupport::WriteShapes(
        lines, SHPT_ARC,
        {Record({Part{{0, 0}, {3, 0}, {3, 4}}, Part{{10, 10}, {11, 11}}}), Record({Part{{1, 1}}})});
    shpPaths.push_back(lines);

    const std::string multi = dir.File("multi.shp");
    testsupport::WriteShapes(multi, SHPT_MULTIPOINT, {Record({Part{{1, 2}, {3, 4}}})});
    shpPaths.push_back(multi);

    const std::string patch = dir.File("patch.shp");
    testsupport::WriteShapes(patch, SHPT_MULTIPATCH,
                             {{{Part{{0, 0}, {0, 2}, {2, 0}, {4, 2}}, Part{{0, 0}, {4, 0}, {4, 4}},
                                Part{{0, 0}, {0, 9}, {9, 9}, {0, 0}}, Part{{1, 1}, {2, 1}, {1, 1}}},
                               {SHPP_TRISTRIP, SHPP_TRIFAN, SHPP_OUTERRING, SHPP_INNERRING}},
                              Record({})});
    shpPaths.push_back(patch);

    const std::string polygonZ = dir.File("polygonz.shp");
    testsupport::WriteShapes(polygonZ, SHPT_POLYGONZ, Squares());
    shpPaths.push_back(polygonZ);

    const std::string empty = dir.File("empty.shp");
    testsupport::WriteShapes(empty, SHPT_POINT, {});
    shpPaths.push_back(empty);
}

void MakeTables(const testsupport::TempDir& dir, std::vector<std::string>& dbfPaths) {
    const std::string kinds = dir.File("kinds.dbf");
    testsupport::WriteTable(kinds,
                            {{"NAME", 'C', 40, 0},
                             {"POP", 'N', 10, 0},
                             {"AREA", 'N', 12, 3},
                             {"FLAG", 'L', 1, 0},
                             {"DATE", 'D', 8, 0}},
                            {{"Seoul", "9411000", "605.210", "T", "20240101"},
                             {"  padded  ", "-1", "0.000", "F", "19991231"},
                             {"AT&T <b>", "", "", "?", ""}});
    dbfPaths.push_back(kinds);

    const std::string korean = dir.File("korean.dbf");
    testsupport::WriteTable(korean, {{"NAME", 'C', 20, 0}},
                            {{"\xBC\xAD\xBF\xEF"}, {"\xBA\xCE\xBB\xEA"}});
    testsupport::SetLanguageDriver(korean, 0x79);
    dbfPaths.push_back(korean);

    const std::string wide = dir.File("wide.dbf");
    testsupport::WriteTable(wide, {{"LONG", 'C', 300, 0}, {"X", 'C', 1, 0}},
                            {{std::string(300, 'w'), "x"}});
    dbfPaths.push_back(wide);

    const std::string none = dir.File("nofields.dbf");
    testsupport::WriteTable(none, {}, {});
    dbfPaths.push_back(none);
}

// A table with a field of each kind the options read: text for names and categories, numbers
// for heights, classes and ranks (one that holds none), dates for times and folders.
void MakeOptionShapefiles(const testsupport::TempDir& dir, std::vector<std::string>& shpPaths) {
    const std::vector<FieldSpec> fields = {
        {"NAME", 'C', 20, 0}, {"POP", 'N', 10, 1}, {"WHEN", 'C', 25, 0}, {"DAY", 'D', 8, 0}};
    const std::vector<std::vector<std::string>> rows = {
        {"Seoul", "9411.5", "2024-01-15T09:30:00+09:00", "20240115"},
        {"Busan", "1,5", "2023-02-29", "19991231"},
        {"AT&T <b>", "", "2024", ""},
        {"Daejeon", "-3e2", "", "20000101"},
    };
    const std::string points = dir.File("option-points.shp");
    testsupport::WritePoints(
        points,
        {{126.978, 37.5665}, {129.0756, 35.1796}, {180.000002, -90.000001}, {127.3845, 36.3504}});
    testsupport::WriteTable(dir.File("option-points.dbf"), fields, rows);
    shpPaths.push_back(points);
    const std::string polygons = dir.File("option-polygons.shp");
    testsupport::WriteShapes(polygons, SHPT_POLYGON, Squares());
    testsupport::WriteTable(dir.File("option-polygons.dbf"), fields, rows);
    shpPaths.push_back(polygons);
    // Wavy shapes in longitude/latitude, so that --simplify and the coarser tiles of
    // --regionate have vertices to leave out: a country with a lake and an island, a small
    // one beside it, and a river.
    const auto wavy = [](double x, double y, double radius, int corners, bool clockwise) {
        Part ring;
        for (int i = 0; i <= corners; ++i) {
            const double angle =
                (clockwise ? -2.0 : 2.0) * 3.14159265358979323846 * (i % corners) / corners;
            const double r = radius * (1.0 + 0.05 * std::sin(9.0 * angle));
            ring.push_back({x + r * std::cos(angle), y + r * std::sin(angle)});
        }
        return ring;
    };
    const std::string countries = dir.File("option-wavy.shp");
    testsupport::WriteShapes(
        countries, SHPT_POLYGON,
        {Record({wavy(127.0, 36.0, 0.5, 160, true), wavy(127.0, 36.0, 0.1, 40, false),
                 wavy(127.7, 36.6, 0.05, 24, true)}),
         Record({wavy(128.2, 35.2, 0.02, 30, true)})});
    testsupport::WriteTable(dir.File("option-wavy.dbf"), fields, rows);
    shpPaths.push_back(countries);
    Part river;
    for (int i = 0; i <= 120; ++i)
        river.push_back({126.0 + i * 0.02, 35.0 + 0.05 * std::sin(i * 0.4)});
    const std::string rivers = dir.File("option-river.shp");
    testsupport::WriteShapes(rivers, SHPT_ARC,
                             {Record({river}), Record({Part{{126.5, 35.5}, {126.6, 35.5}}})});
    testsupport::WriteTable(dir.File("option-river.dbf"), fields, rows);
    shpPaths.push_back(rivers);
}

void WriteSeed(const std::filesystem::path& folder, const std::string& name,
               const std::string& bytes) {
    std::filesystem::create_directories(folder);
    WriteFile((folder / name).string(), bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_seeds OUT [SHAPEFILE.shp...]\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    const testsupport::TempDir dir;
    std::vector<std::string> shpPaths;
    MakeShapefiles(dir, shpPaths);
    for (int i = 2; i < argc; ++i) shpPaths.emplace_back(argv[i]);
    std::vector<std::string> dbfPaths;
    MakeTables(dir, dbfPaths);
    for (const std::string& shp : shpPaths) {
        const std::string dbf = platform::ReplaceExtension(shp, ".dbf");
        if (std::filesystem::exists(dbf)) dbfPaths.push_back(dbf);
    }

    for (const std::string& shp : shpPaths) {
        WriteSeed(out / "shapefile", platform::FileName(shp), Pack(shp));
        WriteSeed(out / "shapefile", platform::FileName(shp) + "-without-index", Pack(shp, false));
    }
    for (const std::string& dbf : dbfPaths) {
        WriteSeed(out / "dbf", platform::FileName(dbf), ReadFile(dbf));
    }
    // The option target reads its choices from the last 16 bytes: none, all, and patterns
    // between, over every shapefile.
    std::vector<std::string> optionShapefiles;
    MakeOptionShapefiles(dir, optionShapefiles);
    optionShapefiles.insert(optionShapefiles.end(), shpPaths.begin(), shpPaths.end());
    const std::vector<std::string> choices = {
        std::string(16, '\0'), std::string(16, '\xFF'), std::string(16, '\x55'),
        std::string(16, '\xAA'),
        "\x06\x91\x2C\x7B\x10\x00\x3F\x88\x21\x02\xC4\x19\x00\x00\x00\x00"};
    for (const std::string& shp : optionShapefiles) {
        for (std::size_t i = 0; i < choices.size(); ++i) {
            WriteSeed(out / "options", platform::FileName(shp) + "-" + std::to_string(i),
                      Pack(shp) + choices[i]);
        }
    }
    // The archive target's seeds: every shapefile in one archive under a folder each, then
    // each alone, kept as it is so the fuzzer sees its bytes.
    std::vector<testsupport::ZipMember> all;
    for (const std::string& shp : shpPaths) {
        const std::string stem = platform::SplitPath(shp).baseName;
        std::vector<testsupport::ZipMember> entries;
        for (const char* extension : {".shp", ".shx", ".dbf"}) {
            const std::string path = platform::ReplaceExtension(shp, extension);
            if (!std::filesystem::exists(path)) continue;
            entries.push_back({stem + "/" + stem + extension, ReadFile(path), true});
            all.push_back({"all/" + stem + "/" + stem + extension, ReadFile(path)});
        }
        const std::string zip = dir.File(stem + ".zip");
        testsupport::WriteZip(zip, entries);
        WriteSeed(out / "archive", stem + ".zip", ReadFile(zip));
    }
    testsupport::WriteZip(dir.File("all.zip"), all);
    WriteSeed(out / "archive", "all.zip", ReadFile(dir.File("all.zip")));
    // The text target's first byte picks the code page by position in its table.
    const std::vector<std::pair<char, std::string>> texts = {
        {0, "Seoul \xEC\x84\x9C\xEC\x9A\xB8 AT&T <a> ]]> \t\r\n\x01\x7F"},
        {0, "\xED\xA0\x80 \xEF\xBF\xBE \xC0\xAF \xF4\x90\x80\x80 \xE2\x82"},
        {1, "\xBC\xAD\xBF\xEF & \xBA\xCE\xBB\xEA \xFF\x80"},
        {2, "\x93\xFA\x96\x7B\x8C\xEA"},
        {5, "caf\xE9 \x80 \x81 \x9D"},
        {21, std::string("<\0a\0&\0\n\0", 8)},
        {25, "\xC1\xC2\x4C\x50"},
        // Times and balloon templates: the same text is read as both.
        {0, "2024-01-15T09:30:00.250+09:00"},
        {0, "20240229"},
        {0, " 2024-01-15 23:59 "},
        {0, "<b>{NAME}</b> {{x}} & ]]> {POP}"},
        {0, "table"},
        {0, "{unclosed"},
    };
    int n = 0;
    for (const auto& [page, text] : texts) {
        WriteSeed(out / "text", "text" + std::to_string(n++), std::string(1, page) + text);
    }
    return 0;
}
