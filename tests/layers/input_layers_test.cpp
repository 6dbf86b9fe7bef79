// Inputs that hold many shapefiles: a folder and a .zip, listed and opened through the same
// layers as a single .shp. Every layer read from a folder or an archive must read exactly as the
// same shapefile given by its own path; what an archive may not make the reader do (read
// outside it, expand without bound, open an archive within) is refused by name.
#include "layers/input_layers.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "layers/dbf_table_layer.h"
#include "layers/shape_file_layer.h"
#include "tests/support/byte_patch.h"
#include "tests/support/shapefile_writer.h"
#include "tests/support/zip_writer.h"

namespace {

using layers::InputKind;
using layers::InputLayer;
using layers::InputListing;
using layers::InputNoteKind;
using testsupport::TempDir;
using testsupport::ZipMember;

// What a conversion reads of one shapefile: its records' vertices, its table's rows and what
// says which code page and coordinate system they are in.
struct Reading {
    // A refused shapefile leaves the fields from `vertices` on at these defaults, so two refusals
    // still compare by `error` and `shapeType`.
    bool opened = false;
    ShapeOpenError error = ShapeOpenError::None;
    int shapeType = 0;
    std::vector<double> vertices;
    std::vector<std::string> rows;
    // The marker keeps a part that is absent apart from one that is present but empty. It also
    // stays when the table does not open.
    std::string cpg = "<none>";
    std::string prj = "<none>";
    // Compares member by member, with the vertices as exact doubles and no tolerance: both routes
    // must decode the same bytes, so rounding is no excuse for a difference.
    bool operator==(const Reading&) const = default;
};

// Runs the shape layer and then the table layer over one shared source and flattens what they give
// into plain values. The source may come from a path, a folder or an archive; nothing here depends
// on which.
Reading Read(const std::shared_ptr<const CShapefileSource>& source,
             const ShapeReadOptions& options = {}) {
    Reading reading;
    CShapeFileLayer shapes("shp", source);
    // Must come before `Open`, whose verdict depends on the options: a short index is refused by
    // default but accepted when the records are walked.
    shapes.SetReadOptions(options);
    reading.opened = shapes.Open(nullptr, 0, 0);
    reading.error = shapes.GetOpenError();
    reading.shapeType = shapes.GetShapeType();
    // The error and the shape type are taken before this return, so a refused input can still be
    // compared for why it was refused.
    if (!reading.opened) return reading;
    (void)shapes.Load(Bounds{}, nullptr, nullptr, 0);
    for (int i = 0; i < shapes.GetRecordCount(); ++i) {
        const CFeature* feature = shapes.GetFeature(i);
        // A record without a feature adds nothing. The vertices form one flat list of x, y pairs
        // in record order, so three points give six numbers.
        if (feature == nullptr) continue;
        for (int v = 0; v < feature->GetVertexCount(); ++v) {
            Point p;
            feature->GetVertex(v, p);
            reading.vertices.push_back(p.x);
            reading.vertices.push_back(p.y);
        }
    }
    CDbfTableLayer table("map_attr", source);
    // A table that does not open is no failure here: the rows stay empty, and shapefiles written
    // without a .dbf still yield a Reading.
    if (table.Open(nullptr, 0)) {
        for (int32_t row = 0; row < table.GetRowCount(); ++row) {
            const CAttrRecord* record = table.GetTable()->Get(row);
            // The null test sits in the loop condition so that `GetValueCount` is not called on a
            // missing record. Values go in one by one, so a row of two fields would add two
            // entries.
            for (int f = 0; record != nullptr && f < record->GetValueCount(); ++f) {
                reading.rows.emplace_back(record->GetValue(f));
            }
        }
        reading.cpg = table.GetCpgText().value_or("<none>");
    }
    // Read from the source itself, not through a layer, and therefore also reported when there is
    // no table.
    reading.prj = source->ReadSmall(ShapefilePart::Prj, 4096).value_or("<none>");
    return reading;
}

// Opens the listed layer's source first and then reads it like any other. Use it only for layers
// expected to yield a source, since a refusal fails the running test; refused layers are checked
// through `OpenSource` directly.
Reading Read(const InputLayer& layer, const ShapeReadOptions& options = {}) {
    const layers::OpenedSource opened = layers::OpenSource(layer);
    // A fatal `ASSERT_` needs a function returning void, so the failure is recorded here and the
    // next line returns before the null source is used.
    EXPECT_TRUE(opened.source) << opened.error;
    if (!opened.source) return {};
    return Read(opened.source, options);
}

// Keeps the listing's order, so comparing the result with a literal list checks the sorting as
// well as the names.
std::vector<std::string> PathsOf(const InputListing& listing) {
    std::vector<std::string> paths;
    for (const InputLayer& layer : listing.layers) paths.push_back(layer.path);
    return paths;
}

// Picks the notes of one kind in the order the listing gave them, so each kind can be checked
// without regard to the others between them.
std::vector<std::string> NotedNames(const InputListing& listing, InputNoteKind kind) {
    std::vector<std::string> names;
    for (const layers::InputNote& note : listing.notes) {
        if (note.kind == kind) names.push_back(note.name);
    }
    return names;
}

constexpr char kPrj[] =
    "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,"
    "298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";

// Three layers as a county hands them out: points whose table says UTF-8 in a .cpg, lines in
// CP1252 with no .cpg, polygons with a .prj; each in a folder of its own.
void WriteThreeLayers(const std::string& folder) {
    // Missing parents are created too, so `folder` itself need not exist beforehand.
    std::filesystem::create_directories(folder + "/points");
    std::filesystem::create_directories(folder + "/lines");
    std::filesystem::create_directories(folder + "/polygons");
    testsupport::WritePoints(folder + "/points/cities.shp", {{8.54, 47.37}, {6.14, 46.2}});
    // The names are UTF-8 bytes: C3 BC is the u with umlaut and C3 A8 the e with grave accent, two
    // bytes for one letter.
    testsupport::WriteTable(folder + "/points/cities.dbf", {{"NAME", 'C', 20, 0}},
                            {{"Z\xC3\xBCrich"}, {"Gen\xC3\xA8ve"}}, "UTF-8");
    testsupport::WriteShapes(folder + "/lines/roads.shp", SHPT_ARC,
                             {{{{{0, 0}, {1, 1}, {2, 0}}}}, {{{{5, 5}, {6, 6}}}}});
    // DF and E9 are single CP1252 bytes. The first literal is split because a hex escape takes
    // every hex digit that follows, and the "e" of the street name would otherwise be read as part
    // of it.
    testsupport::WriteTable(folder + "/lines/roads.dbf", {{"NAME", 'C', 20, 0}},
                            {{"Stra\xDF"
                              "e"},
                             {"Caf\xE9"}});
    testsupport::WriteShapes(folder + "/polygons/parks.shp", SHPT_POLYGON,
                             {{{{{0, 0}, {0, 3}, {3, 3}, {3, 0}, {0, 0}}}}});
    testsupport::WriteTable(folder + "/polygons/parks.dbf", {{"ID", 'N', 6, 0}}, {{"7"}});
    testsupport::WriteFile(folder + "/polygons/parks.prj", kPrj);
}

// Changes only what follows the last dot, so "County/lines/roads.shp" becomes
// "County/lines/roads.SHP". The name must contain a dot: without one, `dot` is npos and the
// iterators below would lie outside the string.
std::string WithUpperExtension(std::string name) {
    const std::size_t dot = name.find_last_of('.');
    // The lambda takes an unsigned char because `std::toupper` is undefined for negative values,
    // which a plain char above 7F may be.
    std::transform(name.begin() + static_cast<std::ptrdiff_t>(dot), name.end(),
                   name.begin() + static_cast<std::ptrdiff_t>(dot),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

// Takes the reading of each shapefile by its own path as the reference and holds both the folder's
// and the archive's layer to it.
TEST(InputLayers, FolderAndZipLayersReadExactlyAsEachShapefileGivenByItsPath) {
    const TempDir dir;
    const std::string folder = dir.File("county");
    WriteThreeLayers(folder);
    // The same files zipped under another top folder, with upper-case extensions but for one
    // table whose extension is in mixed case.
    std::vector<ZipMember> entries;
    // The members go in as points, lines, polygons, while the listing is expected as lines,
    // points, polygons: the order must come from sorting, not from the archive.
    for (const char* sub : {"points/", "lines/", "polygons/"}) {
        for (ZipMember entry :
             testsupport::EntriesOf(folder + "/" + sub, std::string("County/") + sub)) {
            // Dropping the last four characters takes off ".dbf". The roads layer then has .SHP,
            // .SHX and .Dbf, which must still be matched as parts of one shapefile.
            entry.name = entry.name.ends_with("roads.dbf")
                             ? entry.name.substr(0, entry.name.size() - 4) + ".Dbf"
                             : WithUpperExtension(entry.name);
            entries.push_back(entry);
        }
    }
    testsupport::WriteZip(dir.File("county.zip"), entries);
    // Taken after the archive is written, so a difference at the end can only come from the
    // listing and reading in between.
    const std::vector<std::string> before = testsupport::FolderEntries(dir.Path());

    const InputListing fromFolder = layers::ListInput(folder);
    EXPECT_EQ(fromFolder.kind, InputKind::Folder);
    EXPECT_EQ(PathsOf(fromFolder), (std::vector<std::string>{"lines/roads.shp", "points/cities.shp",
                                                             "polygons/parks.shp"}));
    const InputListing fromZip = layers::ListInput(dir.File("county.zip"));
    EXPECT_EQ(fromZip.kind, InputKind::Archive);
    EXPECT_EQ(PathsOf(fromZip),
              (std::vector<std::string>{"County/lines/roads.SHP", "County/points/cities.SHP",
                                        "County/polygons/parks.SHP"}));
    EXPECT_TRUE(fromFolder.notes.empty());
    EXPECT_TRUE(fromZip.notes.empty());
    // The loop and the checks after it index both lists up to 2, so a wrong count has to end the
    // test here.
    ASSERT_EQ(fromFolder.layers.size(), 3u);
    ASSERT_EQ(fromZip.layers.size(), 3u);

    // Pairing by index works because both lists sort alike: the top folder is named differently,
    // but the paths below it are the same.
    for (std::size_t i = 0; i < 3; ++i) {
        const InputLayer& onDisk = fromFolder.layers[i];
        SCOPED_TRACE(onDisk.path);
        const Reading expected = Read(CShapefileSource::Beside(folder + "/" + onDisk.path));
        // Two refused readings would also compare equal, so without this check the comparisons
        // could pass with nothing read.
        ASSERT_TRUE(expected.opened);
        EXPECT_EQ(Read(onDisk), expected);
        EXPECT_EQ(Read(fromZip.layers[i]), expected);
    }
    // Agreement alone would also hold if every route lost the same thing, so a few values are
    // pinned outright: layer 0 is the lines, 1 the points, 2 the polygons. The rows are expected
    // as their stored bytes, not converted to UTF-8.
    EXPECT_EQ(Read(fromZip.layers[1]).cpg, "UTF-8");
    EXPECT_EQ(Read(fromZip.layers[0]).cpg, "<none>");
    EXPECT_EQ(Read(fromZip.layers[0]).rows, (std::vector<std::string>{"Stra\xDF"
                                                                      "e",
                                                                      "Caf\xE9"}));
    EXPECT_EQ(Read(fromZip.layers[2]).prj, kPrj);
    EXPECT_EQ(fromZip.layers[1].name, "cities");
    // Nothing was unpacked or written beside the inputs.
    EXPECT_EQ(testsupport::FolderEntries(dir.Path()), before);
}

// Each of the files but the plain one strains a different reading rule. An archived layer must
// give the same vertices, or the same refusal, as the file on disk under the same options.
TEST(InputLayers, EveryLayerOfAnArchiveKeepsTheReadingRulesOfASingleInput) {
    const TempDir dir;
    const std::string files = dir.File("files");
    std::filesystem::create_directories(files);
    const std::vector<Point> points = {{1, 2}, {3, 4}, {5, 6}};
    testsupport::WritePoints(files + "/noindex.shp", points);
    std::filesystem::remove(files + "/noindex.shx");
    testsupport::WritePoints(files + "/short.shp", points);
    // The index keeps one entry while the .shp still holds three records.
    testsupport::KeepIndexEntries(files + "/short.shx", {0});
    testsupport::WriteShapes(files + "/heights.shp", SHPT_POINTZ, {{{{{1, 2}}}, {}, {1.5}}});
    testsupport::WritePoints(files + "/cut.shp", points);
    // A .shp header takes 100 bytes and a point record 28, so three points make 184 bytes. Cutting
    // at 148 leaves the first record whole and ends 20 bytes into the second.
    testsupport::Truncate(files + "/cut.shp", 100 + 28 + 20);
    testsupport::WritePoints(files + "/plain.shp", points);
    testsupport::WriteZip(dir.File("rules.zip"), testsupport::EntriesOf(files, "in/"));
    const InputListing listing = layers::ListInput(dir.File("rules.zip"));
    // The cases below refer to layers by position, so this order is their key: 0 cut, 1 heights, 2
    // noindex, 3 plain, 4 short.
    ASSERT_EQ(PathsOf(listing),
              (std::vector<std::string>{"in/cut.shp", "in/heights.shp", "in/noindex.shp",
                                        "in/plain.shp", "in/short.shp"}));

    // `layer` is an index into the listing above, so a new file that sorts earlier would shift the
    // numbers in the table.
    struct Case {
        std::size_t layer;
        ShapeReadOptions options;
    };
    const Case cases[] = {
        {0, {}},
        {0, {true, false, false}},
        {1, {}},
        {1, {false, true}},
        {2, {}},
        {2, {true, false, false}},
        {3, {}},
        {4, {}},
        {4, {true, false, false}},
    };
    for (const Case& c : cases) {
        const InputLayer& layer = listing.layers[c.layer];
        SCOPED_TRACE(layer.path + (c.options.walkWithoutIndex ? " walked" : "") +
                     (c.options.everyShapeType ? " every type" : ""));
        // `layer.name` is the bare stem: "in/cut.shp" is named "cut", which leads back to cut.shp
        // in the folder that was zipped.
        const Reading expected =
            Read(CShapefileSource::Beside(files + "/" + layer.name + ".shp"), c.options);
        EXPECT_EQ(Read(layer, c.options), expected);
    }
    // The cases above agree with the rules a single input is known to follow.
    EXPECT_EQ(Read(listing.layers[2]).error, ShapeOpenError::MissingIndex);
    // The index exists but covers fewer records than the file, which is reported apart from having
    // no index at all.
    EXPECT_EQ(Read(listing.layers[4]).error, ShapeOpenError::ShortIndex);
    EXPECT_EQ(Read(listing.layers[1]).error, ShapeOpenError::UnsupportedType);
    // Six numbers are all three points, though the index lists one: walking the file finds the
    // records the index leaves out.
    EXPECT_EQ(Read(listing.layers[4], {true, false, false}).vertices.size(), 6u);
}

// One archive mixes a good shapefile with members that must be noted and others that must be
// skipped silently; the good one has to survive them all.
TEST(InputLayers, ArchiveMembersThatLeadOutsideOrHoldArchivesAreNotedAndNeverRead) {
    const TempDir dir;
    const std::string files = dir.File("files");
    std::filesystem::create_directories(files);
    testsupport::WritePoints(files + "/good.shp", {{1, 2}});
    const std::string shp = testsupport::ReadFile(files + "/good.shp");
    const std::string shx = testsupport::ReadFile(files + "/good.shx");
    // Written beside `files`, not in it, so that `EntriesOf` does not pick it up; its bytes are
    // added below as a member.
    testsupport::WriteZip(dir.File("inner.zip"), {{"x.shp", shp}});
    std::vector<ZipMember> entries = testsupport::EntriesOf(files, "");
    // Covers a leading "..", one that only escapes midway ("a/../../" climbs one level above the
    // root), an absolute path, a drive letter and backslash separators. Each member holds a real
    // .shp, so only its name can get it refused.
    for (const char* name : {"../evil.shp", "a/../../evil2.shp", "/abs/abs.shp", "C:\\win\\w.shp",
                             "..\\back\\b.shp"}) {
        entries.push_back({name, shp});
    }
    entries.push_back({"nested/Inner.ZIP", testsupport::ReadFile(dir.File("inner.zip"))});
    // macOS resource forks, passed over without a word.
    entries.push_back({"__MACOSX/._good.shp", "fork"});
    // This one lies outside the __MACOSX folder, so its "._" prefix alone must be enough to pass
    // it over.
    entries.push_back({"._good.shp", "fork"});
    // A second spelling of a part that good already has.
    entries.push_back({"good.SHX", shx});
    testsupport::WriteZip(dir.File("mixed.zip"), entries);

    const InputListing listing = layers::ListInput(dir.File("mixed.zip"));
    EXPECT_EQ(PathsOf(listing), std::vector<std::string>{"good.shp"});
    EXPECT_EQ(NotedNames(listing, InputNoteKind::UnsafeName),
              (std::vector<std::string>{"../evil.shp", "a/../../evil2.shp", "/abs/abs.shp",
                                        "C:\\win\\w.shp", "..\\back\\b.shp"}));
    EXPECT_EQ(NotedNames(listing, InputNoteKind::NestedArchive),
              std::vector<std::string>{"nested/Inner.ZIP"});
    EXPECT_EQ(NotedNames(listing, InputNoteKind::Duplicate), std::vector<std::string>{"good.SHX"});
    // Five unsafe names, one nested archive and one duplicate make seven, which leaves no room for
    // a note on the resource forks.
    EXPECT_EQ(listing.notes.size(), 7u);
    for (const layers::InputNote& note : listing.notes) {
        EXPECT_NE(note.text.find("'" + dir.File("mixed.zip") + "'"), std::string::npos)
            << note.text;
    }
    EXPECT_EQ(listing.notes[0].text, "'../evil.shp' in '" + dir.File("mixed.zip") +
                                         "' leads outside the archive (an absolute name or '..') "
                                         "and is not read");
    // The duplicate index costs a note but not the layer, which still reads its one point.
    EXPECT_EQ(Read(listing.layers[0]).vertices, (std::vector<double>{1, 2}));
}

// Checks the expansion, stored-size and member-count bounds in turn. The first two refuse just the
// layer that owns the member and leave it in the listing with its reason; the last cuts the
// listing short.
TEST(InputLayers, MembersBeyondTheArchiveLimitsRefuseTheirLayerByName) {
    const TempDir dir;
    const std::string files = dir.File("files");
    std::filesystem::create_directories(files);
    testsupport::WritePoints(files + "/a.shp", {{1, 2}});
    testsupport::WritePoints(files + "/b.shp", {{3, 4}});
    testsupport::WriteTable(files + "/b.dbf", {{"ID", 'N', 6, 0}}, {{"0"}});
    const std::vector<ZipMember> entries = testsupport::EntriesOf(files, "");
    // 2 MiB of one value, as a table of nothing but a zero Id stores: deflate's ratio, which
    // real data reaches and the default bound lets through.
    std::vector<ZipMember> withZeros = entries;
    // Deflate can shrink data at most about 1032-fold, and these zeros come near that: over a
    // bound of 500, under one of 1100. The member has no .shx beside it and is listed as a layer
    // all the same.
    withZeros.push_back({"c.shp", std::string(std::size_t{2} << 20, '\0')});
    testsupport::WriteZip(dir.File("zeros.zip"), withZeros);
    const InputListing zeros = layers::ListInput(dir.File("zeros.zip"));
    ASSERT_EQ(zeros.layers.size(), 3u);
    EXPECT_EQ(zeros.layers[2].refusal, "");
    // At a tighter bound, the same member is refused, and with it its layer.
    const InputListing tight = layers::ListInput(dir.File("zeros.zip"), {100, 500, 1024});
    ASSERT_EQ(tight.layers.size(), 3u);
    // Only the text around the number is compared, because the exact ratio depends on how the
    // compressor packed the zeros.
    EXPECT_TRUE(tight.layers[2].refusal.starts_with("'c.shp' would expand "))
        << tight.layers[2].refusal;
    EXPECT_TRUE(tight.layers[2].refusal.ends_with(
        "-fold, beyond the bound of 500-fold that keeps zip bombs out"));
    // Opening a refused layer must give no source and repeat the listing's reason, so a caller who
    // skips `refusal` still gets it.
    const layers::OpenedSource refused = layers::OpenSource(tight.layers[2]);
    EXPECT_FALSE(refused.source);
    EXPECT_EQ(refused.error, tight.layers[2].refusal);
    EXPECT_EQ(Read(tight.layers[0]).vertices, (std::vector<double>{1, 2}));

    // Headers that lie: a table claiming to expand to 4 GB, and a member claiming more stored
    // bytes than the whole archive has.
    testsupport::WriteZip(dir.File("lies.zip"), entries);
    // The value lies just below 0xFFFFFFFF, which in a zip header would mean that the real size is
    // in a Zip64 field.
    testsupport::EditZipMember(dir.File("lies.zip"), "b.dbf", {.size = 0xFFFFFFF0u});
    // 1 << 30 is the 1073741824 that the refusal below must quote.
    testsupport::EditZipMember(dir.File("lies.zip"), "a.shx", {.compressedSize = 1u << 30});
    const InputListing lies = layers::ListInput(dir.File("lies.zip"));
    ASSERT_EQ(lies.layers.size(), 2u);
    // The bad member is the index, not the .shp: one part out of bounds is enough to refuse the
    // whole layer.
    EXPECT_TRUE(lies.layers[0].refusal.starts_with(
        "'a.shx' states 1073741824 stored bytes, more than the archive holds"))
        << lies.layers[0].refusal;
    EXPECT_TRUE(lies.layers[1].refusal.starts_with("'b.dbf' would expand "))
        << lies.layers[1].refusal;

    // Members past the count bound are not looked at.
    const InputListing few = layers::ListInput(dir.File("zeros.zip"), {4, 1100, 1024});
    // One note stands for all the members left out, not one for each.
    EXPECT_EQ(NotedNames(few, InputNoteKind::TooManyMembers), std::vector<std::string>{""});
    // Two files for a, three for b and the added c.shp make six. c.shp went in last, so the cut at
    // four drops it.
    EXPECT_EQ(few.notes[0].text,
              "'" + dir.File("zeros.zip") + "' holds 6 members; only the first 4 are read");
    EXPECT_EQ(PathsOf(few), (std::vector<std::string>{"a.shp", "b.shp"}));
}

// Such headers look plausible in the listing, and the mismatch shows only when the member is
// expanded. The layer is therefore listed, and `OpenSource` is what fails.
TEST(InputLayers, MembersThatExpandOtherwiseThanStatedAreNotRead) {
    const TempDir dir;
    const std::string files = dir.File("files");
    std::filesystem::create_directories(files);
    testsupport::WritePoints(files + "/a.shp", {{1, 2}, {3, 4}});
    const std::vector<ZipMember> entries = testsupport::EntriesOf(files, "");
    // Two points make 100 + 2 * 28 = 156 bytes, so the cases state 148 and 164: too close to the
    // truth for the expansion bound to step in first.
    const std::size_t shpSize = testsupport::ReadFile(files + "/a.shp").size();
    struct Case {
        const char* what;
        testsupport::ZipMemberEdit edit;
        std::string error;
    };
    const Case cases[] = {
        {"understated size",
         {.size = static_cast<std::uint32_t>(shpSize - 8)},
         "'a.shp' cannot be read: expands to more bytes than its header states"},
        {"overstated size",
         {.size = static_cast<std::uint32_t>(shpSize + 8)},
         "'a.shp' cannot be read: expands to fewer bytes than its header states"},
        {"wrong checksum", {.crc = 12345u}, "'a.shp' cannot be read: CRC error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written afresh for every case, so that one edit does not carry over into the next.
        testsupport::WriteZip(dir.File("a.zip"), entries);
        testsupport::EditZipMember(dir.File("a.zip"), "a.shp", c.edit);
        const InputListing listing = layers::ListInput(dir.File("a.zip"));
        ASSERT_EQ(listing.layers.size(), 1u);
        const layers::OpenedSource opened = layers::OpenSource(listing.layers[0]);
        EXPECT_FALSE(opened.source);
        EXPECT_EQ(opened.error, c.error);
    }
}

// Covers what a path can turn out to be: a shapefile, a missing file, a file only named .zip, an
// empty folder and a file of another type.
TEST(InputLayers, InputsAreTakenForWhatTheyAre) {
    const TempDir dir;
    testsupport::WritePoints(dir.File("roads.shp"), {{1, 2}});
    testsupport::WriteFile(dir.File("fake.zip"), "no archive at all");
    testsupport::WriteFile(dir.File("empty.zip"), "");
    std::filesystem::create_directories(dir.File("empty"));

    const InputListing single = layers::ListInput(dir.File("roads.shp"));
    EXPECT_EQ(single.kind, InputKind::Shapefile);
    // A single input keeps the path as it was given, whereas layers of a folder or archive carry
    // paths relative to it.
    ASSERT_EQ(PathsOf(single), std::vector<std::string>{dir.File("roads.shp")});
    EXPECT_EQ(single.layers[0].name, "roads");
    EXPECT_EQ(Read(single.layers[0]).vertices, (std::vector<double>{1, 2}));

    EXPECT_EQ(layers::ListInput(dir.File("none.zip")).error, layers::InputError::NotFound);
    const InputListing fake = layers::ListInput(dir.File("fake.zip"));
    // The kind is still Archive although the content is no zip, so a caller can tell what was
    // attempted from why it failed.
    EXPECT_EQ(fake.kind, InputKind::Archive);
    EXPECT_EQ(fake.error, layers::InputError::NotAnArchive);
    EXPECT_EQ(fake.errorText, "Not a zip archive");
    // A file of zero bytes exists, so it is reported as no archive and not as missing.
    EXPECT_EQ(layers::ListInput(dir.File("empty.zip")).error, layers::InputError::NotAnArchive);
    const InputListing empty = layers::ListInput(dir.File("empty"));
    EXPECT_EQ(empty.kind, InputKind::Folder);
    // A folder without shapefiles is a valid input with no layers, not an error.
    EXPECT_EQ(empty.error, layers::InputError::None);
    EXPECT_TRUE(empty.layers.empty());

    // Any other file is read as a .shp, which refuses a name it does not know, as ever.
    const InputListing other = layers::ListInput(dir.File("roads.shx"));
    ASSERT_EQ(other.layers.size(), 1u);
    // The listing accepts the file and a source opens for it; the refusal comes from the shape
    // layer's own `Open`.
    EXPECT_EQ(Read(other.layers[0]).error, ShapeOpenError::BadExtension);
}

// Builds a tree with mixed-case extensions, a resource fork, a link cycle and linked files, and
// expects each shapefile once.
TEST(InputLayers, FolderListingFindsEveryCaseOnceInTreeOrderAndNeverLoops) {
    const TempDir dir;
    const std::string folder = dir.File("data");
    std::filesystem::create_directories(folder + "/a");
    // "a" and "a.b" are chosen for the sort: as whole strings "a.b/c.shp" would precede "a/z.shp",
    // because '.' sorts before '/'. Tree order compares folder by folder and puts everything in
    // "a" first.
    std::filesystem::create_directories(folder + "/a.b");
    testsupport::WritePoints(folder + "/a/z.shp", {{1, 1}});
    testsupport::WritePoints(folder + "/a.b/c.shp", {{2, 2}});
    testsupport::WritePoints(folder + "/B.shp", {{3, 3}});
    // Unpacked on Linux from a Windows archive: extensions in any case, each found.
    testsupport::WritePoints(folder + "/Mixed.shp", {{4, 4}});
    testsupport::WriteTable(folder + "/Mixed.dbf", {{"N", 'C', 4, 0}}, {{"m"}});
    // The three parts end up as .Shp, .sHx and .DBF, so no single spelling of the extension finds
    // them all.
    std::filesystem::rename(folder + "/Mixed.shp", folder + "/Mixed.Shp");
    std::filesystem::rename(folder + "/Mixed.shx", folder + "/Mixed.sHx");
    std::filesystem::rename(folder + "/Mixed.dbf", folder + "/Mixed.DBF");
    testsupport::WriteFile(folder + "/._B.shp", "fork");
    // A link back up the tree, and a link to a shapefile, which is read where it is linked.
    std::filesystem::create_directory_symlink("..", folder + "/a/up");
    std::filesystem::create_symlink(folder + "/B.shp", folder + "/a/linked.shp");
    // The index is linked under the same stem because the parts are looked for beside the link,
    // not beside its target; without it the layer would be refused for a missing index.
    std::filesystem::create_symlink(folder + "/B.shx", folder + "/a/linked.shx");

    // The trailing slash must not show in the paths, which stay relative to the folder.
    const InputListing listing = layers::ListInput(folder + "/");
    EXPECT_EQ(PathsOf(listing), (std::vector<std::string>{"B.shp", "Mixed.Shp", "a/linked.shp",
                                                          "a/z.shp", "a.b/c.shp"}));
    // The resource fork and the link back up the tree are both passed over without a note.
    EXPECT_TRUE(listing.notes.empty());
    const Reading mixed = Read(listing.layers[1]);
    EXPECT_EQ(mixed.vertices, (std::vector<double>{4, 4}));
    EXPECT_EQ(mixed.rows, std::vector<std::string>{"m"});
    // These are the coordinates of B.shp, reached through the link, while the layer keeps the
    // link's own path.
    EXPECT_EQ(Read(listing.layers[2]).vertices, (std::vector<double>{3, 3}));
}

}  // namespace
