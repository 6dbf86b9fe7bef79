// Damaged shapefiles and tables: cut short at every header boundary, headers that lie, record
// lengths out of range. A damaged .shp or .shx fails the run with its message and leaves an
// existing document as it was; a damaged .dbf costs names, never placemarks.
#include <gtest/gtest.h>
#include <shapefil.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "export/export_run.h"
#include "tests/support/byte_patch.h"
#include "tests/support/cli_runner.h"
#include "tests/support/expected_kml.h"
#include "tests/support/export_runner.h"
#include "tests/support/kml_validator.h"
#include "tests/support/shapefile_writer.h"

namespace {

using testsupport::CountOf;
using testsupport::FolderEntries;
using testsupport::TempDir;

constexpr std::string_view kOldDocument = "<kml>an older document</kml>";

// .shp: a 100-byte header, then per record an 8-byte header (number, content length) and its
// content. .shx: a 100-byte header, then 8 bytes (offset, content length) per record.
constexpr std::size_t kHeader = 100;
constexpr std::size_t kPointRecord = 8 + 20;

// Three points (or three polygons) with a NAME for each, and an older document at the target.
class MalformedInput : public ::testing::Test {
public:
    [[nodiscard]] std::string Shp() const { return m_dir.File("in.shp"); }
    [[nodiscard]] std::string Shx() const { return m_dir.File("in.shx"); }
    [[nodiscard]] std::string Dbf() const { return m_dir.File("in.dbf"); }
    [[nodiscard]] std::string Kml() const { return m_dir.File("out.kml"); }

protected:
    void SetUp() override { Write(false); }

    void Write(bool polygons) {
        if (polygons) {
            const std::vector<Point> square = {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}};
            testsupport::WriteShapes(Shp(), SHPT_POLYGON, {{{square}}, {{square}}, {{square}}});
        } else {
            testsupport::WritePoints(Shp(), {{1, 2}, {3, 4}, {5, 6}});
        }
        testsupport::WriteTable(Dbf(), {{"NAME", 'C', 10, 0}}, {{"alpha"}, {"beta"}, {"gamma"}});
        testsupport::WriteFile(Kml(), kOldDocument);
    }

    // A damaged shapefile: exit 1 naming the input, the run's own message, nothing written.
    void ExpectRefused() const {
        const std::vector<std::string> before = FolderEntries(m_dir.Path());
        const testsupport::CliResult cli = testsupport::RunCli({"-q", Shp(), Kml()});
        EXPECT_EQ(cli.code, 1);
        EXPECT_EQ(cli.err.rfind("zorvane-convert: cannot open '" + Shp() + "': ", 0), 0u)
            << cli.err;
        const testsupport::CliResult shapes =
            testsupport::RunCli({"-q", "--geometry", "shapes", Shp(), Kml()});
        EXPECT_EQ(shapes.code, 1) << shapes.err;
        const auto run = testsupport::RunExportRecorded({Shp(), Kml(), 0, true, ""});
        EXPECT_EQ(run.messages, std::vector<std::string>{std::string(exporter::kMsgShpNotOpened)});
        EXPECT_EQ(testsupport::ReadFile(Kml()), kOldDocument);
        EXPECT_EQ(FolderEntries(m_dir.Path()), before);
    }

    // A damaged table: every placemark written, a name where its row could be read.
    void ExpectNames(int names) const {
        const auto run = testsupport::RunExportRecorded({Shp(), Kml(), 0, true, ""});
        const exporter::ExportReport& report = run.report;
        EXPECT_EQ(run.messages, std::vector<std::string>{std::string(exporter::kMsgCompleted)});
        const std::string doc = testsupport::ReadFile(Kml());
        EXPECT_EQ(CountOf(doc, "<Placemark>"), 3);
        EXPECT_EQ(CountOf(doc, "<name>"), names) << doc;
        EXPECT_EQ(report.namesLeftOut, 3 - names);
        EXPECT_EQ(testsupport::ValidateKml(Kml()), "");

        // Drawn as shapes, the same records and names.
        exporter::ExportRequest shapes{Shp(), Kml(), 0, true, ""};
        shapes.geometry = exporter::GeometryMode::Shapes;
        const auto drawn = testsupport::RunExportRecorded(shapes);
        EXPECT_EQ(drawn.messages, std::vector<std::string>{std::string(exporter::kMsgCompleted)});
        const std::string shapesDoc = testsupport::ReadFile(Kml());
        EXPECT_EQ(CountOf(shapesDoc, "<Placemark>"), 3);
        EXPECT_EQ(CountOf(shapesDoc, "<name>"), names) << shapesDoc;
        EXPECT_EQ(testsupport::ValidateKml(Kml()), "");
    }

    TempDir m_dir;
};

struct Cut {
    const char* label;
    std::size_t size;
};

TEST_F(MalformedInput, ShapefileCutAtAnyHeaderBoundaryIsRefused) {
    const Cut shpCuts[] = {
        {"empty", 0},
        {"after the file code", 4},
        {"before the file length", 24},
        {"after the file length", 28},
        {"after the version", 32},
        {"after the shape type", 36},
        {"inside the bounds", 68},
        {"one byte short of the header", kHeader - 1},
        {"after the header", kHeader},
        {"after a record header", kHeader + 8},
        {"after a record's shape type", kHeader + 12},
        {"inside the first point", kHeader + kPointRecord - 1},
        {"after the first record", kHeader + kPointRecord},
        {"inside the last point", kHeader + 3 * kPointRecord - 1},
    };
    const Cut shxCuts[] = {
        {"empty index", 0},
        {"index cut before its file length", 24},
        {"index one byte short of its header", kHeader - 1},
        {"index after its header", kHeader},
        {"index after one entry", kHeader + 8},
        {"index inside the last entry", kHeader + 3 * 8 - 1},
    };
    for (const Cut& cut : shpCuts) {
        SCOPED_TRACE(cut.label);
        Write(false);
        testsupport::Truncate(Shp(), cut.size);
        ExpectRefused();
    }
    for (const Cut& cut : shxCuts) {
        SCOPED_TRACE(cut.label);
        Write(false);
        testsupport::Truncate(Shx(), cut.size);
        ExpectRefused();
    }
}

struct Damage {
    const char* label;
    bool polygons;
    std::function<void(const MalformedInput&)> apply;
};

// Offsets and lengths in .shp and .shx headers count 16-bit words, big-endian.
constexpr std::uint32_t kNegative = 0xFFFFFFF0u;
constexpr std::uint32_t kHuge = 0x7FFFFFF0u;
// In the first polygon record: the counts of parts and points, then the first part's start.
constexpr std::size_t kPartCount = kHeader + 8 + 36;
constexpr std::size_t kPointCount = kPartCount + 4;
constexpr std::size_t kFirstPartStart = kPointCount + 4;

TEST_F(MalformedInput, ShapefileWithLyingCountsOrLengthsIsRefused) {
    const auto shx = [](std::size_t offset, std::uint32_t value) {
        return
            [=](const MalformedInput& t) { testsupport::PutBigEndian32(t.Shx(), offset, value); };
    };
    const auto shpLittle = [](std::size_t offset, std::uint32_t value) {
        return [=](const MalformedInput& t) {
            testsupport::PutLittleEndian32(t.Shp(), offset, value);
        };
    };
    const Damage cases[] = {
        {"index header counts ten records, holds three", false, shx(24, (kHeader + 10 * 8) / 2)},
        {"index header length huge", false, shx(24, kHuge)},
        {"index header length negative", false, shx(24, kNegative)},
        {"record offset past the end of the .shp", false, shx(kHeader + 8, 10000)},
        {"record offset negative", false, shx(kHeader + 8, kNegative)},
        {"record offset inside the header", false, shx(kHeader + 8, 10)},
        {"record length negative in the index", false, shx(kHeader + 12, kNegative)},
        {"record length huge in the index", false, shx(kHeader + 12, kHuge)},
        {"record length past the end in the index", false, shx(kHeader + 2 * 8 + 4, 1000)},
        {"polygon part count negative", true, shpLittle(kPartCount, kNegative)},
        {"polygon part count huge", true, shpLittle(kPartCount, kHuge)},
        {"polygon point count huge", true, shpLittle(kPointCount, kHuge)},
        {"polygon point count negative", true, shpLittle(kPointCount, kNegative)},
        {"polygon part starting past its points", true, shpLittle(kFirstPartStart, 1000)},
        {"polygon part starting before its points", true, shpLittle(kFirstPartStart, kNegative)},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.label);
        Write(c.polygons);
        c.apply(*this);
        ExpectRefused();
    }
}

TEST_F(MalformedInput, RecordLengthInTheShpIsNotTrustedOverTheIndex) {
    // shapelib reads each record as long as the index says; a content length in the record's
    // own header that disagrees costs nothing while the record itself is sound.
    for (const std::uint32_t length : {kNegative, kHuge}) {
        SCOPED_TRACE(length);
        Write(false);
        testsupport::PutBigEndian32(Shp(), kHeader + 4, length);
        ExpectNames(3);
    }
}

// A .dbf header: row count at 4 (32-bit), header length at 8 and row length at 10 (16-bit),
// all little-endian; then 32 bytes per field, with the width at byte 16 of each.
constexpr std::size_t kRowCount = 4;
constexpr std::size_t kHeaderLength = 8;
constexpr std::size_t kRowLength = 10;
constexpr std::size_t kFirstFieldWidth = 32 + 16;
// One field of width 10 after the deletion flag: the header ends at 65, rows are 11 bytes.
constexpr std::size_t kTableHeader = 32 + 32 + 1;
constexpr std::size_t kTableRow = 11;

TEST_F(MalformedInput, TableCutShortCostsTheNamesOfTheRowsItLost) {
    const struct {
        Cut cut;
        int names;
    } cases[] = {
        {{"empty", 0}, 0},
        {{"inside the header", 31}, 0},
        {{"after the header", 32}, 0},
        {{"inside the field descriptor", 48}, 0},
        {{"before the header terminator", kTableHeader - 1}, 0},
        {{"after the header terminator", kTableHeader}, 0},
        {{"inside the first row", kTableHeader + 5}, 0},
        {{"after the first row", kTableHeader + kTableRow}, 1},
        {{"inside the last row", kTableHeader + 3 * kTableRow - 1}, 2},
        {{"without the end-of-file mark", kTableHeader + 3 * kTableRow}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cut.label);
        Write(false);
        testsupport::Truncate(Dbf(), c.cut.size);
        ExpectNames(c.names);
    }
}

TEST_F(MalformedInput, TableWithLyingHeaderCostsNamesNeverPlacemarks) {
    const auto u32 = [](std::size_t offset, std::uint32_t value) {
        return [=](const MalformedInput& t) {
            testsupport::PutLittleEndian32(t.Dbf(), offset, value);
        };
    };
    const auto u16 = [](std::size_t offset, std::uint16_t value) {
        return [=](const MalformedInput& t) {
            testsupport::PutLittleEndian16(t.Dbf(), offset, value);
        };
    };
    const auto u8 = [](std::size_t offset, std::uint8_t value) {
        return [=](const MalformedInput& t) { testsupport::PutByte(t.Dbf(), offset, value); };
    };
    const struct {
        const char* label;
        std::function<void(const MalformedInput&)> apply;
        int names;
    } cases[] = {
        {"row count larger than the file", u32(kRowCount, 1000), 3},
        {"row count huge", u32(kRowCount, 0x7FFFFFFF), 3},
        // shapelib ignores the top bit of the row count.
        {"row count with its top bit set", u32(kRowCount, 0xFFFFFFFF), 3},
        {"fewer rows than the shapefile has records", u32(kRowCount, 1), 1},
        {"no rows", u32(kRowCount, 0), 0},
        {"header length past the end of the file", u16(kHeaderLength, 60000), 0},
        {"header length with no room for a field", u16(kHeaderLength, 32), 0},
        {"header length zero", u16(kHeaderLength, 0), 0},
        {"header length cutting the field descriptor", u16(kHeaderLength, 48), 0},
        {"row length zero", u16(kRowLength, 0), 0},
        {"row length shorter than the field", u16(kRowLength, 4), 0},
        {"row length past the end of the file", u16(kRowLength, 60000), 0},
        // The field holds no bytes, so every value is empty: names, but empty ones.
        {"field width zero", u8(kFirstFieldWidth, 0), 3},
        {"field width wider than the row", u8(kFirstFieldWidth, 200), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Write(false);
        c.apply(*this);
        ExpectNames(c.names);
    }
}

TEST_F(MalformedInput, WideFieldsAreWrittenWholeAndNoFieldsMeansNoNames) {
    for (const int width : {254, 255, 256, 300, 1000, 65534}) {
        SCOPED_TRACE(width);
        Write(false);
        const std::string value(static_cast<std::size_t>(width), 'w');
        // One field of any width a row can hold; shapelib's writer stops at 255.
        testsupport::WriteWideTable(Dbf(), 1, width, {value, value, value});
        ExpectNames(3);
        EXPECT_EQ(CountOf(testsupport::ReadFile(Kml()), "<name>" + value + "</name>"), 3);
    }
    // A byte after a narrow width that the row length does not account for is no width.
    Write(false);
    testsupport::PutByte(Dbf(), kFirstFieldWidth + 1, 1);
    ExpectNames(3);
    EXPECT_EQ(CountOf(testsupport::ReadFile(Kml()), "<name>alpha</name>"), 1);

    Write(false);
    testsupport::WriteTable(Dbf(), {}, {});
    ExpectNames(0);
}

}  // namespace
