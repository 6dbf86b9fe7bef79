// Writes the benchmark's input shapefiles through shapelib's writer, from a fixed seed, so every
// run on every machine converts the same bytes:
//   points_1m      1,000,000 points, NAME C 40 and POP N 10, a .cpg of "UTF-8"
//   points_100k    the first 100,000 of the same points
//   polygons_200k  200,000 clockwise single rings of 5 to 20 vertices, NAME C 40
//   points_10m     with --large only: 10,000,000 points made like points_1m (about 870 MB)
// Usage: zorvane-bench-data FOLDER [--force] [--large]. Sets that already exist are kept unless
// --force.

#include <shapefil.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

namespace {

// splitmix64: tiny, fast, and the same sequence everywhere (the standard distributions are
// not specified bit for bit).
class CRandom final {
public:
    explicit CRandom(uint64_t seed) : m_state(seed) {}

    uint64_t Next() {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi).
    double Uniform(double lo, double hi) {
        return lo + (hi - lo) * static_cast<double>(Next() >> 11) * 0x1.0p-53;
    }
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }

private:
    uint64_t m_state;
};

constexpr uint64_t kSeed = 20250101;

const std::vector<std::string_view> kKoreanNames = {
    "\xEC\x84\x9C\xEC\x9A\xB8",                           // Seoul
    "\xEB\xB6\x80\xEC\x82\xB0",                           // Busan
    "\xEC\xA0\x9C\xEC\xA3\xBC",                           // Jeju
    "\xED\x95\xB4\xEC\x9A\xB4\xEB\x8C\x80",               // Haeundae
    "\xEA\xB4\x91\xEC\xA3\xBC \xEB\x82\xA8\xEA\xB5\xAC",  // Gwangju Nam-gu
};
const std::vector<std::string_view> kLatinNames = {
    "Hill", "Harbour", "Station", "Market", "Temple", "Bridge", "Village", "Park",
};

// About one name in ten is Korean, one in twenty has an ampersand, the rest plain ASCII.
std::string MakeName(CRandom& random, int index) {
    const int pick = random.Below(20);
    const std::string number = std::to_string(index);
    if (pick < 2)
        return std::string(kKoreanNames[static_cast<std::size_t>(random.Below(5))]) + " " + number;
    const std::string_view word = kLatinNames[static_cast<std::size_t>(random.Below(8))];
    if (pick == 2) return std::string(word) + " & Sons " + number;
    return std::string(word) + " " + number;
}

bool WritePoints(const std::string& base, int count) {
    SHPHandle shp = SHPCreate((base + ".shp").c_str(), SHPT_POINT);
    // DBFCreateEx writes the .cpg beside the table.
    DBFHandle dbf = DBFCreateEx((base + ".dbf").c_str(), "UTF-8");
    if (shp == nullptr || dbf == nullptr) return false;
    DBFAddField(dbf, "NAME", FTString, 40, 0);
    DBFAddField(dbf, "POP", FTInteger, 10, 0);
    CRandom random(kSeed);
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        double x = random.Uniform(124.0, 132.0);
        double y = random.Uniform(33.0, 39.0);
        SHPObject* object = SHPCreateSimpleObject(SHPT_POINT, 1, &x, &y, nullptr);
        ok = SHPWriteObject(shp, -1, object) >= 0;
        SHPDestroyObject(object);
        const std::string name = MakeName(random, i);
        ok = ok && DBFWriteStringAttribute(dbf, i, 0, name.c_str()) &&
             DBFWriteIntegerAttribute(dbf, i, 1, random.Below(10000000));
    }
    SHPClose(shp);
    DBFClose(dbf);
    return ok;
}

bool WritePolygons(const std::string& base, int count) {
    SHPHandle shp = SHPCreate((base + ".shp").c_str(), SHPT_POLYGON);
    // DBFCreateEx writes the .cpg beside the table.
    DBFHandle dbf = DBFCreateEx((base + ".dbf").c_str(), "UTF-8");
    if (shp == nullptr || dbf == nullptr) return false;
    DBFAddField(dbf, "NAME", FTString, 40, 0);
    CRandom random(kSeed + 1);
    std::vector<double> xs;
    std::vector<double> ys;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        const double cx = random.Uniform(124.0, 132.0);
        const double cy = random.Uniform(33.0, 39.0);
        // 4 to 19 corners plus the closing vertex; falling angles make the ring clockwise.
        const int corners = 4 + random.Below(16);
        xs.clear();
        ys.clear();
        for (int k = 0; k < corners; ++k) {
            const double angle = -2.0 * std::numbers::pi * (k + random.Uniform(0.0, 0.8)) / corners;
            const double radius = random.Uniform(0.002, 0.02);
            xs.push_back(cx + radius * std::cos(angle));
            ys.push_back(cy + radius * std::sin(angle));
        }
        xs.push_back(xs.front());
        ys.push_back(ys.front());
        SHPObject* object = SHPCreateSimpleObject(SHPT_POLYGON, static_cast<int>(xs.size()),
                                                  xs.data(), ys.data(), nullptr);
        ok = SHPWriteObject(shp, -1, object) >= 0;
        SHPDestroyObject(object);
        const std::string name = MakeName(random, i);
        ok = ok && DBFWriteStringAttribute(dbf, i, 0, name.c_str());
    }
    SHPClose(shp);
    DBFClose(dbf);
    return ok;
}

// Writes a set under a temporary name and renames it into place, so an interrupted run never
// leaves a partial set that looks complete.
bool MakeSet(const std::filesystem::path& folder, const std::string& name, bool force,
             bool (*write)(const std::string&, int), int count) {
    const std::filesystem::path target = folder / (name + ".dbf");
    if (!force && std::filesystem::exists(target)) {
        std::printf("%s: present\n", name.c_str());
        return true;
    }
    const std::string partial = (folder / (name + "-partial")).string();
    std::printf("%s: writing %d records\n", name.c_str(), count);
    std::fflush(stdout);
    if (!write(partial, count)) {
        std::fprintf(stderr, "zorvane-bench-data: cannot write %s\n", partial.c_str());
        return false;
    }
    std::error_code error;
    // The .dbf goes last: its presence marks a complete set.
    for (const char* extension : {".shp", ".shx", ".cpg", ".dbf"}) {
        std::filesystem::rename(partial + extension, folder / (name + extension), error);
        if (error) {
            std::fprintf(stderr, "zorvane-bench-data: %s\n", error.message().c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool force = false;
    bool large = false;
    bool usage = argc < 2;
    for (int i = 2; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--force") {
            force = true;
        } else if (option == "--large") {
            large = true;
        } else {
            usage = true;
        }
    }
    if (usage) {
        std::fprintf(stderr, "usage: zorvane-bench-data FOLDER [--force] [--large]\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "zorvane-bench-data: %s: %s\n", argv[1], error.message().c_str());
        return 1;
    }
    const bool ok = MakeSet(folder, "points_1m", force, WritePoints, 1000000) &&
                    MakeSet(folder, "points_100k", force, WritePoints, 100000) &&
                    MakeSet(folder, "polygons_200k", force, WritePolygons, 200000) &&
                    (!large || MakeSet(folder, "points_10m", force, WritePoints, 10000000));
    return ok ? 0 : 1;
}
