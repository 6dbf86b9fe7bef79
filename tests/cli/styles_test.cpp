/*
 * Runs the converter on small shapefiles written into a temporary directory and checks what the
 * styling options do to the KML, the KMZ, the exit code and the error output. The writers put
 * shapes and a table with the same base name side by side, Convert runs one argument list that
 * ends with the input and the output, and the text helpers cut the wanted elements out of the
 * document. Exact strings pin the wording of the markup, while the schema check and, where ogrinfo
 * is installed, GDAL confirm that other readers accept it. The tests assert the exit code before
 * they trust an output that is to be read.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <png.h>
#include <shapefil.h>

#include "platform/free_with.h"
#include "tests/support/cli_runner.h"
#include "tests/support/expected_kml.h"
#include "tests/support/files.h"
#include "tests/support/kml_validator.h"
#include "tests/support/ogr_reader.h"
#include "tests/support/shapefile_writer.h"
#include "tests/support/zip_reader.h"

namespace {

using testsupport::CliResult;
using testsupport::Contains;
using testsupport::Convert;
using testsupport::CountOf;
using testsupport::ExpectValidKml;
using testsupport::FieldSpec;
using testsupport::ReadFile;
using testsupport::TempDir;

// One small clockwise square per row, side by side, with the table beside it.
std::string WriteSquares(const TempDir& dir, const std::vector<FieldSpec>& fields,
                         const std::vector<std::vector<std::string>>& rows) {
    // Record i of the shapes belongs to row i of the table, so both are built in the same order
    // and must have the same length.
    std::vector<testsupport::ShapeRecord> records;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Squares are 0.005 wide and start 0.01 apart, so they never touch: row 2 spans 126.02 to
        // 126.025. The fifth corner below repeats the first, because a shapefile ring has to be
        // closed.
        const double x = 126.0 + 0.01 * static_cast<double>(i);
        records.push_back(
            {{{{x, 37.0}, {x, 37.005}, {x + 0.005, 37.005}, {x + 0.005, 37.0}, {x, 37.0}}}});
    }
    // The table is found by its base name, so squares.shp and squares.dbf must keep the same stem.
    const std::string shp = dir.File("squares.shp");
    testsupport::WriteShapes(shp, SHPT_POLYGON, records);
    testsupport::WriteTable(dir.File("squares.dbf"), fields, rows);
    return shp;
}

// What a style's IconStyle holds after its colour when no --icon is given: our white pin beside
// the document a.kml, for the colour to tint.
constexpr std::string_view kPinBesideA =
    "<Icon><href>a_files/pin.png</href></Icon><hotSpot x=\"0.5\" y=\"0\" xunits=\"fraction\" "
    "yunits=\"fraction\"/>";

// Does for points what WriteSquares does for polygons: one point per row, 0.01 degrees apart on
// one parallel, with row i of the table describing point i. The tests compare lists in row order,
// so neither side may be reordered.
std::string WritePointsWithTable(const TempDir& dir, const std::vector<FieldSpec>& fields,
                                 const std::vector<std::vector<std::string>>& rows) {
    std::vector<Point> points;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        points.push_back({126.0 + 0.01 * static_cast<double>(i), 37.0});
    }
    const std::string shp = dir.File("points.shp");
    testsupport::WritePoints(shp, points);
    testsupport::WriteTable(dir.File("points.dbf"), fields, rows);
    return shp;
}

// The texts between open and close, in document order.
std::vector<std::string> AllBetween(const std::string& text, std::string_view open,
                                    std::string_view close) {
    std::vector<std::string> found;
    // The search resumes one character after the last opening text, not after its closing text, so
    // an opening inside an earlier match is found too.
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        const std::size_t start = at + open.size();
        // If the closing text is missing, find gives npos and the count stays huge, so substr
        // returns the rest of the text instead of failing.
        found.push_back(text.substr(start, text.find(close, start) - start));
    }
    return found;
}

// The style id of every placemark, in order.
std::vector<std::string> StyleUrls(const std::string& kml) {
    // The '#' is part of the opening text, so the ids come back bare, as "s0", and can be compared
    // with the id attributes of the styles.
    return AllBetween(kml, "<styleUrl>#", "</styleUrl>");
}

// The body of a Style element by id.
std::string StyleBody(const std::string& kml, const std::string& id) {
    // The closing quote and bracket belong to the search text; without them, asking for "s1" could
    // stop at "s12".
    const std::string open = "<Style id=\"" + id + "\">";
    const std::size_t at = kml.find(open);
    if (at == std::string::npos) return {};
    // The count is the distance from the opening tag to the closing one, less the tag's own
    // length. The line break after the opening tag therefore stays in the result, which is why
    // expected bodies begin with "\r\n".
    return kml.substr(at + open.size(), kml.find("</Style>", at) - at - open.size());
}

// Every entry of a zip archive by name.
std::map<std::string, std::string> ReadZip(const std::string& path) {
    // The qualified name is needed: a plain ReadZip here would mean this wrapper itself.
    return testsupport::ReadZip(path).ByName();
}

// Both sides start at -1, a size no image can have, so a failed decode cannot pass for a real
// result.
struct PngSize {
    int width = -1;
    int height = -1;
};

// A PNG's size as libpng decodes it; -1 when it does not decode.
PngSize DecodePng(const std::string& png) {
    png_image image{};
    // libpng's simplified reader refuses an image whose version is not set before the first call.
    image.version = PNG_IMAGE_VERSION;
    PngSize size;
    if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return size;
    // The format has to be chosen between the two read calls: PNG_IMAGE_SIZE depends on it, here
    // four bytes per pixel, and the buffer below is sized from that.
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    // The header alone already gives width and height, but they are taken over only once the
    // pixels have decoded as well, so a truncated image still reports -1. The zero row stride asks
    // for tightly packed rows.
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0) {
        size = {static_cast<int>(image.width), static_cast<int>(image.height)};
    }
    png_image_free(&image);
    return size;
}

// Validates the document and checks that GDAL reads as many placemarks from it.
void ExpectValidWithPlacemarks(const std::string& kmlPath, int placemarks) {
    ExpectValidKml(kmlPath);
    EXPECT_EQ(CountOf(ReadFile(kmlPath), "<Placemark>"), placemarks);
    // Without ogrinfo on the machine, the text count and the validation still stand and only the
    // GDAL comparison is skipped.
    if (!testsupport::OgrInfoAvailable()) return;
    const auto features = testsupport::ReadWithOgr(kmlPath);
    // A failed ASSERT leaves only this helper, not the test that called it. It is needed here
    // because the next line dereferences the optional.
    ASSERT_TRUE(features.has_value()) << kmlPath;
    EXPECT_EQ(static_cast<int>(features->size()), placemarks) << kmlPath;
}

// What ogrinfo prints for a document.
std::string OgrInfoText(const std::string& path) {
    // The command goes through a shell, so the path stands in single quotes and must not contain
    // one itself. The deleter closes the pipe with pclose, as popen requires. If popen fails, the
    // pointer is null, the loop does not run and the result is empty.
    const std::unique_ptr<FILE, platform::FreeWith<pclose>> pipe(
        popen(("ogrinfo -ro -al -q '" + path + "' 2>/dev/null").c_str(), "r"));
    std::string text;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) text += buffer;
    return text;
}

// Text fields: the 12 most frequent values get a colour each, in order of frequency (ties in
// byte order), from Set3; the rest share "other" in grey. One Style per class, one styleUrl per
// placemark.
TEST(StyleClasses, CategoriesKeepTheTwelveMostFrequentAndShareOther) {
    TempDir dir;
    // Here v0 occurs three times and v1 twice, which settles the first two places by frequency
    // alone.
    std::vector<std::vector<std::string>> rows = {{"v0"}, {"v1"}, {"v0"}, {"v1"}, {"v0"}};
    // The twelve values v2 to v13 occur once each and compete for the ten places left, so the tie
    // rule decides. In byte order v10 comes before v2, which tells it apart from a numeric order.
    for (int i = 2; i < 14; ++i) rows.push_back({"v" + std::to_string(i)});
    const std::string shp = WritePointsWithTable(dir, {{"KIND"}}, rows);
    const CliResult r = Convert({"--color-by", "KIND", shp, dir.File("a.kml")});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string kml = ReadFile(dir.File("a.kml"));
    // Twelve classes of their own and one for "other".
    EXPECT_EQ(CountOf(kml, "<Style id="), 13);
    // v0, v1, then v10 to v13 and v2 to v7 by byte order; v8 and v9 are "other".
    const std::vector<std::string> expected = {"s0",  "s1", "s0", "s1",  "s0",  "s6",
                                               "s7",  "s8", "s9", "s10", "s11", "s12",
                                               "s12", "s2", "s3", "s4",  "s5"};
    EXPECT_EQ(StyleUrls(kml), expected);
    // KML writes colours as alpha, blue, green, red: ffc7d38d is opaque RGB 8dd3c7.
    EXPECT_EQ(StyleBody(kml, "s0"), "\r\n<IconStyle><color>ffc7d38d</color>" +
                                        std::string(kPinBesideA) + "</IconStyle>\r\n");
    // This is the twelfth class, v7, and so the last one with a colour of its own; the next id is
    // already the shared grey.
    EXPECT_EQ(StyleBody(kml, "s11"), "\r\n<IconStyle><color>ff6fedff</color>" +
                                         std::string(kPinBesideA) + "</IconStyle>\r\n");
    EXPECT_EQ(StyleBody(kml, "s12"), "\r\n<IconStyle><color>ff808080</color>" +
                                         std::string(kPinBesideA) + "</IconStyle>\r\n");
    // Five rows for v0 and v1 and twelve for the single values make 17.
    ExpectValidWithPlacemarks(dir.File("a.kml"), 17);
    EXPECT_TRUE(Contains(r.err, "13 style classes, 0 folders")) << r.err;
}

// Numeric fields: quantiles split 1..10 into pairs; --breaks puts each limit in the class above
// it; a record without a number falls into "no value".
TEST(StyleClasses, NumbersFallIntoQuantilesOrTheClassesOfTheBreaks) {
    TempDir dir;
    std::vector<std::vector<std::string>> rows;
    for (int i = 1; i <= 10; ++i) rows.push_back({std::to_string(i)});
    // A blank in a numeric column stands for a record without a number; it must neither count as 0
    // nor shift the quantiles.
    rows.push_back({""});
    const std::string shp = WritePointsWithTable(dir, {{"POP", 'N', 9}}, rows);

    // Neither --classes nor --breaks is given, and the ten numbers still come out as five classes,
    // s0 to s4, of two records each. The blank takes the id after them, s5.
    ASSERT_EQ(Convert({"--color-by", "POP", shp, dir.File("q.kml")}).code, 0);
    const std::string quantiles = ReadFile(dir.File("q.kml"));
    EXPECT_EQ(StyleUrls(quantiles), (std::vector<std::string>{"s0", "s0", "s1", "s1", "s2", "s2",
                                                              "s3", "s3", "s4", "s4", "s5"}));
    // YlOrRd from light to dark, then grey for no value.
    const std::vector<std::string> colors = AllBetween(quantiles, "<color>", "</color>");
    // The list covers the colours of the whole document, so six entries also show that a
    // points-only file carries no line or fill colours. Read as blue, green, red, ffccffff is RGB
    // ffffcc.
    EXPECT_EQ(colors, (std::vector<std::string>{"ffccffff", "ff76d9fe", "ff3c8dfd", "ff1c1ae3",
                                                "ff260080", "ff808080"}));
    ExpectValidWithPlacemarks(dir.File("q.kml"), 11);

    // Two limits make three classes: 1 and 2 lie below 3, then 3 to 7 and finally 8 to 10. The
    // value 3 equals a limit and must land in s1; 7.5 falls between two values.
    ASSERT_EQ(Convert({"--color-by", "POP", "--breaks", "3,7.5", "--palette", "Blues", shp,
                       dir.File("b.kml")})
                  .code,
              0);
    const std::string breaks = ReadFile(dir.File("b.kml"));
    EXPECT_EQ(StyleUrls(breaks), (std::vector<std::string>{"s0", "s0", "s1", "s1", "s1", "s1", "s1",
                                                           "s2", "s2", "s2", "s3"}));
    // Three classes of numbers and the one for no value.
    EXPECT_EQ(CountOf(breaks, "<Style id="), 4);
    ExpectValidWithPlacemarks(dir.File("b.kml"), 11);
}

// One colour for all: every part of the style the drawn kinds use, exactly.
TEST(StyleClasses, OneColourWritesOneStyleWithThePartsTheShapesUse) {
    TempDir dir;
    const std::string shp = WriteSquares(dir, {{"NAME"}}, {{"a"}, {"b"}});
    // The colour is given here with '#' and capitals, further down without either, and both
    // spellings must be accepted. A label scale of 0 is a real setting and has to reach the
    // output, not be taken for unset.
    const std::vector<std::string> look = {"--color",        "#3366CC", "--line-width",  "2.5",
                                           "--fill-opacity", "0.25",    "--label-scale", "0"};
    struct Case {
        const char* mode;
        std::string style;
    };
    // RGB 3366cc turns into cc6633 in KML order. The line is opaque, ff, while the fill gets 0.25
    // of 255, which is 63.75 and rounds to 64, hex 40.
    const std::string parts =
        "<LabelStyle><scale>0</scale></LabelStyle>\r\n"
        "<LineStyle><color>ffcc6633</color><width>2.5</width></LineStyle>\r\n"
        "<PolyStyle><color>40cc6633</color></PolyStyle>\r\n";
    // Shapes alone need no icon and pins alone need neither line nor fill, so those parts must be
    // absent. The order of icon, label, line and polygon is the one the KML schema prescribes.
    const std::vector<Case> cases = {
        {"shapes", parts},
        {"both", "<IconStyle><color>ffcc6633</color>" + std::string(kPinBesideA) +
                     "</IconStyle>\r\n" + parts},
        {"pins", "<IconStyle><color>ffcc6633</color>" + std::string(kPinBesideA) +
                     "</IconStyle>\r\n<LabelStyle><scale>0</scale></LabelStyle>\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::vector<std::string> args = look;
        // Each round overwrites a.kml. The name must stay, because kPinBesideA refers to the
        // a_files folder derived from it.
        args.insert(args.end(), {"--geometry", c.mode, shp, dir.File("a.kml")});
        ASSERT_EQ(Convert(args).code, 0);
        const std::string kml = ReadFile(dir.File("a.kml"));
        // Comparing from the very first byte shows that nothing stands between the header and the
        // style, nor between the style and the first placemark.
        const std::string start = std::string(testsupport::kKmlHeader) + "<Style id=\"s0\">\r\n" +
                                  c.style + "</Style>\r\n<Placemark>\r\n";
        EXPECT_EQ(kml.substr(0, start.size()), start);
        EXPECT_EQ(CountOf(kml, "<styleUrl>#s0</styleUrl>"), 2);
        ExpectValidWithPlacemarks(dir.File("a.kml"), 2);
    }
    // With no --fill-opacity given, the fill colour has alpha 80, about half, and --no-fill adds a
    // fill of 0 beside it instead of dropping the colour.
    ASSERT_EQ(
        Convert({"--color", "3366cc", "--no-fill", "--geometry", "shapes", shp, dir.File("b.kml")})
            .code,
        0);
    EXPECT_TRUE(Contains(ReadFile(dir.File("b.kml")),
                         "<PolyStyle><color>80cc6633</color><fill>0</fill></PolyStyle>"));

    // A multipoint drawn as its shape is a set of points: without an icon colour, viewers
    // show their default pushpin instead of the class colour.
    testsupport::WriteShapes(dir.File("m.shp"), SHPT_MULTIPOINT, {{{{{1, 1}, {2, 2}}}}});
    ASSERT_EQ(
        Convert({"--color", "3366cc", "--geometry", "shapes", dir.File("m.shp"), dir.File("m.kml")})
            .code,
        0);
    EXPECT_TRUE(Contains(ReadFile(dir.File("m.kml")), "<IconStyle><color>ffcc6633</color>"));
    // Both points of the multipoint stay together in one placemark.
    ExpectValidWithPlacemarks(dir.File("m.kml"), 1);
}

// Every option together, in each geometry mode, to .kml and .kmz: valid documents that GDAL
// reads with every placemark.
TEST(StyleClasses, EveryOptionWorksWithPinsShapesAndBoth) {
    TempDir dir;
    // The three rows cover the awkward cases: a name that needs escaping, a blank number, a blank
    // date, a date with month 13 and a blank group.
    const std::string shp = WriteSquares(
        dir, {{"NAME"}, {"POP", 'N', 9}, {"DAY", 'D', 8}, {"GRP"}},
        {{"a", "5", "20240115", "north"}, {"b & c", "", "", "south"}, {"d", "7", "20231301", ""}});
    for (const char* mode : {"pins", "shapes", "both"}) {
        for (const char* out : {"a.kml", "a.kmz"}) {
            SCOPED_TRACE(std::string(mode) + " " + out);
            // Each option is tested by itself elsewhere; the concern here is that they do not
            // disturb one another when they all write into the same document.
            const CliResult r = Convert({"--geometry",
                                         mode,
                                         "--color-by",
                                         "POP",
                                         "--classes",
                                         "2",
                                         "--icon",
                                         "square",
                                         "--icon-scale",
                                         "1.5",
                                         "--label-scale",
                                         "0.8",
                                         "--line-width",
                                         "2",
                                         "--fill-opacity",
                                         "0.3",
                                         "--description",
                                         "table",
                                         "--time",
                                         "DAY",
                                         "--folder-by",
                                         "GRP",
                                         "-l",
                                         "NAME",
                                         shp,
                                         dir.File(out)});
            ASSERT_EQ(r.code, 0) << r.err;
            std::string kmlPath = dir.File(out);
            if (std::string_view(out).ends_with(".kmz")) {
                // The validator and GDAL helpers take a path, so the document inside the archive
                // is written out as doc.kml and then goes through the same checks as a plain .kml.
                const auto entries = ReadZip(dir.File(out));
                ASSERT_TRUE(entries.contains("doc.kml"));
                EXPECT_TRUE(entries.contains("files/square.png"));
                EXPECT_TRUE(entries.contains("files/legend.png"));
                kmlPath = dir.File("doc.kml");
                testsupport::WriteFile(kmlPath, entries.at("doc.kml"));
            }
            const std::string kml = ReadFile(kmlPath);
            // Folders for north, south and the blank group.
            EXPECT_EQ(CountOf(kml, "<Folder>"), 3);
            // Only the first row has a usable date: the second is blank and the third, 20231301,
            // is no date.
            EXPECT_EQ(CountOf(kml, "<TimeStamp>"), 1);
            EXPECT_EQ(CountOf(kml, "<description>"), 3);
            ExpectValidWithPlacemarks(kmlPath, 3);
            // The blank date is not counted as unreadable, so of the two records without a time
            // only the one with month 13 appears here.
            EXPECT_TRUE(Contains(r.err, "1 time values unreadable")) << r.err;
        }
    }
}

// The legend is a PNG inside the KMZ at exactly the size its ScreenOverlay states, with labels
// in any script; a .kml output gets no legend.
TEST(StyleLegend, DecodesAtTheSizeTheOverlayStates) {
    TempDir dir;
    // One label is outside ASCII and one inside, so the legend has to draw both kinds of text.
    const std::string shp = WritePointsWithTable(
        dir, {{"CITY"}}, {{"\xEC\x84\x9C\xEC\x9A\xB8"}, {"Busan"}, {"\xEC\x84\x9C\xEC\x9A\xB8"}});
    const CliResult r = Convert({"--color-by", "CITY", shp, dir.File("a.kmz")});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto entries = ReadZip(dir.File("a.kmz"));
    ASSERT_TRUE(entries.contains("files/legend.png"));
    const std::string kml = entries.at("doc.kml");
    EXPECT_EQ(CountOf(kml, "<ScreenOverlay>"), 1);
    EXPECT_TRUE(Contains(kml, "<Icon><href>files/legend.png</href></Icon>"));
    // The result is the attribute list alone. If there is no size element, at(0) throws and the
    // test fails here instead of reading past the end.
    const std::string size = AllBetween(kml, "<size ", "/>").at(0);
    const PngSize png = DecodePng(entries.at("files/legend.png"));
    // These lower limits rule out the -1 of a failed decode and an image too small to hold the
    // entries; the text comparison below could not tell on its own.
    EXPECT_GT(png.width, 20);
    EXPECT_GT(png.height, 40);
    // The units are pixels, so the overlay shows the image unscaled only when both sizes agree;
    // otherwise the labels would look stretched or blurred.
    EXPECT_EQ(size, "x=\"" + std::to_string(png.width) + "\" y=\"" + std::to_string(png.height) +
                        "\" xunits=\"pixels\" yunits=\"pixels\"");
    testsupport::WriteFile(dir.File("doc.kml"), kml);
    ExpectValidWithPlacemarks(dir.File("doc.kml"), 3);

    ASSERT_EQ(Convert({"--color-by", "CITY", shp, dir.File("a.kml")}).code, 0);
    EXPECT_EQ(CountOf(ReadFile(dir.File("a.kml")), "<ScreenOverlay>"), 0);
}

// Built-in icons: drawn as 32-pixel PNGs, packed in the KMZ or put in the folder named after
// the .kml beside it, the href a relative URL either way.
TEST(StyleIcons, BuiltInIconsGoInsideTheKmzOrIntoTheFolderBesideTheKml) {
    TempDir dir;
    const std::string shp = WritePointsWithTable(dir, {{"NAME"}}, {{"a"}});
    // The space in the output name separates two spellings: the folder on disk is "my map_files",
    // while the href, being a URL, needs "my%20map_files".
    ASSERT_EQ(Convert({"--icon", "pin", shp, dir.File("my map.kml")}).code, 0);
    const std::string kml = ReadFile(dir.File("my map.kml"));
    // The hot spot is the middle of the bottom edge, so the tip of the pin, not its centre, marks
    // the place.
    EXPECT_TRUE(Contains(kml,
                         "<Icon><href>my%20map_files/pin.png</href></Icon>"
                         "<hotSpot x=\"0.5\" y=\"0\" xunits=\"fraction\" "
                         "yunits=\"fraction\"/>"))
        << kml;
    const PngSize pin = DecodePng(ReadFile(dir.File("my map_files/pin.png")));
    EXPECT_EQ(pin.width, 32);
    EXPECT_EQ(pin.height, 32);
    ExpectValidWithPlacemarks(dir.File("my map.kml"), 1);

    ASSERT_EQ(Convert({"--icon", "circle", shp, dir.File("b.kmz")}).code, 0);
    const auto entries = ReadZip(dir.File("b.kmz"));
    ASSERT_TRUE(entries.contains("files/circle.png"));
    EXPECT_EQ(DecodePng(entries.at("files/circle.png")).width, 32);
    EXPECT_TRUE(Contains(entries.at("doc.kml"), "<href>files/circle.png</href>"));
    // An icon packed into the archive must not also leave a folder beside it.
    EXPECT_FALSE(std::filesystem::exists(dir.File("b_files")));

    ASSERT_EQ(Convert({"--icon", "https://example.org/a&b.png", shp, dir.File("c.kml")}).code, 0);
    // The '&' of the URL is escaped for XML. The icon is followed directly by the end of the
    // style, so no hot spot is set for an image whose shape is unknown.
    EXPECT_TRUE(Contains(ReadFile(dir.File("c.kml")),
                         "<Icon><href>https://example.org/a&amp;b.png</href></Icon></IconStyle>"));
    EXPECT_FALSE(std::filesystem::exists(dir.File("c_files")));
}

// A colour without an icon of its own tints our white pin, packed into the KMZ or written
// beside the .kml, so the map shows the legend's colours: a viewer's default pushpin is yellow
// and the colour would tint it into another. An icon given still wins; a document on standard
// output has nowhere to put the pin, keeps the viewer's and says so.
TEST(StyleIcons, ColoursTintOurWhitePinUnlessAnIconIsGiven) {
    TempDir dir;
    const std::string shp = WritePointsWithTable(dir, {{"KIND"}}, {{"a"}, {"b"}, {"a"}});
    const std::string pinStyle =
        "<Icon><href>HREF</href></Icon><hotSpot x=\"0.5\" y=\"0\" xunits=\"fraction\" "
        "yunits=\"fraction\"/></IconStyle>";
    struct Case {
        std::vector<std::string> options;
        std::string output;
        std::string icon;  // the href the styles hold; empty for none
        std::string file;  // the icon file the run writes; empty for none
    };
    // The last case sets a label size but no colour, so there is nothing to tint and no icon may
    // appear. The URL case has an href but no file, since the image stays where it is.
    const std::vector<Case> cases = {
        {{"--color-by", "KIND"}, "a.kmz", "files/pin.png", "files/pin.png"},
        {{"--color", "3366cc"}, "b.kml", "b_files/pin.png", "b_files/pin.png"},
        {{"--color-by", "KIND", "--icon", "circle"},
         "c.kmz",
         "files/circle.png",
         "files/circle.png"},
        {{"--color-by", "KIND", "--icon", "https://example.org/x.png"},
         "d.kml",
         "https://example.org/x.png",
         ""},
        {{"--label-scale", "2"}, "e.kml", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {shp, dir.File(c.output)});
        const CliResult run = Convert(args);
        ASSERT_EQ(run.code, 0) << run.err;
        const bool kmz = c.output.ends_with(".kmz");
        // For a .kml the map stays empty, so the archive checks further down can be written once
        // for both kinds of output.
        const auto entries =
            kmz ? ReadZip(dir.File(c.output)) : std::map<std::string, std::string>();
        const std::string kml = kmz ? entries.at("doc.kml") : ReadFile(dir.File(c.output));
        if (c.icon.empty()) {
            EXPECT_FALSE(Contains(kml, "<Icon><href>")) << kml;
        } else if (c.icon.ends_with("pin.png")) {
            std::string expected = pinStyle;
            expected.replace(expected.find("HREF"), 4, c.icon);
            // The leading "</color>" ties the pin to a style that has a colour and fixes the order
            // of the two elements.
            EXPECT_TRUE(Contains(kml, "</color>" + expected)) << kml;
        } else {
            EXPECT_TRUE(Contains(kml, "<Icon><href>" + c.icon + "</href></Icon>")) << kml;
        }
        if (!c.file.empty()) {
            const std::string png = kmz ? entries.at(c.file) : ReadFile(dir.File(c.file));
            EXPECT_EQ(DecodePng(png).width, 32);
        }
        // In a KMZ the pin must be present exactly when it is the expected file, so a run with
        // --icon circle may not pack it as well. For a .kml both sides are false, as
        // "b_files/pin.png" is a different name.
        EXPECT_EQ(kmz && entries.contains("files/pin.png"), c.file == "files/pin.png");
        if (kmz) {
            testsupport::WriteFile(dir.File("doc.kml"), kml);
            ExpectValidKml(dir.File("doc.kml"));
        } else {
            ExpectValidWithPlacemarks(dir.File(c.output), 3);
        }
    }
    // Standard output as the program writes it, through a shell redirect.
    const std::string command = std::string("'") + ZORVANE_CONVERT_PATH + "' --color-by KIND '" +
                                shp + "' - > '" + dir.File("piped.kml") + "' 2> '" +
                                dir.File("piped.err") + "'";
    // The status is 0 only if the shell and the converter both succeed, so the missing pin is a
    // warning and not an error.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string piped = ReadFile(dir.File("piped.kml"));
    EXPECT_FALSE(Contains(piped, "<Icon><href>"));
    // The colour is still written when the icon cannot be, which is what makes the warning
    // necessary.
    EXPECT_TRUE(Contains(piped, "<IconStyle><color>"));
    // The warning goes to the error stream; on standard output it would end up inside the
    // document.
    EXPECT_TRUE(Contains(ReadFile(dir.File("piped.err")),
                         "warning: the colours tint the viewer's default icon"));
    ExpectValidWithPlacemarks(dir.File("piped.kml"), 3);
}

// Values in balloons are escaped; the template's own HTML is kept, and a "]]>" in it cannot end
// the CDATA section. GDAL reads the balloon back as the same HTML.
TEST(StyleBalloons, ValuesAreEscapedAndTheTemplateKept) {
    TempDir dir;
    const std::string shp =
        WritePointsWithTable(dir, {{"NAME"}, {"POP", 'N', 9}}, {{"A & <b>", "12"}, {"]]>", "3"}});
    // Doubled braces stand for literal ones, so "{{{pop}}}" reads as a brace, the field and a
    // brace, and gives "{12}" for the first row. The field is written in lower case to show that
    // names match regardless of case.
    ASSERT_EQ(
        Convert({"--description", "<i>{NAME}</i> ]]> {{{pop}}}", shp, dir.File("a.kml")}).code, 0);
    const std::string kml = ReadFile(dir.File("a.kml"));
    // The "]]>" of the template is cut in two: "]]" closes with the first CDATA section and ">"
    // opens the second, so a reader that joins them gets the original text back.
    EXPECT_TRUE(Contains(kml,
                         "<Placemark>\r\n<description><![CDATA[<i>A &amp; &lt;b&gt;</i> "
                         "]]]]><![CDATA[> {12}]]></description>\r\n<Point>"))
        << kml;
    // A "]]>" that comes from a value needs no cut, because escaping has already turned its ">"
    // into "&gt;".
    EXPECT_TRUE(Contains(kml, "<i>]]&gt;</i>"));
    ExpectValidWithPlacemarks(dir.File("a.kml"), 2);
    if (testsupport::OgrInfoAvailable()) {
        EXPECT_TRUE(Contains(OgrInfoText(dir.File("a.kml")),
                             "description (String) = <i>A &amp; &lt;b&gt;</i> ]]> {12}"));
    }

    ASSERT_EQ(Convert({"--description", "table", "-l", "NAME", shp, dir.File("t.kml")}).code, 0);
    // Inside CDATA the XML parser leaves "&amp;" alone, so the escapes in the table reach the
    // balloon's HTML as they are, whereas those in the name are undone by the parser.
    EXPECT_TRUE(Contains(ReadFile(dir.File("t.kml")),
                         "<name>A &amp; &lt;b&gt;</name>\r\n<description><![CDATA[<table><tr><th>"
                         "NAME</th><td>A &amp; &lt;b&gt;</td></tr><tr><th>POP</th><td>12</td>"
                         "</tr></table>]]></description>\r\n"));
    ExpectValidWithPlacemarks(dir.File("t.kml"), 2);
}

// Dates from a dBASE date field and ISO 8601 text; values that are no date get no time, are
// counted and draw one warning; blanks are simply left without.
TEST(StyleTime, StampsAndSpansFromDatesAndIsoText) {
    TempDir dir;
    // The columns are combined so that the span below meets both ends, a missing start with an
    // unusable end, a blank end and an end with month 13.
    const std::string shp = WritePointsWithTable(dir, {{"DAY", 'D', 8}, {"WHEN", 'C', 30}},
                                                 {{"20240115", "2024-01-15T09:30:00+09:00"},
                                                  {"20240301", "2024"},
                                                  {"", "soon"},
                                                  {"20240401", ""},
                                                  {"20240501", "2024-13-01"}});
    const CliResult stamp = Convert({"--time", "WHEN", "--report", "json", shp, dir.File("a.kml")});
    ASSERT_EQ(stamp.code, 0) << stamp.err;
    const std::string kml = ReadFile(dir.File("a.kml"));
    // The texts keep their precision: the offset stays and a bare year is not padded to a full
    // date.
    EXPECT_EQ(AllBetween(kml, "<when>", "</when>"),
              (std::vector<std::string>{"2024-01-15T09:30:00+09:00", "2024"}));
    // The two are "soon" and the date with month 13; the blank in the fourth row is not counted.
    EXPECT_TRUE(Contains(stamp.err, "\"time_values_unreadable\":2")) << stamp.err;
    EXPECT_EQ(CountOf(stamp.err, "time values are no date or time (the first: 'soon')"), 1);
    ExpectValidWithPlacemarks(dir.File("a.kml"), 5);

    ASSERT_EQ(Convert({"--time-span", "DAY,WHEN", shp, dir.File("b.kml")}).code, 0);
    const std::string spans = ReadFile(dir.File("b.kml"));
    // Five records give four spans: the third has a blank start and "soon" as its end, so nothing
    // is left to write. Where just the end is unusable, the span stays open with its begin alone.
    EXPECT_EQ(
        AllBetween(spans, "<TimeSpan>", "</TimeSpan>"),
        (std::vector<std::string>{"<begin>2024-01-15</begin><end>2024-01-15T09:30:00+09:00</end>",
                                  "<begin>2024-03-01</begin><end>2024</end>",
                                  "<begin>2024-04-01</begin>", "<begin>2024-05-01</begin>"}));
    ExpectValidWithPlacemarks(dir.File("b.kml"), 5);

    // An empty name before the comma leaves out the start. Four of the five DAY values are filled,
    // hence four spans with only an end.
    ASSERT_EQ(Convert({"--time-span", ",DAY", shp, dir.File("c.kml")}).code, 0);
    EXPECT_EQ(CountOf(ReadFile(dir.File("c.kml")), "<TimeSpan><end>"), 4);
}

// One folder per value, sorted (numbers as numbers, blanks last), records in order inside.
TEST(StyleFolders, OneFolderPerValueSortedWithRecordOrderInside) {
    TempDir dir;
    const std::string shp = WriteSquares(dir, {{"NAME"}, {"GRP"}, {"RANK", 'N', 5}},
                                         {{"r0", "b", "10"},
                                          {"r1", "a", "9"},
                                          {"r2", "", "100"},
                                          {"r3", "c", "9"},
                                          {"r4", "a", ""}});
    ASSERT_EQ(Convert({"--folder-by", "GRP", "-l", "NAME", "--geometry", "shapes", shp,
                       dir.File("a.kml")})
                  .code,
              0);
    const std::string kml = ReadFile(dir.File("a.kml"));
    // Folders and placemarks both use the name element, so this one list shows the nesting: "a" is
    // followed by its records r1 and r4, then "b" by r0, and so on.
    EXPECT_EQ(AllBetween(kml, "<name>", "</name>"),
              (std::vector<std::string>{"a", "r1", "r4", "b", "r0", "c", "r3", "(blank)", "r2"}));
    ExpectValidWithPlacemarks(dir.File("a.kml"), 5);

    ASSERT_EQ(Convert({"--folder-by", "RANK", "-l", "NAME", shp, dir.File("b.kml")}).code, 0);
    // Sorted as text, 10 and 100 would come before 9. The two records of rank 9 keep their order,
    // r1 before r3.
    EXPECT_EQ(
        AllBetween(ReadFile(dir.File("b.kml")), "<name>", "</name>"),
        (std::vector<std::string>{"9", "r1", "r3", "10", "r0", "100", "r2", "(blank)", "r4"}));
    ExpectValidWithPlacemarks(dir.File("b.kml"), 5);
}

// A command line that cannot work must end with code 2, name the offending option and leave no
// output behind. The cases cover options that exclude each other, options that need another one,
// values out of range and fields that do not exist.
TEST(StyleOptions, RefusesWhatCannotWorkWithAUsageError) {
    TempDir dir;
    const std::string shp = WritePointsWithTable(dir, {{"NAME"}, {"POP", 'N', 9}}, {{"a", "1"}});
    const std::string out = dir.File("a.kml");
    struct Case {
        std::vector<std::string> args;
        // Holds only the start of the message after "error: ", so a case can stop before the part
        // that lists further choices or names a path.
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"--color", "ff0000", "--color-by", "NAME"}, "--color and --color-by exclude each other"},
        {{"--color", "red"}, "--color takes six hex digits RRGGBB, not 'red'"},
        {{"--color-by", "NAME", "--classes", "3"},
         "--classes and --breaks take a numeric --color-by field; 'NAME' holds string"},
        {{"--color-by", "POP", "--classes", "1"}, "--classes takes 2 to 20, not '1'"},
        {{"--color-by", "POP", "--breaks", "5,2"},
         "--breaks takes ascending numbers such as 10,20,50, not '5,2'"},
        {{"--color-by", "POP", "--classes", "3", "--breaks", "2"},
         "--classes and --breaks exclude each other"},
        {{"--palette", "Blues"}, "--palette needs --color-by"},
        {{"--color-by", "POP", "--palette", "Rainbow"}, "--palette takes Set3, Paired"},
        {{"--color-by", "NOPE"}, "no field 'NOPE' in"},
        {{"--icon", "star"}, "--icon takes circle, pin, square or an image URL, not 'star'"},
        {{"--fill-opacity", "1.5"}, "--fill-opacity takes a number from 0 to 1, not '1.5'"},
        {{"--icon-scale", "0"}, "--icon-scale takes a number above 0 up to 100, not '0'"},
        {{"--description", "{NAME"}, "--description: a '{' without its '}'"},
        {{"--description", "{NOPE}"}, "--description: no field 'NOPE' in"},
        {{"--time", "NAME", "--time-span", "NAME,POP"},
         "--time and --time-span exclude each other"},
        {{"--time-span", "NAME"}, "--time-span takes two fields FROM,TO, not 'NAME'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {shp, out});
        const CliResult r = Convert(args);
        EXPECT_EQ(r.code, 2);
        // Searching backwards from position 0 can match only at the very start, so the result is 0
        // for a message that begins this way and npos for any other.
        EXPECT_EQ(r.err.rfind("error: " + c.error, 0), 0u) << r.err;
    }
    // An icon asked for by name is refused on standard output, unlike the default pin, whose
    // absence only draws a warning.
    const CliResult toStdout = Convert({"--icon", "circle", shp, "-"});
    EXPECT_EQ(toStdout.code, 2);
    EXPECT_TRUE(Contains(toStdout.err, "need a file to write beside")) << toStdout.err;
    // All the cases share this output path, so one check at the end shows that none of them
    // created the file.
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
