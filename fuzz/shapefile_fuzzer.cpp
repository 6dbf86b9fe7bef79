// A fuzzed .shp/.shx pair (and, when bytes remain, the .dbf beside it) opened through the
// shape-file layer, loaded, hit-tested and exported, once as the dialog does and once with
// the command line's options (the .shp walked without or against its index, every shape type,
// records of other types than the file's, unreadable records skipped). Input: a 32-bit
// little-endian length and the .shp bytes, another length and the .shx bytes (none: no .shx
// at all), then the .dbf bytes.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "export/export_run.h"
#include "fuzz/fuzz_support.h"
#include "layers/shape_file_layer.h"

namespace {

using fuzzsupport::Require;

std::string_view Take(const std::uint8_t*& data, std::size_t& size, std::size_t length) {
    const std::string_view part(reinterpret_cast<const char*>(data), length);
    data += length;
    size -= length;
    return part;
}

void WalkFeatures(const std::string& shpPath, const ShapeReadOptions& options) {
    const std::atomic<bool> cancel{false};
    CShapeFileLayer layer("shp", shpPath);
    layer.SetReadOptions(options);
    if (!layer.Open(&cancel, 0, 1)) {
        Require(layer.Load(Bounds{}, &cancel, nullptr, 1) == 0, "a failed open loads nothing");
        return;
    }
    const int count = layer.Load(Bounds{}, &cancel, nullptr, 1);
    Require(count >= 0 && count <= layer.GetRecordCount(), "loaded more than the header holds");
    CFeatureList::Cursor cursor;
    layer.GetFeatureList()->Begin(cursor);
    while (const CFeature* feature = layer.GetFeatureList()->Next(cursor)) {
        Point label;
        Point hit;
        if (feature->GetLabelPoint(label)) {
            (void)feature->HitVertex(label, hit, 1.0);
            (void)feature->HitSegment(label, hit, 1.0);
        }
        Bounds bounds;
        feature->GetBounds(bounds);
    }
    (void)layer.GetFeature(count / 2);
}

// One run; the folder holds the inputs and the document, and nothing else, afterwards.
void Export(const std::string& shpPath, const std::string& kmlPath, bool commandLine, int files,
            exporter::GeometryMode geometry = exporter::GeometryMode::Pins) {
    // An older document stands at the target: a failed run must leave it exactly as it was.
    constexpr std::string_view kOld = "an older document";
    fuzzsupport::WriteFile(kmlPath, kOld);
    exporter::ExportRequest request;
    request.shapePath = shpPath;
    request.kmlPath = kmlPath;
    request.fieldPosition = 0;
    request.useLabel = true;
    request.walkWithoutIndex = commandLine;
    request.everyShapeType = commandLine;
    request.otherRecordTypes = commandLine;
    request.skipFailures = commandLine;
    request.geometry = geometry;
    const exporter::ExportReport report = exporter::RunExport(request);
    Require(!exporter::MessageFor(report.outcome).empty(), "a run shows exactly one message");
    const std::string written = fuzzsupport::ReadFile(kmlPath);
    if (report.outcome == exporter::ExportOutcome::Completed) {
        // Pins have a fixed shape, checked in full; geometries nest by record type.
        Require(geometry == exporter::GeometryMode::Pins ? fuzzsupport::IsCompleteKml(written)
                                                         : fuzzsupport::IsWellFormedKml(written),
                "a completed run wrote a broken document");
    } else {
        Require(written == kOld, "a failed run changed the existing document");
    }
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fuzzsupport::ScratchDir())) {
        (void)entry;
        ++entries;
    }
    Require(entries == files, "a run left a temporary file behind, or wrote beside its input");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string shpPath = fuzzsupport::ScratchFile("in.shp");
    const std::string shxPath = fuzzsupport::ScratchFile("in.shx");
    const std::string dbfPath = fuzzsupport::ScratchFile("in.dbf");
    const std::string kmlPath = fuzzsupport::ScratchFile("out.kml");

    const std::string_view shp = Take(data, size, fuzzsupport::TakeLength(data, size));
    const std::string_view shx = Take(data, size, fuzzsupport::TakeLength(data, size));
    const std::string_view dbf = Take(data, size, size);
    fuzzsupport::WriteFile(shpPath, shp);
    if (shx.empty()) {
        fuzzsupport::RemoveFile(shxPath);
    } else {
        fuzzsupport::WriteFile(shxPath, shx);
    }
    if (dbf.empty()) {
        fuzzsupport::RemoveFile(dbfPath);
    } else {
        fuzzsupport::WriteFile(dbfPath, dbf);
    }

    WalkFeatures(shpPath, {});
    WalkFeatures(shpPath, {true, true, true});
    const int files = 2 + (shx.empty() ? 0 : 1) + (dbf.empty() ? 0 : 1);
    Export(shpPath, kmlPath, false, files);
    Export(shpPath, kmlPath, true, files);
    Export(shpPath, kmlPath, true, files, exporter::GeometryMode::Shapes);
    Export(shpPath, kmlPath, true, files, exporter::GeometryMode::Both);
    return 0;
}
