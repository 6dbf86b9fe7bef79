#include <gtest/gtest.h>
#include <shapefil.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "export/export_run.h"
#include "layers/input_layers.h"
#include "tests/support/export_runner.h"
#include "tests/support/files.h"
#include "tests/support/regionated_kmz.h"
#include "tests/support/shapefile_writer.h"

namespace {

using testsupport::TempDir;

constexpr double kPi = 3.14159265358979323846;

// A coast of many scales of bays, as real outlines have: simplified a little at every level.
std::vector<Point> Coast(double cx, double cy, double radius, int corners) {
    std::vector<Point> ring;
    for (int i = 0; i <= corners; ++i) {
        const double a = -2 * kPi * (i % corners) / corners;
        const double r = radius * (1 + 0.1 * std::sin(7 * a) + 0.03 * std::sin(53 * a) +
                                   0.01 * std::sin(331 * a));
        ring.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return ring;
}

// With a small vertex budget, no tile of more than one placemark passes it, whatever the
// placemark budget would allow: the records a tile cannot take show first from a tile below,
// and the tree still shows one version of each record at any zoom. So it is when the records
// come as one layer and as two layers sharing the tree.
TEST(LevelTiles, NoTileOfManyPlacemarksPassesTheVertexBudget) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("layers"));
    std::vector<testsupport::ShapeRecord> records;
    std::vector<std::vector<std::string>> rows;
    std::vector<testsupport::ShapeRecord> halves[2];
    std::vector<std::vector<std::string>> halfRows[2];
    for (int i = 0; i < 40; ++i) {
        records.push_back({{Coast(126.0 + (i % 8) * 0.5, 34.0 + (i / 8) * 0.5, 0.2, 400)}});
        rows.push_back({"r" + std::to_string(i)});
        halves[i % 2].push_back(records.back());
        halfRows[i % 2].push_back(rows.back());
    }
    testsupport::WriteShapes(dir.File("in.shp"), SHPT_POLYGON, records);
    testsupport::WriteTable(dir.File("in.dbf"), {{"ID", 'C', 8}}, rows);
    for (int h = 0; h < 2; ++h) {
        const std::string name = dir.File("layers/" + std::string(h == 0 ? "a" : "b"));
        testsupport::WriteShapes(name + ".shp", SHPT_POLYGON, halves[h]);
        testsupport::WriteTable(name + ".dbf", {{"ID", 'C', 8}}, halfRows[h]);
    }
    exporter::ExportRequest request;
    request.shapePath = dir.File("in.shp");
    request.fieldPosition = 0;
    request.useLabel = true;
    request.geometry = exporter::GeometryMode::Shapes;
    request.kmlPath = dir.File("plain.kml");
    ASSERT_EQ(testsupport::RunExportRecorded(request).report.outcome,
              exporter::ExportOutcome::Completed);
    const std::string plain = testsupport::ReadFile(dir.File("plain.kml"));
    request.kmzByExtension = true;
    request.regionate = true;
    request.tileSize = 1000;
    constexpr std::int64_t kBudget = 600;
    request.tileVertices = kBudget;
    exporter::ExportRequest twoLayers = request;
    const layers::InputListing listing = layers::ListInput(dir.File("layers"));
    ASSERT_EQ(listing.layers.size(), 2u);
    for (const layers::InputLayer& layer : listing.layers) {
        exporter::LayerRequest one;
        one.source = layers::OpenSource(layer).source;
        ASSERT_TRUE(one.source);
        one.name = layer.name;
        one.input = layer.input;
        one.fieldPosition = 0;
        one.useLabel = true;
        twoLayers.layers.push_back(one);
    }
    for (exporter::ExportRequest* run : {&request, &twoLayers}) {
        SCOPED_TRACE(run->layers.empty() ? "one layer" : "two layers");
        run->kmlPath = dir.File(run->layers.empty() ? "one.kmz" : "two.kmz");
        const exporter::ExportReport report = testsupport::RunExportRecorded(*run).report;
        ASSERT_EQ(report.outcome, exporter::ExportOutcome::Completed);
        EXPECT_EQ(report.placemarks, 40);

        const testsupport::RegionatedKmz kmz(run->kmlPath);
        EXPECT_EQ(kmz.Check(1000, 5.0000001e-7), std::vector<std::string>{});
        if (run->layers.empty()) {
            EXPECT_EQ(kmz.CheckVersions(plain), std::vector<std::string>{});
        }
        std::int64_t most = 0;
        for (const auto& tile : kmz.Tiles()) {
            std::int64_t vertices = 0;
            for (const auto& placemark : tile.placemarks) vertices += placemark.coordinates;
            if (tile.placemarks.size() > 1) {
                EXPECT_LE(vertices, kBudget) << tile.entry;
            }
            most = std::max(most, vertices);
        }
        EXPECT_EQ(report.largestTileVertices, most);
        // The budget, not the placemarks, made the tree: far more tiles than one.
        EXPECT_GT(report.tiles, 5);
    }
}

}  // namespace
