// A fuzzed .zip listed as an input of many shapefiles, and every layer found opened, loaded and
// its table read, as a conversion does: nothing may crash, and a member handed to a layer holds
// exactly as many bytes as the archive states. Input: the archive's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "layers/dbf_table_layer.h"
#include "layers/input_layers.h"
#include "layers/shape_file_layer.h"

namespace {

using fuzzsupport::Require;

void ReadLayers(const std::shared_ptr<const CShapefileSource>& source) {
    for (const ShapeReadOptions options :
         {ShapeReadOptions{}, ShapeReadOptions{true, true, true}}) {
        CShapeFileLayer shapes("shp", source);
        shapes.SetReadOptions(options);
        if (!shapes.Open(nullptr, 0, 0)) continue;
        const int count = shapes.Load(Bounds{}, nullptr, nullptr, 0);
        Require(count >= 0 && count <= shapes.GetRecordCount(),
                "loaded more than the header holds");
    }
    CDbfTableLayer table("map_attr", source);
    if (!table.Open(nullptr, 0)) return;
    for (int32_t row = 0; row < table.GetRowCount() && row < 1000; ++row) {
        (void)table.GetTable()->Get(row);
    }
    (void)table.GetCpgText();
    (void)table.SampleText(4096);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string zipPath = fuzzsupport::ScratchFile("in.zip");
    fuzzsupport::WriteFile(zipPath, std::string_view(reinterpret_cast<const char*>(data), size));
    const layers::InputListing listing = layers::ListInput(zipPath);
    for (const layers::InputLayer& layer : listing.layers) {
        const layers::OpenedSource opened = layers::OpenSource(layer);
        Require(opened.source != nullptr || !opened.error.empty(), "a refusal without a reason");
        if (!opened.source) continue;
        for (std::size_t part = 0; part < kShapefileParts; ++part) {
            const std::string* bytes = opened.source->Bytes(static_cast<ShapefilePart>(part));
            Require((bytes != nullptr) == layer.members[part].has_value(), "a part appeared");
            Require(bytes == nullptr || bytes->size() == layer.members[part]->size,
                    "a member read to another size than stated");
        }
        ReadLayers(opened.source);
    }
    return 0;
}
