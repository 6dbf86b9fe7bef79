#include "export/geometry/simplify.h"

#include <gtest/gtest.h>
#include <shapefil.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "layers/feature_list.h"
#include "layers/geos_handles.h"
#include "layers/shape_file_layer.h"
#include "layers/shoelace.h"
#include "tests/support/polygon_fixtures.h"
#include "tests/support/shapefile_writer.h"

namespace {

using exporter::Path;
using exporter::PolygonPaths;
using exporter::RecordGeometry;

// Every record of a shapefile as a run builds it for writing.
struct BuiltRecords {
    exporter::GeometryContext context;
    std::vector<RecordGeometry> records;
};

BuiltRecords BuildAll(const std::vector<testsupport::ShapeRecord>& shapes, int shapeType) {
    testsupport::TempDir dir;
    testsupport::WriteShapes(dir.File("in.shp"), shapeType, shapes);
    CShapeFileLayer layer("shp", dir.File("in.shp"));
    EXPECT_TRUE(layer.Open(nullptr, 0, 0));
    EXPECT_EQ(layer.Load(Bounds{}, nullptr, nullptr, 0), static_cast<int>(shapes.size()));
    exporter::ExportRequest request;
    request.geometry = exporter::GeometryMode::Shapes;
    BuiltRecords built;
    built.context = exporter::GeometryContextFor(*layer.GetFeatureList(), request, shapeType);
    CFeatureList::Cursor cursor;
    layer.GetFeatureList()->Begin(cursor);
    while (const CFeature* feature = layer.GetFeatureList()->Next(cursor)) {
        RecordGeometry geometry;
        exporter::GeometryCounts counts;
        EXPECT_TRUE(exporter::BuildGeometry(*feature, built.context, nullptr, geometry, counts));
        built.records.push_back(std::move(geometry));
    }
    return built;
}

void AppendPath(const Path& path, layers::XyzShapes& shapes) {
    for (const exporter::Vertex& v : path) shapes.xyz.insert(shapes.xyz.end(), {v.x, v.y, v.z});
    shapes.pathEnds.push_back(shapes.xyz.size() / 3);
}

// The record as one GEOS geometry in its own coordinates, for checks the simplifier does not
// make itself.
layers::GeosGeometryPtr ToGeos(const RecordGeometry& geometry) {
    layers::XyzShapes shapes;
    for (const Path& line : geometry.lines) AppendPath(line, shapes);
    for (const PolygonPaths& polygon : geometry.polygons) {
        AppendPath(polygon.outer, shapes);
        for (const Path& hole : polygon.holes) AppendPath(hole, shapes);
        shapes.polygonEnds.push_back(shapes.pathEnds.size());
    }
    return layers::MakeGeosShapes(layers::CGeosContext::ForThisThread(), shapes);
}

double Cosine(double latitude) { return std::cos(latitude * 3.14159265358979323846 / 180.0); }

// The furthest latitude from the equator the record reaches.
double FurthestLatitude(const RecordGeometry& geometry) {
    double furthest = 0.0;
    for (const Path& line : geometry.lines) {
        for (const auto& v : line) furthest = std::max(furthest, std::fabs(v.y));
    }
    for (const PolygonPaths& polygon : geometry.polygons) {
        for (const auto& v : polygon.outer) furthest = std::max(furthest, std::fabs(v.y));
    }
    return furthest;
}

// Rings and lines of the record, each with its length.
std::vector<std::size_t> PathSizes(const RecordGeometry& geometry) {
    std::vector<std::size_t> sizes;
    for (const Path& line : geometry.lines) sizes.push_back(line.size());
    for (const PolygonPaths& polygon : geometry.polygons) {
        sizes.push_back(polygon.outer.size());
        for (const Path& hole : polygon.holes) sizes.push_back(hole.size());
    }
    return sizes;
}

// Countries of every shape, from a hair to a continent: at each tolerance every record stays
// valid, keeps every island, hole and ring (none under four positions), runs its rings the same
// way, loses no more vertices than it holds, and stays within the tolerance of its own shape
// (measured in degrees, where a metre is the largest a degree gets over the record).
TEST(SimplifyRecord, CountriesStayValidWholeAndWithinTolerance) {
    std::vector<testsupport::ShapeRecord> shapes;
    std::vector<std::string> names;
    for (const auto& shape : testsupport::WorldLikeShapes()) {
        // The parcel is in metres; it has a file of its own below.
        if (shape.name == "parcel in metres") continue;
        shapes.push_back(shape.record);
        names.push_back(shape.name);
    }
    const BuiltRecords built = BuildAll(shapes, SHPT_POLYGON);
    const layers::CGeosContext& geos = layers::CGeosContext::ForThisThread();
    std::int64_t removedAtLargest = 0;
    for (const double metres : {10.0, 1000.0, 20000.0, 200000.0, 2000000.0}) {
        SCOPED_TRACE(metres);
        for (std::size_t r = 0; r < built.records.size(); ++r) {
            SCOPED_TRACE(names[r]);
            const RecordGeometry& full = built.records[r];
            RecordGeometry simplified = full;
            const std::int64_t removed = exporter::SimplifyRecord(simplified, metres, true);
            EXPECT_EQ(exporter::VertexCount(full) - removed, exporter::VertexCount(simplified));
            if (metres == 2000000.0) removedAtLargest += removed;
            const std::vector<std::size_t> before = PathSizes(full);
            const std::vector<std::size_t> after = PathSizes(simplified);
            ASSERT_EQ(after.size(), before.size());
            ASSERT_EQ(simplified.polygons.size(), full.polygons.size());
            for (std::size_t i = 0; i < after.size(); ++i) {
                EXPECT_GE(after[i], 4u);
                EXPECT_LE(after[i], before[i]);
            }
            for (std::size_t p = 0; p < full.polygons.size(); ++p) {
                const PolygonPaths& a = full.polygons[p];
                const PolygonPaths& b = simplified.polygons[p];
                EXPECT_EQ(b.outer.front().x, b.outer.back().x);
                EXPECT_EQ(layers::TwiceSignedArea(a.outer) > 0,
                          layers::TwiceSignedArea(b.outer) > 0);
                for (std::size_t h = 0; h < a.holes.size(); ++h) {
                    EXPECT_EQ(layers::TwiceSignedArea(a.holes[h]) > 0,
                              layers::TwiceSignedArea(b.holes[h]) > 0);
                }
            }
            const layers::GeosGeometryPtr original = ToGeos(full);
            const layers::GeosGeometryPtr result = ToGeos(simplified);
            ASSERT_TRUE(original && result);
            if (removed == 0) continue;
            EXPECT_TRUE(layers::IsValidGeometry(geos, *result));
            const auto distance = layers::HausdorffDistance(geos, *original, *result);
            ASSERT_TRUE(distance);
            const double degrees =
                metres / (exporter::kMetresPerDegree * Cosine(FurthestLatitude(full)));
            EXPECT_LE(*distance, degrees * 1.001);
        }
    }
    // A tolerance of a continent leaves little of the world.
    EXPECT_GT(removedAtLargest, 1000);
}

// The records that come in valid also come out valid at every tolerance.
TEST(SimplifyRecord, ValidRecordsStayValid) {
    std::vector<testsupport::ShapeRecord> shapes;
    for (const auto& shape : testsupport::WorldLikeShapes()) {
        if (shape.name != "parcel in metres") shapes.push_back(shape.record);
    }
    const BuiltRecords built = BuildAll(shapes, SHPT_POLYGON);
    const layers::CGeosContext& geos = layers::CGeosContext::ForThisThread();
    for (const RecordGeometry& full : built.records) {
        const layers::GeosGeometryPtr original = ToGeos(full);
        ASSERT_TRUE(original);
        if (!layers::IsValidGeometry(geos, *original)) continue;
        for (const double metres : {50.0, 5000.0, 500000.0}) {
            RecordGeometry simplified = full;
            static_cast<void>(exporter::SimplifyRecord(simplified, metres, true));
            const layers::GeosGeometryPtr result = ToGeos(simplified);
            ASSERT_TRUE(result);
            EXPECT_TRUE(layers::IsValidGeometry(geos, *result)) << metres;
        }
    }
}

// Cases that must come out as they went in, or simplified exactly so far.
TEST(SimplifyRecord, SmallestShapesAndProjectedUnits) {
    // A square holds nothing to leave out: a ring never goes under four positions.
    RecordGeometry square;
    square.polygons.push_back({{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}, {}});
    RecordGeometry kept = square;
    EXPECT_EQ(exporter::SimplifyRecord(kept, 1e9, true), 0);
    EXPECT_EQ(kept.polygons.front().outer.size(), 5u);

    // A line of many vertices a few metres off straight, in metres (not geographic): a
    // tolerance below the wobble keeps them, one above it leaves the two ends, heights kept.
    RecordGeometry line;
    Path path;
    for (int i = 0; i <= 100; ++i) {
        path.push_back(
            {500000.0 + i * 100.0, 4000000.0 + (i % 2 == 0 ? 0.0 : 3.0), static_cast<double>(i)});
    }
    line.lines.push_back(path);
    RecordGeometry fine = line;
    EXPECT_EQ(exporter::SimplifyRecord(fine, 1.0, false), 0);
    EXPECT_EQ(fine.lines.front().size(), path.size());
    RecordGeometry coarse = line;
    EXPECT_EQ(exporter::SimplifyRecord(coarse, 5.0, false), 99);
    ASSERT_EQ(coarse.lines.front().size(), 2u);
    EXPECT_DOUBLE_EQ(coarse.lines.front().back().x, path.back().x);
    EXPECT_DOUBLE_EQ(coarse.lines.front().back().z, 100.0);

    // Points are never simplified, and no tolerance leaves a record as it is.
    RecordGeometry points;
    points.points = {{1, 1, 0}, {1.0000001, 1, 0}};
    EXPECT_EQ(exporter::SimplifyRecord(points, 1000.0, true), 0);
    EXPECT_EQ(points.points.size(), 2u);
    RecordGeometry untouched = line;
    EXPECT_EQ(exporter::SimplifyRecord(untouched, 0.0, false), 0);
}

// The parcel far from the origin in metres: simplified in its own units, and still valid.
TEST(SimplifyRecord, ParcelInMetresFarFromOrigin) {
    for (const auto& shape : testsupport::WorldLikeShapes()) {
        if (shape.name != "parcel in metres") continue;
        const BuiltRecords built = BuildAll({shape.record}, SHPT_POLYGON);
        RecordGeometry simplified = built.records.front();
        static_cast<void>(exporter::SimplifyRecord(simplified, 0.5, false));
        const layers::GeosGeometryPtr result = ToGeos(simplified);
        ASSERT_TRUE(result);
        EXPECT_TRUE(layers::IsValidGeometry(layers::CGeosContext::ForThisThread(), *result));
        const auto distance = layers::HausdorffDistance(layers::CGeosContext::ForThisThread(),
                                                        *ToGeos(built.records.front()), *result);
        ASSERT_TRUE(distance);
        EXPECT_LE(*distance, 0.5 * 1.001);
    }
}

// Shapes no shapefile reader builds but a caller can hand over: empty paths, rings too short to
// be rings, a vertex that is no number, every tolerance up to the largest. Each is left as it
// came, or simplified soundly, and nothing crashes or is freed twice.
TEST(SimplifyRecord, OddShapesAreLeftAsTheyCame) {
    const Path square = {{0, 0, 5}, {0.001, 0, 5}, {0.001, 0.001, 5}, {0, 0.001, 5}, {0, 0, 5}};
    const Path hole = {{0.0004, 0.0004, 1},
                       {0.0004, 0.0006, 1},
                       {0.0006, 0.0006, 1},
                       {0.0006, 0.0004, 1},
                       {0.0004, 0.0004, 1}};
    Path wavy;
    for (int i = 0; i <= 40; ++i)
        wavy.push_back({i * 0.001, (i % 2) * 1e-7, static_cast<double>(i)});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        RecordGeometry geometry;
    };
    std::vector<Case> cases;
    cases.push_back({"an empty outer ring with a hole", {}});
    cases.back().geometry.polygons.push_back({{}, {hole}});
    cases.push_back({"an empty line before a wavy one", {}});
    cases.back().geometry.lines = {{}, wavy};
    cases.push_back({"a line of one vertex beside a wavy one", {}});
    cases.back().geometry.lines = {{{1, 1, 0}}, wavy};
    cases.push_back({"rings of one, two and three positions", {}});
    cases.back().geometry.polygons.push_back({{{0, 0, 0}}, {}});
    cases.back().geometry.polygons.push_back({{{0, 0, 0}, {0, 0, 0}}, {}});
    cases.back().geometry.polygons.push_back({{{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}, {}});
    cases.push_back({"a square with a vertex that is no number", {}});
    cases.back().geometry.polygons.push_back({square, {hole}});
    cases.back().geometry.polygons.back().outer[2].x = nan;
    cases.push_back({"a wavy line with heights that are no number", {}});
    cases.back().geometry.lines = {wavy};
    for (exporter::Vertex& v : cases.back().geometry.lines.front()) v.z = nan;
    for (const Case& c : cases) {
        for (const double tolerance : {1e-9, 1.0, 1e6, std::numeric_limits<double>::max(),
                                       std::numeric_limits<double>::infinity()}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(tolerance));
            RecordGeometry simplified = c.geometry;
            const std::int64_t removed = exporter::SimplifyRecord(simplified, tolerance, true);
            EXPECT_GE(removed, 0);
            EXPECT_EQ(exporter::VertexCount(simplified) + removed,
                      exporter::VertexCount(c.geometry));
            ASSERT_EQ(PathSizes(simplified).size(), PathSizes(c.geometry).size());
        }
    }
    // GEOS refuses a polygon of an empty shell with a hole, and has freed both rings when it
    // says so.
    layers::XyzShapes shapes;
    shapes.pathEnds.push_back(0);
    AppendPath(hole, shapes);
    shapes.polygonEnds.push_back(2);
    EXPECT_FALSE(layers::MakeGeosShapes(layers::CGeosContext::ForThisThread(), shapes));
}

}  // namespace
