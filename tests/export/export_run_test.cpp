#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <shapefil.h>

#include "export/export_run.h"
#include "export/kept_layers.h"
#include "export/package/kmz_archive.h"
#include "export/source/table_fields.h"
#include "layers/attr_record.h"
#include "layers/block_pool.h"
#include "layers/input_layers.h"
#include "layers/shape_feature.h"
#include "platform/file_system.h"
#include "platform/output_file.h"
#include "tests/support/byte_patch.h"
#include "tests/support/child_process.h"
#include "tests/support/expected_kml.h"
#include "tests/support/export_runner.h"
#include "tests/support/kml_validator.h"
#include "tests/support/ogr_reader.h"
#include "tests/support/place_names.h"
#include "tests/support/shapefile_writer.h"
#include "tests/support/text_encoding.h"
#include "tests/support/zip_reader.h"

namespace {

using testsupport::FieldSpec;
using testsupport::ReadFile;
using testsupport::TempDir;

constexpr std::string_view kHeader = testsupport::kKmlHeader;
constexpr std::string_view kFooter = testsupport::kKmlFooter;
using testsupport::ExpectValidKml;
using testsupport::KmlName;
using testsupport::KmlPlacemark;

// Goes through the recording helper, so a test gets the messages shown to the user as well as the
// run's report.
testsupport::ExportResult Export(const exporter::ExportRequest& request) {
    return testsupport::RunExportRecorded(request);
}

exporter::ExportRequest Request(const TempDir& dir, std::string_view shp = "in.shp",
                                std::optional<int> field = std::nullopt, bool useLabel = false) {
    exporter::ExportRequest request;
    request.shapePath = dir.File(shp);
    request.kmlPath = dir.File("out.kml");
    request.fieldPosition = field;
    request.useLabel = useLabel;
    return request;
}

// The whole message list of a successful run, so an equality check against it also shows that no
// other message was recorded.
const std::vector<std::string> kCompleted = {"Completed"};

TEST(RunExport, WritesTheTwoPointDocumentByteForByte) {
    TempDir dir;
    testsupport::WritePoints(dir.File("in.shp"), {{126.9780, 37.5665}, {129.0756, 35.1796}});
    const testsupport::ExportResult run = Export(Request(dir));
    EXPECT_EQ(run.messages, kCompleted);
    // Placemarks follow record order, and each coordinate is padded to six decimals: 126.9780 is
    // written as 126.978000.
    const std::string expected = std::string(kHeader) + KmlPlacemark("126.978000,37.566500") +
                                 KmlPlacemark("129.075600,35.179600") + std::string(kFooter);
    EXPECT_EQ(ReadFile(dir.File("out.kml")), expected);
    ExpectValidKml(dir.File("out.kml"));
}

TEST(RunExport, FormatsCoordinatesInFixedNotationWithSixDecimals) {
    TempDir dir;
    // -1e15 is the farthest coordinate a place may have.
    testsupport::WritePoints(dir.File("in.shp"), {{1234567.5, -0.0000004}, {-1e15, 1e-7}});
    (void)Export(Request(dir));
    // Values too small for six decimals round to zero and keep their sign: -0.0000004 becomes
    // -0.000000, and 1e-7 becomes 0.000000. -1e15 is spelled out in digits instead of with an
    // exponent, which "%g"-style formatting would give.
    const std::string expected = std::string(kHeader) + KmlPlacemark("1234567.500000,-0.000000") +
                                 KmlPlacemark("-1000000000000000.000000,0.000000") +
                                 std::string(kFooter);
    EXPECT_EQ(ReadFile(dir.File("out.kml")), expected);
}

TEST(RunExport, EmptyShapefileGivesHeaderAndFooterOnly) {
    TempDir dir;
    testsupport::WritePoints(dir.File("in.shp"), {});
    EXPECT_EQ(Export(Request(dir)).messages, kCompleted);
    // Without records the footer follows the header directly, and that bare document still has to
    // validate.
    EXPECT_EQ(ReadFile(dir.File("out.kml")), std::string(kHeader) + std::string(kFooter));
    ExpectValidKml(dir.File("out.kml"));
}

TEST(RunExport, LinesAndPolygonsGetPlacemarksOnTheirCentroids) {
    TempDir dir;
    // The ring is a 10 by 10 square, wound clockwise as a shapefile's outer ring is, with its
    // first vertex repeated to close it. Its centroid is the middle, 5,5.
    testsupport::WriteShapes(dir.File("poly.shp"), SHPT_POLYGON,
                             {{{{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}}}});
    testsupport::WriteShapes(dir.File("line.shp"), SHPT_ARC, {{{{{0, 0}, {10, 0}, {10, 10}}}}});
    (void)Export(Request(dir, "poly.shp"));
    EXPECT_EQ(ReadFile(dir.File("out.kml")),
              std::string(kHeader) + KmlPlacemark("5.000000,5.000000") + std::string(kFooter));
    (void)Export(Request(dir, "line.shp"));
    // The expected place agrees with the mean of the three vertices: (0 + 10 + 10) / 3 = 6.666667
    // and (0 + 0 + 10) / 3 = 3.333333. Weighting each segment's midpoint by its length would give
    // 7.5,2.5 instead.
    EXPECT_EQ(ReadFile(dir.File("out.kml")),
              std::string(kHeader) + KmlPlacemark("6.666667,3.333333") + std::string(kFooter));
}

TEST(RunExport, RecordsWithoutAPositionAreSkippedAndTheRunGoesOn) {
    TempDir dir;
    // The middle shape has no vertices, so there is nothing to work out a position from. Its row
    // "b" has to stay out of the document along with it, and "c" must not slide up into its place.
    testsupport::WriteShapes(dir.File("in.shp"), SHPT_POINT, {{{{{1, 2}}}}, {}, {{{{3, 4}}}}});
    testsupport::WriteTable(dir.File("in.dbf"), {{"NAME", 'C', 10, 0}}, {{"a"}, {"b"}, {"c"}});
    const testsupport::ExportResult run = Export(Request(dir, "in.shp", 0, true));
    EXPECT_EQ(run.messages, kCompleted);
    EXPECT_EQ(run.report.placemarks, 2);
    EXPECT_EQ(run.report.skippedRecords, 1);
    // The names still match their own records after the gap.
    EXPECT_EQ(ReadFile(dir.File("out.kml")),
              std::string(kHeader) + KmlPlacemark("1.000000,2.000000", KmlName("a")) +
                  KmlPlacemark("3.000000,4.000000", KmlName("c")) + std::string(kFooter));
}

// Paths alone steer each run to its ending: a shapefile that is absent, one that exists but is
// refused, an output that cannot be opened, a device that opens but fails the data written to it,
// and one that swallows everything. Message and outcome are checked as a pair, so neither can
// change without the other being noticed. /dev/full makes this test depend on Linux.
TEST(RunExport, MessagesForEachWayARunEnds) {
    TempDir dir;
    testsupport::WritePoints(dir.File("in.shp"), {{1, 2}});
    testsupport::WriteShapes(dir.File("multi.shp"), SHPT_MULTIPOINT, {{{{{1, 2}, {3, 4}}}}});
    testsupport::WriteFile(dir.File("blocker"), "a file, not a folder");
    struct Case {
        const char* what;
        std::string shp;
        std::string kml;
        std::vector<std::string> messages;
        exporter::ExportOutcome outcome;
    };
    const Case cases[] = {
        {"missing shapefile",
         dir.File("none.shp"),
         dir.File("a.kml"),
         {"Shp File is not found."},
         exporter::ExportOutcome::ShapeNotFound},
        {"empty shapefile path",
         "",
         dir.File("a.kml"),
         {"Shp File is not found."},
         exporter::ExportOutcome::ShapeNotFound},
        {"refused shape type",
         dir.File("multi.shp"),
         dir.File("a.kml"),
         {"Shp File cannot be opened."},
         exporter::ExportOutcome::ShapeNotOpened},
        {"folder as shapefile",
         dir.Path(),
         dir.File("a.kml"),
         {"Shp File cannot be opened."},
         exporter::ExportOutcome::ShapeNotOpened},
        {"missing output folder",
         dir.File("in.shp"),
         dir.File("no/such/a.kml"),
         {"Kml file is not accessed."},
         exporter::ExportOutcome::KmlNotAccessed},
        {"empty output path",
         dir.File("in.shp"),
         "",
         {"Kml file is not accessed."},
         exporter::ExportOutcome::KmlNotAccessed},
        {"output through a file",
         dir.File("in.shp"),
         dir.File("blocker/a.kml"),
         {"Kml file is not accessed."},
         exporter::ExportOutcome::KmlNotAccessed},
        {"output is a folder",
         dir.File("in.shp"),
         dir.Path(),
         {"Kml file is not accessed."},
         exporter::ExportOutcome::KmlNotAccessed},
        {"full device",
         dir.File("in.shp"),
         "/dev/full",
         {"Kml file is not written."},
         exporter::ExportOutcome::KmlNotWritten},
        {"null device",
         dir.File("in.shp"),
         "/dev/null",
         {"Completed"},
         exporter::ExportOutcome::Completed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exporter::ExportRequest request;
        request.shapePath = c.shp;
        request.kmlPath = c.kml;
        const testsupport::ExportResult run = Export(request);
        EXPECT_EQ(run.messages, c.messages);
        EXPECT_EQ(run.report.outcome, c.outcome);
        // The cases that name a.kml as output all fail on their shapefile, so its absence shows
        // that a run with unreadable input creates no output file.
        EXPECT_FALSE(platform::Exists(dir.File("a.kml")));
    }
    // The run must not have replaced the plain file with a folder to make room for blocker/a.kml.
    EXPECT_TRUE(platform::IsRegularFile(dir.File("blocker")));
}

// A write that fails halfway (the file-size limit) must leave the old document as it was.
// Collects the run's notices in the order they were posted.
class CNoticeLog final : public platform::INoticeTarget {
public:
    // Nothing is locked here, so calls must not overlap, and notices should be read only after the
    // run has returned. The run is handed a bare pointer to the log, which therefore has to
    // outlive it.
    void PostNotice(platform::CNotice notice) override { notices.push_back(notice); }
    std::vector<platform::CNotice> notices;
};

// Progress covers reading the shapefile and then writing its placemarks, ending at 100%.
TEST(RunExport, ReportsReadingThenWritingProgress) {
    TempDir dir;
    testsupport::WritePoints(dir.File("in.shp"), std::vector<Point>(100, Point{127, 37}));
    CNoticeLog log;
    ASSERT_EQ(exporter::RunExport(Request(dir), &log).outcome, exporter::ExportOutcome::Completed);
    std::vector<int> reading;
    std::vector<int> writing;
    for (const platform::CNotice& notice : log.notices) {
        if (notice.message == platform::WM_LAYER_PROGRESS) {
            EXPECT_TRUE(writing.empty()) << "reading after writing began";
            reading.push_back(notice.percent);
        } else if (notice.message == platform::WM_WRITE_PROGRESS) {
            writing.push_back(notice.percent);
        }
    }
    ASSERT_FALSE(reading.empty());
    ASSERT_FALSE(writing.empty());
    EXPECT_EQ(reading.back(), 100);
    EXPECT_EQ(writing.back(), 100);
    // Each phase has a scale of its own that ends at 100. is_sorted accepts repeats, so a
    // percentage may stand still but may not fall back.
    EXPECT_TRUE(std::is_sorted(writing.begin(), writing.end()));
    // Ten or more notices for 100 placemarks show that progress is reported along the way and not
    // just once at the end.
    EXPECT_GE(writing.size(), 10u);
    ExpectValidKml(dir.File("out.kml"));
}

// Starts from Request and turns it into a tiled archive. The tile size of 10 is small enough for a
// few hundred points to make many tiles; callers that want fewer, larger ones overwrite it
// afterwards.
exporter::ExportRequest RegionatedRequest(const TempDir& dir) {
    exporter::ExportRequest request = Request(dir);
    request.kmlPath = dir.File("out.kmz");
    request.kmzByExtension = true;
    request.regionate = true;
    request.tileSize = 10;
    return request;
}

// A regionated run places every record, then writes the tiles: its writing notices climb
// through both halves to 100%.
TEST(RunExport, RegionatedProgressCoversPlacingAndWriting) {
    TempDir dir;
    std::vector<Point> points;
    // Longitude grows with every step, so no two points share a place, and the 20 latitudes spread
    // them over an area that can be divided into tiles.
    for (int i = 0; i < 400; ++i) points.push_back({127.0 + i * 0.001, 37.0 + (i % 20) * 0.01});
    testsupport::WritePoints(dir.File("in.shp"), points);
    CNoticeLog log;
    const exporter::ExportReport report = exporter::RunExport(RegionatedRequest(dir), &log);
    ASSERT_EQ(report.outcome, exporter::ExportOutcome::Completed);
    EXPECT_EQ(report.placemarks, 400);
    // With no tile holding more than 10 placemarks, as the next check confirms, 400 placemarks
    // need at least 400 / 10 = 40 tiles.
    EXPECT_GE(report.tiles, 40);
    EXPECT_EQ(report.largestTile, 10);
    std::vector<int> writing;
    for (const platform::CNotice& notice : log.notices) {
        if (notice.message == platform::WM_WRITE_PROGRESS) writing.push_back(notice.percent);
    }
    ASSERT_FALSE(writing.empty());
    EXPECT_TRUE(std::is_sorted(writing.begin(), writing.end()));
    // A first notice at 50 or more would mean that the placing half had passed without reporting
    // anything.
    EXPECT_LT(writing.front(), 50);
    EXPECT_EQ(writing.back(), 100);
    EXPECT_GE(writing.size(), 20u);
}

// Archives whose documents run to several deflate blocks: the same bytes on one thread as on
// several, doc.kml the very document a .kml run writes, tiles whole, and GDAL reads every
// placemark back.
TEST(RunExport, ArchivesAreTheSameOnAnyNumberOfThreads) {
    TempDir dir;
    std::vector<Point> points;
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 30000; ++i) {
        points.push_back({126.0 + (i % 173) * 0.01, 35.0 + (i % 211) * 0.01});
        rows.push_back({"place " + std::to_string(i * 7919 % 30011)});
    }
    testsupport::WritePoints(dir.File("in.shp"), points);
    testsupport::WriteTable(dir.File("in.dbf"), {{"NAME", 'C', 20, 0}}, rows, "UTF-8");
    exporter::ExportRequest plain = Request(dir, "in.shp", 0, true);
    ASSERT_EQ(Export(plain).report.outcome, exporter::ExportOutcome::Completed);
    const std::string kml = ReadFile(dir.File("out.kml"));
    ASSERT_GT(kml.size(), std::size_t{2} << 20);
    ExpectValidKml(dir.File("out.kml"));

    for (const bool regionate : {false, true}) {
        SCOPED_TRACE(regionate ? "regionated" : "plain");
        std::vector<std::string> archives;
        for (const unsigned threads : {1u, 2u, 3u}) {
            exporter::ExportRequest request = regionate ? RegionatedRequest(dir) : plain;
            request.fieldPosition = 0;
            request.useLabel = true;
            request.kmlPath = dir.File("out" + std::to_string(threads) + ".kmz");
            request.kmzByExtension = true;
            request.tileSize = 4000;
            request.threads = threads;
            request.archiveTime = 1700000000;
            ASSERT_EQ(Export(request).report.outcome, exporter::ExportOutcome::Completed);
            archives.push_back(ReadFile(request.kmlPath));
        }
        EXPECT_TRUE(archives[0] == archives[1]);
        EXPECT_TRUE(archives[0] == archives[2]);
        if (!regionate) {
            // Deflated while it is formatted, the document makes the archive its file makes.
            platform::COutputFile packed;
            ASSERT_TRUE(packed.Open(dir.File("packed.kmz")));
            int error = 0;
            ASSERT_TRUE(exporter::WriteKmz(dir.File("out.kml"), 1700000000, packed, error));
            ASSERT_TRUE(packed.Commit());
            EXPECT_TRUE(ReadFile(dir.File("packed.kmz")) == archives[0]);
        }
        const testsupport::ZipContents zip = testsupport::ReadZip(dir.File("out3.kmz"));
        ASSERT_TRUE(zip.opened);
        ASSERT_FALSE(zip.entries.empty());
        EXPECT_EQ(zip.entries.front().name, "doc.kml");
        for (const testsupport::ZipEntry& entry : zip.entries) EXPECT_TRUE(entry.whole);
        if (regionate) {
            EXPECT_GT(zip.entries.size(), 2u);
            continue;
        }
        EXPECT_EQ(zip.entries.size(), 1u);
        EXPECT_TRUE(zip.entries.front().content == kml);
        if (testsupport::OgrInfoAvailable()) {
            const auto features = testsupport::ReadWithOgr(dir.File("out3.kmz"));
            ASSERT_TRUE(features.has_value());
            EXPECT_EQ(features->size(), points.size());
        }
    }
}

// Lines and polygons take long enough to prepare that a regionated run prepares them on two
// threads, taking turns by stretches of a few thousand: the archive and the counts are those
// of one thread, with records that have no placemark in the first thread's stretches and in
// the second's (a vertex that can be no place; a ring without area, as shapes) and a count
// that ends part way into a stretch, as shapes and as pins.
constexpr int kTurnPolygons = 5 * 4096 + 1234;

// in.shp and in.dbf: kTurnPolygons small triangles with their names, records 10, 5000 and the
// last with a vertex that can be no place, 4200 and 9000 rings without area.
void WriteTurnPolygons(const TempDir& dir) {
    std::vector<testsupport::ShapeRecord> records;
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < kTurnPolygons; ++i) {
        const double x = 126.0 + (i % 150) * 0.01;
        const double y = 35.0 + (i / 150) * 0.01;
        std::vector<Point> ring = {{x, y}, {x, y + 0.005}, {x + 0.004, y + 0.005}, {x, y}};
        if (i == 10 || i == 5000 || i == kTurnPolygons - 1) ring[2].x = 1e300;
        if (i == 4200 || i == 9000) ring = {{x, y}, {x, y}, {x, y}, {x, y}};
        records.push_back({{ring}});
        rows.push_back({"area " + std::to_string(i)});
    }
    testsupport::WriteShapes(dir.File("in.shp"), SHPT_POLYGON, records);
    testsupport::WriteTable(dir.File("in.dbf"), {{"NAME", 'C', 20, 0}}, rows, "UTF-8");
}

TEST(RunExport, RegionatedPolygonsAreTheSameOnAnyNumberOfThreads) {
    TempDir dir;
    WriteTurnPolygons(dir);
    constexpr int kCount = kTurnPolygons;
    for (const exporter::GeometryMode mode :
         {exporter::GeometryMode::Shapes, exporter::GeometryMode::Pins}) {
        SCOPED_TRACE(mode == exporter::GeometryMode::Shapes ? "shapes" : "pins");
        std::vector<std::string> archives;
        std::vector<exporter::ExportReport> reports;
        for (const unsigned threads : {1u, 2u}) {
            exporter::ExportRequest request = RegionatedRequest(dir);
            request.fieldPosition = 0;
            request.useLabel = true;
            request.geometry = mode;
            request.kmlPath = dir.File("out" + std::to_string(threads) + ".kmz");
            request.tileSize = 1000;
            request.threads = threads;
            request.archiveTime = 1700000000;
            reports.push_back(Export(request).report);
            ASSERT_EQ(reports.back().outcome, exporter::ExportOutcome::Completed);
            archives.push_back(ReadFile(request.kmlPath));
        }
        EXPECT_TRUE(archives[0] == archives[1]);
        const exporter::ExportReport& one = reports[0];
        const exporter::ExportReport& two = reports[1];
        EXPECT_EQ(one.notPlaces, 3);
        EXPECT_EQ(one.firstNotPlace, 10);
        // A ring without area still has a pin.
        EXPECT_EQ(one.placemarks, kCount - (mode == exporter::GeometryMode::Shapes ? 5 : 3));
        for (const auto count :
             {&exporter::ExportReport::placemarks, &exporter::ExportReport::skippedRecords,
              &exporter::ExportReport::notPlaces, &exporter::ExportReport::firstNotPlace,
              &exporter::ExportReport::tiles}) {
            EXPECT_EQ(one.*count, two.*count);
        }
        EXPECT_EQ(one.geometry.polygonsAssembled, two.geometry.polygonsAssembled);
        EXPECT_EQ(one.geometry.emptyParts, two.geometry.emptyParts);
        EXPECT_EQ(one.geometry.verticesWritten, two.geometry.verticesWritten);
    }
}

// A split's parts are cut along one order sorted on several threads past a size, and put
// together and deflated side by side: the same parts on any number of threads, an archive's
// doc.kml the very part a .kml target gets, every record in one part.
TEST(RunExport, SplitPartsAreTheSameOnAnyNumberOfThreads) {
    TempDir dir;
    std::vector<Point> points;
    std::vector<std::vector<std::string>> rows;
    // Past the size from which the quadtree order is sorted on more than one thread.
    constexpr int kRecords = 70000;
    for (int i = 0; i < kRecords; ++i) {
        // Spread over the extent in record order, so no part is a run of the file.
        const double a = std::fmod(i * 0.6180339887498949, 1.0);
        const double b = std::fmod(i * 0.7548776662466927, 1.0);
        points.push_back({124.0 + 8.0 * a, 33.0 + 6.0 * b});
        rows.push_back({"P" + std::to_string(i)});
    }
    testsupport::WritePoints(dir.File("in.shp"), points);
    testsupport::WriteTable(dir.File("in.dbf"), {{"NAME", 'C', 20, 0}}, rows, "UTF-8");
    constexpr int kParts = 7;  // of at most 10,000 placemarks
    std::vector<std::vector<std::string>> kmlParts;
    for (const char* extension : {".kml", ".kmz"}) {
        SCOPED_TRACE(extension);
        std::vector<std::vector<std::string>> byThreads;
        for (const unsigned threads : {1u, 2u, 3u}) {
            const std::string stem = dir.File(std::to_string(threads) + "/out");
            std::filesystem::create_directories(dir.File(std::to_string(threads)));
            exporter::ExportRequest request = Request(dir, "in.shp", 0, true);
            request.kmlPath = stem + extension;
            request.kmzByExtension = true;
            request.viewer = exporter::ViewerTarget::EarthWeb;
            request.threads = threads;
            request.archiveTime = 1700000000;
            const testsupport::ExportResult run = Export(request);
            ASSERT_EQ(run.report.outcome, exporter::ExportOutcome::Completed);
            ASSERT_EQ(run.report.parts.size(), std::size_t{kParts});
            std::vector<std::string> files;
            for (int p = 1; p <= kParts; ++p) {
                files.push_back(ReadFile(stem + "-" + std::to_string(p) + extension));
            }
            files.push_back(ReadFile(stem + "-parts.txt"));
            byThreads.push_back(std::move(files));
        }
        EXPECT_TRUE(byThreads[0] == byThreads[1]);
        EXPECT_TRUE(byThreads[0] == byThreads[2]);
        kmlParts.push_back(byThreads[0]);
    }
    ASSERT_EQ(kmlParts.size(), 2u);
    int placemarks = 0;
    for (int p = 0; p < kParts; ++p) {
        SCOPED_TRACE(p + 1);
        const std::string& document = kmlParts[0][static_cast<std::size_t>(p)];
        placemarks += testsupport::CountOf(document, "<Placemark>");
        const std::string archive = dir.File("part.kmz");
        testsupport::WriteFile(archive, kmlParts[1][static_cast<std::size_t>(p)]);
        const testsupport::ZipContents zip = testsupport::ReadZip(archive);
        ASSERT_TRUE(zip.opened);
        ASSERT_EQ(zip.entries.size(), 1u);
        EXPECT_EQ(zip.entries.front().name, "doc.kml");
        EXPECT_TRUE(zip.entries.front().whole);
        EXPECT_TRUE(zip.entries.front().content == document);
    }
    EXPECT_EQ(placemarks, kRecords);
    // The index names the files, so the two targets' indexes differ only there.
    EXPECT_EQ(testsupport::CountOf(kmlParts[0].back(), "\n"), kParts);
}

// The table's rows are read on a second core while the shapes load, and the document goes to
// the file on a second core as it is made: neither may change a byte, whether the table has a
// row for every shape, fewer rows, or is cut short inside a row.
TEST(RunExport, DocumentsAreTheSameOnOneThreadAndOnTwo) {
    enum class Table { Whole, FewerRows, CutShort };
    for (const Table table : {Table::Whole, Table::FewerRows, Table::CutShort}) {
        SCOPED_TRACE(static_cast<int>(table));
        TempDir dir;
        std::vector<Point> points;
        std::vector<std::vector<std::string>> rows;
        for (int i = 0; i < 20000; ++i) {
            points.push_back({126.0 + (i % 173) * 0.01, 35.0 + (i % 211) * 0.01});
            // In the FewerRows case the last 5000 of the 20000 shapes have no row, so the reading
            // of rows ends well before the reading of shapes.
            if (table != Table::FewerRows || i < 15000)
                rows.push_back({"place " + std::to_string(i * 7919 % 30011), std::to_string(i)});
        }
        testsupport::WritePoints(dir.File("in.shp"), points);
        testsupport::WriteTable(dir.File("in.dbf"), {{"NAME", 'C', 20, 0}, {"POP", 'N', 10, 0}},
                                rows, "UTF-8");
        if (table == Table::CutShort) {
            // A row takes 31 bytes: a deletion flag, 20 for NAME and 10 for POP. 398 rows make
            // 12338 bytes, so dropping 12345 removes those and bites a few bytes into the next
            // one, with or without an end-of-file byte after the last row. A multiple of 31 could
            // leave a table that ends neatly between rows.
            testsupport::Truncate(
                dir.File("in.dbf"),
                static_cast<std::size_t>(std::filesystem::file_size(dir.File("in.dbf"))) - 12345);
        }
        std::vector<std::string> documents;
        std::vector<exporter::ExportOutcome> outcomes;
        for (const unsigned threads : {1u, 2u}) {
            // A fresh request for each run leaves the thread count and the output's name as the
            // only differences between the two.
            exporter::ExportRequest request = Request(dir, "in.shp", 0, true);
            request.writeAttributes = true;
            request.skipFailures = true;
            request.kmlPath = dir.File("out" + std::to_string(threads) + ".kml");
            request.threads = threads;
            outcomes.push_back(Export(request).report.outcome);
            documents.push_back(ReadFile(request.kmlPath));
        }
        EXPECT_EQ(outcomes[0], outcomes[1]);
        EXPECT_TRUE(documents[0] == documents[1]);
        // Outcomes and bytes have to agree however the runs ended, but size and validity only make
        // sense for a completed document, so a case that ended otherwise stops here.
        if (outcomes[0] != exporter::ExportOutcome::Completed) continue;
        EXPECT_GT(documents[1].size(), std::size_t{2} << 20);
        ExpectValidKml(dir.File("out2.kml"));
    }
}

// A regionated archive that cannot be written whole leaves the older file as it was.
TEST(RunExport, RegionatedWriteFailureKeepsTheExistingArchive) {
    TempDir dir;
    std::vector<Point> points;
    // Each point has its own longitude, so the 20000 can be divided into tiles of at most ten,
    // which makes 2000 tiles or more.
    for (int i = 0; i < 20000; ++i) points.push_back({127.0 + i * 1e-5, 37.0 + (i % 97) * 1e-3});
    testsupport::WritePoints(dir.File("in.shp"), points);
    const std::string old = "an earlier archive";
    testsupport::WriteFile(dir.File("out.kmz"), old);
    const testsupport::ChildReport child = testsupport::RunInChild([&] {
        // The limit applies to the whole process, so it is set inside the child and the parent can
        // go on writing files. 65536 bytes shared by at least 2000 tiles leave some 32 bytes for
        // each, so the limit is reached before the archive is complete.
        testsupport::LimitFileSize(64 * 1024);
        const auto run = testsupport::RunExportRecorded(RegionatedRequest(dir));
        // The verdict crosses back as a code, 0 for the expected outcome and 1 for anything else,
        // because an EXPECT that failed in the child process would not count in the parent.
        return testsupport::ChildReport{
            run.report.outcome == exporter::ExportOutcome::KmlNotWritten ? 0 : 1, {}};
    });
    EXPECT_EQ(child.code, 0);
    // The earlier content, byte for byte, shows that the failed run neither truncated the file nor
    // replaced it with a partial archive.
    EXPECT_EQ(ReadFile(dir.File("out.kmz")), old);
}

TEST(RunExport, WriteFailureKeepsTheExistingDocument) {
    TempDir dir;
    // One place repeated 20000 times is enough here, since only the length of the document
    // matters: 65536 bytes leave little more than 3 for each placemark, so the write must fail
    // partway.
    std::vector<Point> points(20000, Point{127.5, 36.5});
    testsupport::WritePoints(dir.File("in.shp"), points);
    const std::string old = "an earlier document";
    testsupport::WriteFile(dir.File("out.kml"), old);

    const testsupport::ChildReport child = testsupport::RunInChild([&] {
        testsupport::LimitFileSize(64 * 1024);
        const auto run = testsupport::RunExportRecorded(Request(dir));
        // The user's message is compared inside the child because only the code is checked by the
        // parent; either mismatch turns it into 1.
        const bool ok = run.report.outcome == exporter::ExportOutcome::KmlNotWritten &&
                        run.messages == std::vector<std::string>{"Kml file is not written."};
        return testsupport::ChildReport{ok ? 0 : 1, {}};
    });
    EXPECT_EQ(child.code, 0);
    EXPECT_EQ(ReadFile(dir.File("out.kml")), old);
    // No temporary file is left beside it.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        // directory_iterator leaves out "." and "..", so a name that begins with a dot here can
        // only be a leftover. The inputs and out.kml have none.
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
    }
}

TEST(RunExport, NamesAreWrittenOnlyWithAFieldSelectedAndUseLabelChecked) {
    TempDir dir;
    testsupport::WritePoints(dir.File("in.shp"), {{1, 2}});
    testsupport::WriteTable(dir.File("in.dbf"), {{"ID", 'N', 5, 0}, {"NAME", 'C', 20, 0}},
                            {{"7", "Seoul"}});
    struct Case {
        std::optional<int> field;
        bool useLabel;
        std::string nameLine;
    };
    // Either condition missing is enough to drop the name line altogether. Field 0 is a numeric
    // column five characters wide, and its value still has to arrive as "7", without the padding
    // of its field.
    const Case cases[] = {
        {1, true, KmlName("Seoul")},
        {0, true, KmlName("7")},
        {1, false, ""},
        {std::nullopt, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.field.value_or(-1) << " " << c.useLabel);
        const testsupport::ExportResult run = Export(Request(dir, "in.shp", c.field, c.useLabel));
        EXPECT_EQ(run.messages, kCompleted);
        EXPECT_EQ(ReadFile(dir.File("out.kml")), std::string(kHeader) +
                                                     KmlPlacemark("1.000000,2.000000", c.nameLine) +
                                                     std::string(kFooter));
    }
}

TEST(RunExport, NamesAreEscapedAndStayWellFormed) {
    TempDir dir;
    // The values pair up by index with the expected texts below. Three spaces shrink to nothing.
    // The bell character is dropped because XML 1.0 does not allow it even as a character
    // reference, while a tab is allowed and stays.
    const std::vector<std::string> values = {"AT&T",      "a&&b",         "x<y>z",    "   ",
                                             "tab\there", "bell\x07gone", "Kim & Lee"};
    const std::vector<std::string> expected = {"AT&amp;T",  "a&amp;&amp;b", "x&lt;y&gt;z",  "",
                                               "tab\there", "bellgone",     "Kim &amp; Lee"};
    std::vector<Point> points;
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The record's index doubles as its longitude, so a name that strayed to another placemark
        // would show up in the comparison.
        points.push_back({static_cast<double>(i), 0});
        rows.push_back({values[i]});
    }
    testsupport::WritePoints(dir.File("in.shp"), points);
    testsupport::WriteTable(dir.File("in.dbf"), {{"NAME", 'C', 30, 0}}, rows, "UTF-8");
    (void)Export(Request(dir, "in.shp", 0, true));
    std::string document(kHeader);
    for (std::size_t i = 0; i < values.size(); ++i) {
        document += KmlPlacemark(std::to_string(i) + ".000000,0.000000", KmlName(expected[i]));
    }
    document += kFooter;
    EXPECT_EQ(ReadFile(dir.File("out.kml")), document);
    ExpectValidKml(dir.File("out.kml"));
}

TEST(RunExport, KoreanTextArrivesAsUtf8WhereverTheCodePageIsFound) {
    const std::string cp949Seoul = "\xBC\xAD\xBF\xEF";  // 서울 in CP949
    const std::string utf8Seoul = "\xEC\x84\x9C\xEC\x9A\xB8";
    struct Case {
        const char* what;
        const char* cpg;     // written beside the table, or none
        unsigned char ldid;  // language-driver byte, 0 for none
        std::string userCodePage;
        std::string source;
    };
    // Together the cases fix the order of precedence: the user's choice beats a .cpg, and a .cpg
    // that names no known code page gives way to the language-driver byte. A wrong pick cannot go
    // unnoticed. In the third case, for instance, obeying the .cpg would read BC AD BF EF as
    // UTF-8, where the bytes form no valid character and would be counted as replaced.
    const Case cases[] = {
        {".cpg with a bare number", "949", 0, "", ".cpg says CP949"},
        {"language-driver byte alone", nullptr, 0x79, "", "language-driver byte 0x79"},
        {"the user's choice wins", "UTF-8", 0, "CP949", "--encoding"},
        {"an unknown .cpg falls through", "x-klingon", 0x4E, "", "language-driver byte 0x4E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        testsupport::WritePoints(dir.File("in.shp"), {{1, 2}});
        testsupport::WriteTable(dir.File("in.dbf"), {{"NAME", 'C', 20, 0}}, {{cp949Seoul}}, c.cpg);
        // Patches a byte of the finished table, so it has to come after WriteTable. With 0 the
        // table is left as the writer made it.
        if (c.ldid != 0) testsupport::SetLanguageDriver(dir.File("in.dbf"), c.ldid);
        exporter::ExportRequest request = Request(dir, "in.shp", 0, true);
        request.codePage = c.userCodePage;
        const testsupport::ExportResult run = Export(request);
        EXPECT_EQ(run.report.codePageSource, c.source);
        EXPECT_EQ(run.report.replacedBytes, 0u);
        EXPECT_EQ(ReadFile(dir.File("out.kml")),
                  std::string(kHeader) + KmlPlacemark("1.000000,2.000000", KmlName(utf8Seoul)) +
                      std::string(kFooter));
    }
}

// A front end that listed the fields hands its code-page choice to the run, which reads the
// names with it as it stands instead of choosing again.
TEST(RunExport, ACodePageChosenForTheFieldsIsTheRunsOwn) {
    const std::string cp949Seoul = "\xBC\xAD\xBF\xEF";  // 서울 in CP949
    TempDir dir;
    testsupport::WritePoints(dir.File("in.shp"), {{1, 2}});
    testsupport::WriteTable(dir.File("in.dbf"), {{"NAME", 'C', 20, 0}}, {{cp949Seoul}}, "949");
    exporter::ExportRequest request = Request(dir, "in.shp", 0, true);
    // The empty second argument stands for no choice by the user, so the listing settles on the
    // .cpg, and the run has to report that same source.
    request.chosenCodePage = exporter::ListTableFields(request.shapePath, "").codePage;
    testsupport::ExportResult run = Export(request);
    EXPECT_EQ(run.report.codePage, "CP949");
    EXPECT_EQ(run.report.codePageSource, ".cpg says CP949");
    EXPECT_EQ(ReadFile(dir.File("out.kml")),
              std::string(kHeader) +
                  KmlPlacemark("1.000000,2.000000", KmlName("\xEC\x84\x9C\xEC\x9A\xB8")) +
                  std::string(kFooter));
    // The choice is taken as given, warnings and all: the table is not asked again.
    request.chosenCodePage = exporter::CodePageChoice{"CP1252", "chosen before", {"a warning"}};
    run = Export(request);
    EXPECT_EQ(run.report.codePage, "CP1252");
    EXPECT_EQ(run.report.codePageSource, "chosen before");
    // Exactly one copy: the warning that came with the choice is neither lost nor added a second
    // time by the run.
    EXPECT_EQ(std::count(run.report.warnings.begin(), run.report.warnings.end(), "a warning"), 1);
    // The .cpg beside the table still says 949, so asking the table again would bring back the
    // Korean name. Read as CP1252, the bytes BC AD BF EF become four separate characters instead,
    // each two bytes long in UTF-8: C2 BC, C2 AD, C2 BF and C3 AF.
    EXPECT_EQ(ReadFile(dir.File("out.kml")),
              std::string(kHeader) +
                  KmlPlacemark("1.000000,2.000000", KmlName("\xC2\xBC\xC2\xAD\xC2\xBF\xC3\xAF")) +
                  std::string(kFooter));
    ExpectValidKml(dir.File("out.kml"));
}

// Many programs stamp 0x57, "the writer's ANSI code page", and write no .cpg: the text tells
// which code page that was, and the run says so.
TEST(RunExport, AccentedNamesOfATableThatNamesNoCodePageArriveAsUtf8) {
    std::vector<std::string> names =
        testsupport::PlaceNameColumn(testsupport::PlaceNamesFor("CP1252"), 30);
    // Puts a known accented capital into the column: the letter is C3 85 here in UTF-8 and becomes
    // the single byte C5 when the row is encoded in CP1252 below.
    names[1] = "\xC3\x85land Islands";
    TempDir dir;
    std::vector<Point> points;
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < names.size(); ++i) {
        points.push_back({static_cast<double>(i), 0});
        rows.push_back({testsupport::EncodeFromUtf8(names[i], "CP1252")});
    }
    testsupport::WritePoints(dir.File("in.shp"), points);
    // No code page is passed, so no .cpg is written, and the byte set next is all the table itself
    // says about its encoding.
    testsupport::WriteTable(dir.File("in.dbf"), {{"NAME", 'C', 40, 0}}, rows);
    testsupport::SetLanguageDriver(dir.File("in.dbf"), 0x57);

    const testsupport::ExportResult run = Export(Request(dir, "in.shp", 0, true));
    EXPECT_EQ(run.report.codePage, "CP1252");
    EXPECT_EQ(run.report.codePageSource, "detected from the text (language-driver byte 0x57)");
    EXPECT_EQ(run.report.replacedBytes, 0u);
    // Latin code pages read one another's bytes as letters, so the answer stays a guess.
    ASSERT_EQ(run.report.warnings.size(), 1u);
    EXPECT_NE(run.report.warnings[0].find("--encoding"), std::string::npos);
    std::string document(kHeader);
    for (std::size_t i = 0; i < names.size(); ++i) {
        document += KmlPlacemark(std::to_string(i) + ".000000,0.000000", KmlName(names[i]));
    }
    document += kFooter;
    EXPECT_EQ(ReadFile(dir.File("out.kml")), document);
    ExpectValidKml(dir.File("out.kml"));
}

TEST(RunExport, BytesInvalidInTheCodePageBecomeReplacementCharacters) {
    TempDir dir;
    testsupport::WritePoints(dir.File("in.shp"), {{1, 2}});
    // FF can never occur in UTF-8, and C3 opens a two-byte character that the value ends before
    // completing. Each becomes one U+FFFD, EF BF BD in UTF-8, hence the count of 2. The literals
    // are split because a hex escape takes in every hex digit that follows, and "b" is one.
    testsupport::WriteTable(dir.File("in.dbf"), {{"NAME", 'C', 20, 0}},
                            {{"a\xFF"
                              "b\xC3"}},
                            "UTF-8");
    const testsupport::ExportResult run = Export(Request(dir, "in.shp", 0, true));
    EXPECT_EQ(run.report.replacedBytes, 2u);
    EXPECT_EQ(ReadFile(dir.File("out.kml")),
              std::string(kHeader) +
                  KmlPlacemark("1.000000,2.000000", KmlName("a\xEF\xBF\xBD"
                                                            "b\xEF\xBF\xBD")) +
                  std::string(kFooter));
    ExpectValidKml(dir.File("out.kml"));
}

TEST(RunExport, PlacemarksWithoutARowOrValueHaveNoNameAndAreStillWritten) {
    TempDir dir;
    testsupport::WritePoints(dir.File("in.shp"), {{1, 2}, {3, 4}});
    testsupport::WriteTable(dir.File("in.dbf"), {{"NAME", 'C', 10, 0}}, {{"only"}});
    testsupport::ExportResult run = Export(Request(dir, "in.shp", 0, true));
    // Two points but one row: the second placemark has no record to take a name from, so it is
    // counted here and written without a name line.
    EXPECT_EQ(run.report.namesLeftOut, 1);
    EXPECT_EQ(ReadFile(dir.File("out.kml")),
              std::string(kHeader) + KmlPlacemark("1.000000,2.000000", KmlName("only")) +
                  KmlPlacemark("3.000000,4.000000") + std::string(kFooter));

    // A field position past the record's values (the table changed after the list was made).
    run = Export(Request(dir, "in.shp", 5, true));
    EXPECT_EQ(run.messages, kCompleted);
    // The table has a single field, so position 5 lies past the values of the one record there is,
    // and the other point has no record at all. Both names are left out, yet the run completes.
    EXPECT_EQ(run.report.namesLeftOut, 2);

    // No table at all.
    std::remove(dir.File("in.dbf").c_str());
    run = Export(Request(dir, "in.shp", 0, true));
    EXPECT_EQ(run.messages, kCompleted);
    // The request still asks for field 0 and labels. A missing table is not an error: the report
    // says so through hasTable, and both placemarks are written nameless.
    EXPECT_FALSE(run.report.hasTable);
    EXPECT_EQ(run.report.placemarks, 2);
    EXPECT_EQ(ReadFile(dir.File("out.kml")),
              std::string(kHeader) + KmlPlacemark("1.000000,2.000000") +
                  KmlPlacemark("3.000000,4.000000") + std::string(kFooter));
}

TEST(RunExport, FindsTheTableWhateverTheCaseOfTheExtensions) {
    TempDir dir;
    // shapelib's writer always names its files in lower case.
    const auto rename = [&](const char* from, const char* to) {
        std::filesystem::rename(dir.File(from), dir.File(to));
    };
    testsupport::WritePoints(dir.File("up.shp"), {{1, 2}});
    testsupport::WriteTable(dir.File("up.dbf"), {{"NAME", 'C', 10, 0}}, {{"upper"}});
    // All three parts change case together, as the index and the table are looked for beside the
    // shapefile under the same base name.
    rename("up.shp", "UP.SHP");
    rename("up.shx", "UP.SHX");
    rename("up.dbf", "UP.DBF");
    (void)Export(Request(dir, "UP.SHP", 0, true));
    // The name could only have come from UP.DBF, so finding it in the document shows that the
    // table was opened.
    EXPECT_NE(ReadFile(dir.File("out.kml")).find(KmlName("upper")), std::string::npos);

    testsupport::WritePoints(dir.File("mixed.shp"), {{1, 2}});
    testsupport::WriteTable(dir.File("mixed.dbf"), {{"NAME", 'C', 10, 0}}, {{"lower"}});
    // Only the .shp is renamed. The table keeps its lower-case extension, so merely copying the
    // shapefile's case would look for mixed.DBF and miss it on a case-sensitive file system.
    rename("mixed.shp", "mixed.SHP");
    (void)Export(Request(dir, "mixed.SHP", 0, true));
    EXPECT_NE(ReadFile(dir.File("out.kml")).find(KmlName("lower")), std::string::npos);
}

// Features, rows and geometry live in pools that keep their slabs while any block is out, so a
// block a run forgets hides from the leak checker; every run must give every one back.
TEST(RunExport, GivesBackEveryPooledBlock) {
    TempDir dir;
    testsupport::WriteShapes(dir.File("in.shp"), SHPT_POLYGON,
                             {{{{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}}},
                              {{{{20, 0}, {20, 5}, {25, 5}, {20, 0}}}}});
    testsupport::WriteTable(dir.File("in.dbf"), {{"NAME", 'C', 10, 0}}, {{"a"}, {"b"}});
    // Runs both geometry modes with names and attributes on, so that features, rows and geometry
    // are all in use before the counts are taken.
    for (const auto geometry : {exporter::GeometryMode::Pins, exporter::GeometryMode::Shapes}) {
        exporter::ExportRequest request = Request(dir, "in.shp", 0, true);
        request.geometry = geometry;
        request.writeAttributes = true;
        ASSERT_EQ(Export(request).report.placemarks, 2);
        // The counts are taken after Export has returned and its temporary result is gone, as
        // anything still alive could hold blocks. The pools are not reached through the run, so
        // blocks held by other users of them would count here too.
        EXPECT_EQ(layers::PoolOf<CShapeFeature>().GetBlocksInUse(), 0U);
        EXPECT_EQ(layers::PoolOf<CAttrRecord>().GetBlocksInUse(), 0U);
        EXPECT_EQ(layers::CBumpArena::ForGeometry().GetBlocksInUse(), 0U);
    }
}

// A real KML reader gets the names back as they were written.
TEST(RunExport, GdalReadsTheNamesBack) {
    // The shell's "command -v" fails when ogrinfo is not on the path; the test is then skipped,
    // not failed.
    if (std::system("command -v ogrinfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ogrinfo";
    TempDir dir;
    testsupport::WritePoints(dir.File("in.shp"), {{126.978, 37.5665}, {129.0756, 35.1796}});
    testsupport::WriteTable(dir.File("in.dbf"), {{"NAME", 'C', 20, 0}},
                            {{"AT&T <Seoul>"}, {"\xEB\xB6\x80\xEC\x82\xB0"}}, "UTF-8");
    (void)Export(Request(dir, "in.shp", 0, true));
    // Both output streams go to ogr.txt, so that when the command fails the assertion below can
    // print what ogrinfo said.
    const std::string command =
        "ogrinfo -ro -al -q '" + dir.File("out.kml") + "' > '" + dir.File("ogr.txt") + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(dir.File("ogr.txt"));
    const std::string listing = ReadFile(dir.File("ogr.txt"));
    // The file holds the name with its entities, AT&amp;T &lt;Seoul&gt;, and the reader has to
    // turn them back into the original characters. Escaping twice would leave an "&amp;" in this
    // listing.
    EXPECT_NE(listing.find("Name (String) = AT&T <Seoul>"), std::string::npos) << listing;
    EXPECT_NE(listing.find("Name (String) = \xEB\xB6\x80\xEC\x82\xB0"), std::string::npos)
        << listing;
    // ogrinfo prints coordinates without trailing zeros, so 126.978000 in the document is listed
    // as 126.978.
    EXPECT_NE(listing.find("POINT (126.978 37.5665)"), std::string::npos) << listing;
}

}  // namespace

namespace {

// points and rows (a field KIND) as in.shp, and the same twice in a folder layers/ for the runs
// of many layers: that folder's listing.
layers::InputListing WriteLayerAndFolderOfTwo(const TempDir& dir, const std::vector<Point>& points,
                                              const std::vector<std::vector<std::string>>& rows) {
    testsupport::WritePoints(dir.File("in.shp"), points);
    testsupport::WriteTable(dir.File("in.dbf"), {{"KIND"}}, rows);
    EXPECT_TRUE(std::filesystem::create_directory(dir.File("layers")));
    for (const char* name : {"layers/a", "layers/b"}) {
        testsupport::WritePoints(dir.File(std::string(name) + ".shp"), points);
        testsupport::WriteTable(dir.File(std::string(name) + ".dbf"), {{"KIND"}}, rows);
    }
    return layers::ListInput(dir.File("layers"));
}

// Every shapefile of the listing as a layer of the run, one Folder each; labelled, each is
// named and coloured by its first field.
void AddListedLayers(exporter::ExportRequest& request, const layers::InputListing& listing,
                     bool labelled) {
    request.layerFolders = true;
    for (const layers::InputLayer& found : listing.layers) {
        exporter::LayerRequest layer;
        layer.source = layers::OpenSource(found).source;
        ASSERT_NE(layer.source, nullptr);
        layer.name = found.name;
        layer.input = found.input;
        if (labelled) {
            layer.fieldPosition = 0;
            layer.useLabel = true;
            layer.colorField = 0;
        }
        request.layers.push_back(std::move(layer));
    }
}

// Sets the run's cancel flag when the first notice of one kind from a percentage on arrives, on
// the run's own thread, so the run is stopped at a known phase; keeps the highest writing
// progress posted after it.
class CCancelOnNotice final : public platform::INoticeTarget {
public:
    CCancelOnNotice(std::atomic<bool>& cancel, int message, int from)
        : m_cancel(cancel), m_message(message), m_from(from) {}
    void PostNotice(platform::CNotice notice) override {
        if (m_cancel && notice.message == platform::WM_WRITE_PROGRESS)
            m_writtenAfter = std::max(m_writtenAfter, notice.percent);
        if (notice.message == m_message && notice.percent >= m_from) m_cancel = true;
    }
    [[nodiscard]] int WrittenAfter() const { return m_writtenAfter; }

private:
    std::atomic<bool>& m_cancel;
    int m_message;
    int m_from;
    int m_writtenAfter = -1;  // none
};

}  // namespace

// Cancel takes effect in the phase it is pressed in: the writing stops well before its last
// notice, and no file appears, changes or is left behind, whatever the output's form.
TEST(RunExport, ACancelledRunLeavesEveryFileAsItWas) {
    TempDir dir;
    constexpr int kRecords = 3000;  // past one viewer's limit, so that a run can be split
    std::vector<Point> points;
    for (int i = 0; i < kRecords; ++i) points.push_back({127.0 + i * 1e-4, 37.0 + (i % 89) * 1e-3});
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < kRecords; ++i) rows.push_back({i % 2 == 0 ? "a" : "b"});
    const layers::InputListing listing = WriteLayerAndFolderOfTwo(dir, points, rows);
    ASSERT_EQ(listing.layers.size(), 2U);

    enum class Form { Document, Folders, Archive, Tiles, Parts };
    const struct {
        const char* what;
        Form form;
        bool many;
        int cancelOn;
        int cancelFrom;    // percent
        int writtenBelow;  // what the writing notices after Cancel stay below
    } cases[] = {
        {"while loading", Form::Document, false, platform::WM_LAYER_PROGRESS, 0, 0},
        {"while writing a document", Form::Document, false, platform::WM_WRITE_PROGRESS, 0, 10},
        {"while writing folders", Form::Folders, false, platform::WM_WRITE_PROGRESS, 0, 10},
        {"while writing an archive", Form::Archive, false, platform::WM_WRITE_PROGRESS, 0, 10},
        // Placing is the first half of a regionated run's notices, writing the tiles the second.
        {"while placing tiles", Form::Tiles, false, platform::WM_WRITE_PROGRESS, 0, 10},
        {"while writing tiles", Form::Tiles, false, platform::WM_WRITE_PROGRESS, 50, 60},
        {"while writing the placemarks of parts", Form::Parts, false, platform::WM_WRITE_PROGRESS,
         0, 10},
        {"while loading one of many layers", Form::Document, true, platform::WM_LAYER_PROGRESS, 0,
         0},
        {"while writing one of many layers", Form::Document, true, platform::WM_WRITE_PROGRESS, 0,
         10},
        {"while placing the tiles of many layers", Form::Tiles, true, platform::WM_WRITE_PROGRESS,
         0, 10},
        {"while writing the tiles of many layers", Form::Tiles, true, platform::WM_WRITE_PROGRESS,
         50, 60},
        {"while writing the parts of many layers", Form::Parts, true, platform::WM_WRITE_PROGRESS,
         0, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string output =
            dir.File(c.form == Form::Document || c.form == Form::Folders ? "out.kml" : "out.kmz");
        const std::string old = "an earlier file";
        testsupport::WriteFile(output, old);
        const std::vector<std::string> before = testsupport::FolderEntries(dir.Path());
        exporter::ExportRequest request = Request(dir);
        request.kmlPath = output;
        request.kmzByExtension = true;
        request.regionate = c.form == Form::Tiles;
        request.tileSize = 100;
        if (c.form == Form::Folders) request.folderField = 0;
        if (c.form == Form::Parts) request.viewer = exporter::ViewerTarget::MyMaps;
        if (c.many) AddListedLayers(request, listing, false);
        // Drawn icons would be written beside a document that is never put in place.
        request.styling.icon = exporter::IconShape::Circle;
        std::atomic<bool> cancel{false};
        request.cancel = &cancel;
        CCancelOnNotice target(cancel, c.cancelOn, c.cancelFrom);
        const exporter::ExportReport report = exporter::RunExport(request, &target);
        EXPECT_EQ(report.outcome, exporter::ExportOutcome::Cancelled);
        EXPECT_LT(target.WrittenAfter(), c.writtenBelow);
        EXPECT_EQ(ReadFile(output), old);
        EXPECT_EQ(testsupport::FolderEntries(dir.Path()), before);
    }
}

// Cancel while polygons are prepared on two threads in turns: both stop, and nothing is written.
TEST(RunExport, ACancelledPlacingOnTwoThreadsStops) {
    TempDir dir;
    WriteTurnPolygons(dir);
    exporter::ExportRequest request = RegionatedRequest(dir);
    request.geometry = exporter::GeometryMode::Shapes;
    request.threads = 2;
    std::atomic<bool> cancel{false};
    request.cancel = &cancel;
    CCancelOnNotice target(cancel, platform::WM_WRITE_PROGRESS, 0);
    const exporter::ExportReport report = exporter::RunExport(request, &target);
    EXPECT_EQ(report.outcome, exporter::ExportOutcome::Cancelled);
    EXPECT_LT(target.WrittenAfter(), 10);
    EXPECT_FALSE(std::filesystem::exists(request.kmlPath));
}

namespace {

// What a run reports that its layers feed: counts, names, warnings, parts and tiles.
std::string ReportSummary(const exporter::ExportReport& report) {
    std::string summary =
        std::to_string(static_cast<int>(report.outcome)) + " " + std::to_string(report.records) +
        " " + std::to_string(report.placemarks) + " " + std::to_string(report.skippedRecords) +
        " " + std::to_string(report.namesLeftOut) + " " + report.codePage + " " +
        report.codePageSource + " " + std::to_string(report.folders) + " " +
        std::to_string(report.styleClasses) + " " + std::to_string(report.tiles) + " " +
        std::to_string(report.tileDepth) + " " + std::to_string(report.largestTile) + " " +
        std::to_string(report.geometry.verticesWritten) + " " +
        std::to_string(report.layersSkipped) + " " + std::to_string(report.outputErrno) + "\n";
    for (const std::string& warning : report.warnings) summary += "warning " + warning + "\n";
    for (const exporter::ViewerWarning& viewer : report.viewerWarnings) {
        summary += "viewer " + viewer.what + "\n";
    }
    for (const exporter::OutputPart& part : report.parts) {
        summary += "part " + std::filesystem::path(part.path).filename().string() + " " +
                   std::to_string(part.placemarks) + "\n";
    }
    for (const exporter::LayerReport& layer : report.layers) {
        summary += "layer " + layer.name + " " + layer.source + " " + ReportSummary(layer.report);
    }
    return summary;
}

// Every file under folder, by its path inside it, with its bytes.
std::vector<std::pair<std::string, std::string>> FilesUnder(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        files.emplace_back(std::filesystem::relative(entry.path(), folder).string(),
                           ReadFile(entry.path().string()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// A run that hands its layers to the caller instead of destroying them writes the same files
// and the same report as one that does not, in every form of output, one layer or many, and
// when the output cannot be made.
TEST(RunExport, KeepingTheLayersChangesNeitherFilesNorReport) {
    TempDir dir;
    constexpr int kRecords = 3000;  // past one viewer's limit, so that a run can be split
    std::vector<Point> points;
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < kRecords; ++i) {
        points.push_back({127.0 + i * 1e-4, 37.0 + (i % 89) * 1e-3});
        rows.push_back({i % 3 == 0 ? "a" : "b"});
    }
    const layers::InputListing listing = WriteLayerAndFolderOfTwo(dir, points, rows);
    ASSERT_EQ(listing.layers.size(), 2U);

    enum class Form { Document, Folders, Archive, Tiles, Parts, Unwritable };
    const struct {
        const char* what;
        Form form;
        bool many;
    } cases[] = {
        {"a document", Form::Document, false},
        {"folders by a field", Form::Folders, false},
        {"an archive", Form::Archive, false},
        {"tiles", Form::Tiles, false},
        {"parts", Form::Parts, false},
        {"an output that cannot be made", Form::Unwritable, false},
        {"many layers", Form::Document, true},
        {"the tiles of many layers", Form::Tiles, true},
        {"the parts of many layers", Form::Parts, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> summaries;
        std::vector<std::vector<std::pair<std::string, std::string>>> written;
        for (const bool keep : {false, true}) {
            const std::string folder = dir.File(keep ? "kept" : "destroyed");
            std::filesystem::remove_all(folder);
            ASSERT_TRUE(std::filesystem::create_directory(folder));
            exporter::ExportRequest request = Request(dir, "in.shp", 0, true);
            const bool archive = c.form == Form::Archive || c.form == Form::Tiles;
            request.kmlPath = folder + (c.form == Form::Unwritable ? "/missing" : "") +
                              (archive ? "/out.kmz" : "/out.kml");
            request.kmzByExtension = true;
            request.archiveTime = 1700000000;
            request.regionate = c.form == Form::Tiles;
            request.tileSize = 100;
            request.styling.colorField = 0;
            if (c.form == Form::Folders) request.folderField = 0;
            if (c.form == Form::Parts) request.viewer = exporter::ViewerTarget::MyMaps;
            if (c.many) AddListedLayers(request, listing, true);
            exporter::CKeptLayers kept;
            if (keep) request.keepLayers = &kept;
            const exporter::ExportReport report = exporter::RunExport(request);
            EXPECT_EQ(report.outcome, c.form == Form::Unwritable
                                          ? exporter::ExportOutcome::KmlNotAccessed
                                          : exporter::ExportOutcome::Completed);
            EXPECT_EQ(kept.IsEmpty(), !keep);
            summaries.push_back(ReportSummary(report));
            written.push_back(FilesUnder(folder));
        }
        EXPECT_EQ(summaries[0], summaries[1]);
        EXPECT_EQ(written[0].size(), written[1].size());
        EXPECT_TRUE(written[0] == written[1]);
        EXPECT_EQ(written[0].empty(), c.form == Form::Unwritable);
    }
}

namespace {

// A layer past the size from which a split's placemarks are written in two halves on two
// cores, with something to count in either half: names with bytes that are not UTF-8, records
// that are no place, and the last ten records without a row. longNames makes the second
// half's markup the larger.
void WriteLayerToHalve(const TempDir& dir, bool longNames) {
    constexpr int kRecords = 20000;
    std::vector<Point> points;
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < kRecords; ++i) {
        const double a = std::fmod(i * 0.6180339887498949, 1.0);
        const double b = std::fmod(i * 0.7548776662466927, 1.0);
        const bool noPlace = i == 7001 || i == 15003;
        points.push_back({noPlace ? 1e300 : 124.0 + 8.0 * a, 33.0 + 6.0 * b});
        std::string name = "P" + std::to_string(i);
        if (i % 1000 == 900) name += "\xFF";
        if (longNames && i >= kRecords / 2) name += std::string(240, 'x');
        if (i < kRecords - 10) rows.push_back({name});
    }
    testsupport::WritePoints(dir.File("in.shp"), points);
    testsupport::WriteTable(dir.File("in.dbf"), {{"NAME", 'C', 254, 0}}, rows, "UTF-8");
}

exporter::ExportRequest SplitRequest(const TempDir& dir, const std::string& folder,
                                     unsigned threads) {
    exporter::ExportRequest request = Request(dir, "in.shp", 0, true);
    request.kmlPath = folder + "/out.kmz";
    request.kmzByExtension = true;
    request.viewer = exporter::ViewerTarget::EarthWeb;
    request.threads = threads;
    request.archiveTime = 1700000000;
    return request;
}

}  // namespace

// The second half of a split layer is written by a writer of its own: the parts, the counts
// and the warnings are those of one writer, the first record left out the earliest.
TEST(RunExport, SplitHalvesWriteAndCountWhatOneWriterDoes) {
    TempDir dir;
    WriteLayerToHalve(dir, false);
    std::vector<std::string> summaries;
    std::vector<std::vector<std::pair<std::string, std::string>>> written;
    for (const unsigned threads : {1u, 2u}) {
        const std::string folder = dir.File("threads" + std::to_string(threads));
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        const exporter::ExportReport report =
            exporter::RunExport(SplitRequest(dir, folder, threads));
        ASSERT_EQ(report.outcome, exporter::ExportOutcome::Completed);
        EXPECT_EQ(report.placemarks, 19998);
        EXPECT_EQ(report.notPlaces, 2);
        EXPECT_EQ(report.firstNotPlace, 7001);
        EXPECT_EQ(report.namesLeftOut, 10);
        EXPECT_EQ(report.replacedBytes, 20u);
        EXPECT_EQ(report.parts.size(), 2u);
        summaries.push_back(ReportSummary(report));
        written.push_back(FilesUnder(folder));
    }
    EXPECT_EQ(summaries[0], summaries[1]);
    EXPECT_TRUE(written[0] == written[1]);
}

// A disk that fills while the second half is written fails the run, and no part appears.
TEST(RunExport, SplitHalfThatCannotBeWrittenFailsTheRun) {
    TempDir dir;
    WriteLayerToHalve(dir, true);
    const std::string folder = dir.File("out");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const testsupport::ChildReport child = testsupport::RunInChild([&] {
        // Room for the first half's placemarks, not for the second's.
        testsupport::LimitFileSize(std::size_t{3} << 20);
        const exporter::ExportReport report = exporter::RunExport(SplitRequest(dir, folder, 2));
        return testsupport::ChildReport{
            report.outcome == exporter::ExportOutcome::KmlNotWritten && report.outputErrno != 0 ? 0
                                                                                                : 1,
            {}};
    });
    EXPECT_EQ(child.code, 0);
    EXPECT_TRUE(FilesUnder(folder).empty());
}
