// Micro-benchmarks of the steps every placemark goes through: formatting its coordinates,
// converting its name, finding its label point (the centroid, or the inside point of a
// polygon) and fetching its attribute record; and of filing a regionated archive's quadtree.

#include <benchmark/benchmark.h>
#include <shapefil.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "export/kml/kml_text.h"
#include "export/kml/kml_writer.h"
#include "export/plan/regionator.h"
#include "layers/dbf_table_layer.h"
#include "layers/geometry_util.h"
#include "layers/shape_feature.h"
#include "platform/output_file.h"
#include "platform/text_converter.h"

namespace {

void BM_CoordinatesLine(benchmark::State& state) {
    std::string out;
    out.reserve(1 << 16);
    double x = 126.978123456;
    double y = 37.566512345;
    for (auto _ : state) {
        if (out.size() > (1 << 15)) out.clear();
        exporter::AppendCoordinatesLine(out, x, y);
        x += 1e-7;
        y -= 1e-7;
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_CoordinatesLine);

// WriteName, as a labelled run names every placemark: the value converted from the table's
// code page and escaped, through a writer whose output goes to /dev/null.
void WriteName(benchmark::State& state, const char* codePage, const std::string& value) {
    platform::COutputFile file;
    platform::CTextConverter converter;
    if (!file.Open("/dev/null") || !converter.Open(codePage)) {
        state.SkipWithError("cannot open /dev/null or the code page");
        return;
    }
    exporter::CKmlWriter writer(file, converter);
    for (auto _ : state) writer.WriteName(value);
    (void)writer.Flush();
    (void)file.Commit();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(value.size()));
}
void BM_WriteNameAscii(benchmark::State& state) {
    WriteName(state, "UTF-8", "Harbour & Sons 123456");
}
void BM_WriteNameCp949(benchmark::State& state) {
    // "Haeundae Busan 123456" with the two place names in CP949.
    WriteName(state, "CP949", "\xC7\xD8\xBF\xEE\xB4\xEB \xBA\xCE\xBB\xEA 123456");
}
BENCHMARK(BM_WriteNameAscii);
BENCHMARK(BM_WriteNameCp949);

void BM_LabelPointOfRing(benchmark::State& state) {
    // A clockwise ring of 20 vertices, the last repeating the first.
    std::vector<double> xs;
    std::vector<double> ys;
    for (int k = 0; k < 19; ++k) {
        const double angle = -2.0 * std::numbers::pi * k / 19;
        xs.push_back(127.0 + 0.01 * std::cos(angle));
        ys.push_back(37.0 + 0.01 * std::sin(angle));
    }
    xs.push_back(xs.front());
    ys.push_back(ys.front());
    layers::ShpObjectPtr ring(SHPCreateSimpleObject(SHPT_POLYGON, static_cast<int>(xs.size()),
                                                    xs.data(), ys.data(), nullptr));
    const CShapeFeature feature(0, FK_POLYGON, std::move(ring));
    for (auto _ : state) {
        Point point;
        benchmark::DoNotOptimize(feature.GetLabelPoint(point));
        benchmark::DoNotOptimize(point);
    }
}
BENCHMARK(BM_LabelPointOfRing);

void BM_InsidePointOfRing(benchmark::State& state) {
    // A clockwise ring of 12 corners at uneven distances from its centre, not convex, like the
    // rings of polygons_200k.
    std::vector<double> xs;
    std::vector<double> ys;
    for (int k = 0; k < 12; ++k) {
        const double angle = -2.0 * std::numbers::pi * k / 12;
        const double radius = 0.004 + 0.002 * ((k * 7) % 5);
        xs.push_back(127.0 + radius * std::cos(angle));
        ys.push_back(37.0 + radius * std::sin(angle));
    }
    xs.push_back(xs.front());
    ys.push_back(ys.front());
    layers::ShpObjectPtr ring(SHPCreateSimpleObject(SHPT_POLYGON, static_cast<int>(xs.size()),
                                                    xs.data(), ys.data(), nullptr));
    const CShapeFeature feature(0, FK_POLYGON, std::move(ring));
    for (auto _ : state) {
        Point point;
        benchmark::DoNotOptimize(CGeometryUtil::Instance().InsidePoint(feature, point));
        benchmark::DoNotOptimize(point);
    }
}
BENCHMARK(BM_InsidePointOfRing);

// A .dbf of NAME C 40 and POP N 10 in a temporary folder, removed at the end.
class CTempTable final {
public:
    explicit CTempTable(int rows) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zorvane-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;
        m_folder = pattern;
        m_path = m_folder + "/table.dbf";
        DBFHandle dbf = DBFCreateEx(m_path.c_str(), "UTF-8");
        if (dbf == nullptr) return;
        DBFAddField(dbf, "NAME", FTString, 40, 0);
        DBFAddField(dbf, "POP", FTInteger, 10, 0);
        for (int i = 0; i < rows; ++i) {
            DBFWriteStringAttribute(dbf, i, 0, ("Harbour " + std::to_string(i)).c_str());
            DBFWriteIntegerAttribute(dbf, i, 1, i * 7);
        }
        DBFClose(dbf);
    }
    ~CTempTable() {
        std::error_code ignored;
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
    }
    CTempTable(const CTempTable&) = delete;
    CTempTable& operator=(const CTempTable&) = delete;

    [[nodiscard]] const std::string& Path() const { return m_path; }

private:
    std::string m_folder;
    std::string m_path;
};

constexpr int kRows = 100000;

// First fetches: every row read from the file and kept, as in a conversion.
void BM_CachedRecordTableGetFirst(benchmark::State& state) {
    const CTempTable table(kRows);
    for (auto _ : state) {
        state.PauseTiming();
        auto layer = std::make_unique<CDbfTableLayer>("map_attr", table.Path());
        if (!layer->Open(nullptr, 0)) {
            state.SkipWithError("cannot open the table");
            return;
        }
        CCachedRecordTable* records = layer->GetTable();
        state.ResumeTiming();
        for (int32_t i = 0; i < kRows; ++i) benchmark::DoNotOptimize(records->Get(i));
        state.PauseTiming();
        layer.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_CachedRecordTableGetFirst)->Unit(benchmark::kMillisecond);

// Repeated fetches, all answered from the cache.
void BM_CachedRecordTableGetCached(benchmark::State& state) {
    const CTempTable table(kRows);
    CDbfTableLayer layer("map_attr", table.Path());
    if (!layer.Open(nullptr, 0)) {
        state.SkipWithError("cannot open the table");
        return;
    }
    CCachedRecordTable* records = layer.GetTable();
    for (int32_t i = 0; i < kRows; ++i) benchmark::DoNotOptimize(records->Get(i));
    int32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(records->Get(i));
        i = i + 1 == kRows ? 0 : i + 1;
    }
}
BENCHMARK(BM_CachedRecordTableGetCached);

// points_1m's positions, drawn as bench/make_bench_data draws them (its names and populations
// take their turns of the same sequence), so the tree is the one a run of that set files.
std::vector<Bounds> BenchPoints() {
    std::uint64_t state = 20250101;
    const auto next = [&state] {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    };
    const auto uniform = [&next](double lo, double hi) {
        return lo + (hi - lo) * static_cast<double>(next() >> 11) * 0x1.0p-53;
    };
    std::vector<Bounds> boxes(1000000);
    for (Bounds& box : boxes) {
        const double x = uniform(124.0, 132.0);
        const double y = uniform(33.0, 39.0);
        box = {x, y, x, y};
        next();  // the kind of name
        next();  // the word or the Korean name
        next();  // the population
    }
    return boxes;
}

// The filing alone, from the order the spread ranks give, with the writer's tile size.
void BM_RegionateInOrderPoints(benchmark::State& state) {
    const std::vector<Bounds> boxes = BenchPoints();
    std::vector<std::uint32_t> order;
    benchmark::DoNotOptimize(exporter::SpreadRanks(boxes, 1, &order));
    std::size_t tiles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::uint32_t> copy = order;
        state.ResumeTiming();
        const exporter::Regionation tree = exporter::RegionateInOrder(boxes, std::move(copy), 1000);
        tiles = tree.tiles.size();
        benchmark::DoNotOptimize(tree.items.data());
    }
    state.counters["tiles"] = static_cast<double>(tiles);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(boxes.size()));
}
BENCHMARK(BM_RegionateInOrderPoints)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
