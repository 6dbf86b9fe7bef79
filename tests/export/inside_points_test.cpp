#include <gtest/gtest.h>
#include <shapefil.h>

#include <string>
#include <vector>

#include "export/export_run.h"
#include "tests/support/byte_patch.h"
#include "tests/support/expected_kml.h"
#include "tests/support/export_runner.h"
#include "tests/support/kml_validator.h"
#include "tests/support/polygon_fixtures.h"
#include "tests/support/shapefile_writer.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

exporter::ExportRequest InsideRequest(const TempDir& dir, const std::string& shp,
                                      unsigned threads) {
    exporter::ExportRequest request;
    request.shapePath = dir.File(shp);
    request.kmlPath = dir.File("out.kml");
    request.labelPlacement = exporter::LabelPlacement::Inside;
    request.threads = threads;
    return request;
}

// The inside points are found on as many threads as asked, in stretches of records taken as
// they come; the document must not tell how many there were, whether the placemarks are
// written in file order or grouped into folders (which asks for the points far out of
// order).
TEST(InsidePoints, DocumentIsTheSameOnOneThreadOrMany) {
    TempDir dir;
    std::vector<testsupport::ShapeRecord> records;
    for (const auto& shape : testsupport::WorldLikeShapes()) records.push_back(shape.record);
    for (auto& record : testsupport::BenchLikePolygons(2000)) records.push_back(std::move(record));
    testsupport::WriteShapes(dir.File("in.shp"), SHPT_POLYGON, records);
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < records.size(); ++i) {
        rows.push_back({"p" + std::to_string(i), std::string(1, static_cast<char>('A' + i % 7))});
    }
    testsupport::WriteTable(dir.File("in.dbf"), {{"NAME"}, {"REGION", 'C', 1}}, rows, "UTF-8");

    for (const bool folders : {false, true}) {
        SCOPED_TRACE(folders ? "folders" : "file order");
        exporter::ExportRequest request = InsideRequest(dir, "in.shp", 1);
        request.fieldPosition = 0;
        request.useLabel = true;
        if (folders) request.folderField = 1;
        ASSERT_EQ(testsupport::RunExportRecorded(request).report.placemarks,
                  static_cast<int>(records.size()));
        const std::string single = ReadFile(request.kmlPath);
        testsupport::ExpectValidKml(request.kmlPath);
        for (const unsigned threads : {2u, 3u, 8u}) {
            SCOPED_TRACE(threads);
            request.threads = threads;
            ASSERT_EQ(testsupport::RunExportRecorded(request).report.outcome,
                      exporter::ExportOutcome::Completed);
            EXPECT_TRUE(ReadFile(request.kmlPath) == single);
        }
    }
}

// Records after one that cannot be read sit one place earlier in the run's list than their
// number says; each must still get the point of its own shape: the document equals that of
// the same file without the unreadable record.
TEST(InsidePoints, RecordsAfterAnUnreadableOneKeepTheirOwnPoints) {
    TempDir dir;
    // Quadrilaterals, often concave, five vertices each, so that every record has the same
    // size: 8 + 44 + 4 + 5 * 16 bytes.
    std::vector<testsupport::ShapeRecord> records;
    for (int i = 0; i < 600; ++i) {
        std::vector<Point> ring;
        for (int k = 0; k < 4; ++k) {
            const double radius = 0.1 + 0.1 * ((i * 7 + k * 3) % 5);
            const Point corners[] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
            ring.push_back({i % 30 + radius * corners[k].x, i / 30 + radius * corners[k].y});
        }
        ring.push_back(ring.front());
        records.push_back({{ring}});
    }
    testsupport::WriteShapes(dir.File("damaged.shp"), SHPT_POLYGON, records);
    constexpr std::size_t kRecord = 8 + 44 + 4 + 80;
    // A negative part count, which shapelib refuses to read, in the second record.
    testsupport::PutLittleEndian32(dir.File("damaged.shp"), 100 + kRecord + 8 + 36, 0xFFFFFFF0u);
    records.erase(records.begin() + 1);
    testsupport::WriteShapes(dir.File("whole.shp"), SHPT_POLYGON, records);

    exporter::ExportRequest whole = InsideRequest(dir, "whole.shp", 3);
    ASSERT_EQ(testsupport::RunExportRecorded(whole).report.placemarks, 599);
    const std::string expected = ReadFile(whole.kmlPath);
    exporter::ExportRequest damaged = InsideRequest(dir, "damaged.shp", 3);
    damaged.skipFailures = true;
    const testsupport::ExportResult run = testsupport::RunExportRecorded(damaged);
    EXPECT_EQ(run.report.unreadableRecords, std::vector<int32_t>{1});
    EXPECT_TRUE(ReadFile(damaged.kmlPath) == expected);
    testsupport::ExpectValidKml(damaged.kmlPath);
}

}  // namespace
