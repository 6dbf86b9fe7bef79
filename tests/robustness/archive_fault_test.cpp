// Archives damaged anywhere: whatever byte is wrong, in a member's data, in its local header or
// in the central directory, listing and opening the layers inside neither crash nor hand a
// layer anything but the bytes that were packed. A member either reads exactly as written or is
// refused with a reason.
#include <gtest/gtest.h>
#include <shapefil.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "layers/dbf_table_layer.h"
#include "layers/input_layers.h"
#include "layers/shape_file_layer.h"
#include "tests/support/shapefile_writer.h"
#include "tests/support/zip_writer.h"

namespace {

using testsupport::TempDir;

// Opens the layers of every shapefile a source holds, as a conversion does.
void ReadLayers(const std::shared_ptr<const CShapefileSource>& source) {
    CShapeFileLayer shapes("shp", source);
    shapes.SetReadOptions({true, true, true});
    if (shapes.Open(nullptr, 0, 0)) (void)shapes.Load(Bounds{}, nullptr, nullptr, 0);
    CDbfTableLayer table("map_attr", source);
    if (!table.Open(nullptr, 0)) return;
    for (int32_t row = 0; row < table.GetRowCount(); ++row) (void)table.GetTable()->Get(row);
    (void)table.GetCpgText();
}

TEST(ArchiveFaults, EveryDamagedByteIsRefusedOrReadsAsPacked) {
    const TempDir dir;
    const std::string files = dir.File("files");
    std::filesystem::create_directories(files);
    testsupport::WritePoints(files + "/cities.shp", {{1, 2}, {3, 4}, {5, 6}});
    testsupport::WriteTable(files + "/cities.dbf", {{"NAME", 'C', 12, 0}},
                            {{"Seoul"}, {"Busan"}, {"Daegu"}}, "UTF-8");
    testsupport::WriteShapes(files + "/parks.shp", SHPT_POLYGON,
                             {{{{{0, 0}, {0, 3}, {3, 3}, {3, 0}, {0, 0}}}}});
    std::vector<testsupport::ZipMember> entries = testsupport::EntriesOf(files, "data/");
    entries[1].stored = true;  // one member kept as it is, its bytes open to every change
    std::set<std::string> packed;
    for (const testsupport::ZipMember& entry : entries) packed.insert(entry.bytes);
    const std::string zipPath = dir.File("data.zip");
    testsupport::WriteZip(zipPath, entries);
    const std::string intact = testsupport::ReadFile(zipPath);

    int refused = 0;
    int read = 0;
    for (std::size_t at = 0; at < intact.size(); ++at) {
        std::string damaged = intact;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
        testsupport::WriteFile(zipPath, damaged);
        const layers::InputListing listing = layers::ListInput(zipPath);
        for (const layers::InputLayer& layer : listing.layers) {
            const layers::OpenedSource opened = layers::OpenSource(layer);
            if (!opened.source) {
                EXPECT_FALSE(opened.error.empty()) << "byte " << at;
                ++refused;
                continue;
            }
            ++read;
            for (std::size_t part = 0; part < kShapefileParts; ++part) {
                const std::string* bytes = opened.source->Bytes(static_cast<ShapefilePart>(part));
                if (bytes != nullptr) {
                    EXPECT_TRUE(packed.contains(*bytes))
                        << "byte " << at << " changed " << layer.files[part];
                }
            }
            ReadLayers(opened.source);
        }
    }
    // Both outcomes occurred: the damage was seen, and damage that touches no member's data
    // (a name, a date) left the data as it was.
    EXPECT_GT(refused, 0);
    EXPECT_GT(read, 0);
}

}  // namespace
