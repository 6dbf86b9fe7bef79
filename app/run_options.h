#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/run_request.h"
#include "export/source/table_fields.h"

namespace exporter {
class CReprojector;
}

namespace app {

// What the Options dialog asks of a run, one member per command-line option of the same
// meaning and default. Fields are kept by name, as the user chose them, so that a new table
// can be checked against them. The defaults ask for nothing: the plain document.
struct RunOptions {
    enum class Description { None, Table, Template };

    exporter::GeometryMode geometry = exporter::GeometryMode::Pins;
    exporter::LabelPlacement labelPoint = exporter::LabelPlacement::Centroid;
    exporter::AltitudeMode altitude = exporter::AltitudeMode::Clamp;
    bool extrude = false;
    std::string heightField;  // empty: the records' Z values
    std::string colorBy;
    int classes = 5;         // of a numeric colorBy field
    std::string palette;     // empty: the default for the field's kind
    std::string color;       // RRGGBB as typed; empty: the viewer's colours
    std::string icon;        // circle, pin or square; empty: the viewer's pin
    std::string labelScale;  // as typed; empty: 1
    Description description = Description::None;
    std::string descriptionTemplate;
    bool attributes = false;
    std::string timeField;
    std::string timeFrom;
    std::string timeTo;
    std::string folderBy;
    bool regionate = false;
    int tileSize = 1000;
    exporter::ViewerTarget viewer = exporter::ViewerTarget::EarthPro;
    bool toWgs84 = false;

    [[nodiscard]] bool operator==(const RunOptions&) const = default;
    // Whether an option names a field, so the table must be read.
    [[nodiscard]] bool ReadsTable() const;
};

// The defaults for an input: reprojection is ticked when its .prj names a projection, since
// a KML client reads every position as longitude/latitude.
[[nodiscard]] RunOptions DefaultOptions(bool inputProjected);

// The refusal of options that cannot run over this table, in the command line's words; none
// when they can. A table that could not be read refuses only options that name a field.
[[nodiscard]] std::optional<std::string> CheckOptions(const RunOptions& options,
                                                      const exporter::TableFields& table);

// Clears every option whose field the table lacks; one notice each, in the words the command
// line gives an option left out for a layer.
[[nodiscard]] std::vector<std::string> ClearMissingFields(RunOptions& options,
                                                          const exporter::TableFields& table);

// One shapefile of a run over many, as the command line reports it: what was said of it
// before the run, and what the words of its run's warnings need.
struct PreparedLayer {
    std::string name;
    std::string path;
    std::vector<std::string> warnings;     // each led by its name
    std::optional<std::string> skipped;    // why it was left out before the run
    std::optional<std::size_t> requested;  // its place in ExportRequest::layers
    std::optional<std::string> wkt;        // its .prj
};

// What a run of these options needs besides the request: the reprojectors the request points
// to, owned for as long as the run, and what was said of the inputs before it (of each layer
// of many on its own).
struct PreparedRun {
    std::unique_ptr<exporter::CReprojector> reprojector;
    std::vector<std::unique_ptr<exporter::CReprojector>> layerReprojectors;
    std::vector<std::string> warnings;
    std::vector<PreparedLayer> layers;
};

// The warnings of a completed run over many layers after those of its inputs, as the command
// line prints them: layer by layer, what was said of it, then what its run met.
[[nodiscard]] std::vector<std::string> LayerWarnings(const PreparedRun& prepared,
                                                     const exporter::ExportReport& report,
                                                     bool reprojected);

// Whether the shapefile path names a .zip archive, which is read as the command line reads
// one: its only shapefile as it is, or one Folder per shapefile.
[[nodiscard]] bool IsArchiveInput(const std::string& path);

// The fields of the first shapefile a .zip or a folder holds, and whether its .prj names a
// projection (with the projection's name); an empty listing when it holds none.
struct ArchiveFirstLayer {
    exporter::TableFields table;
    std::string projection;
};
[[nodiscard]] ArchiveFirstLayer ListArchiveFields(const std::string& path);

// Sets the request as zorvane-convert does for the matching options on the same input; the
// refusal in its words when they cannot run. Untouched options leave the request as it is.
[[nodiscard]] std::optional<std::string> ApplyOptions(const RunOptions& options,
                                                      exporter::ExportRequest& request,
                                                      PreparedRun& prepared);

// The same for a .zip or a folder at request.shapePath, read as the command line reads one: its
// only shapefile as it is, or one Folder per shapefile. The label is request.fieldPosition
// among the first layer's fields, as the field list shows them.
[[nodiscard]] std::optional<std::string> ApplyArchiveOptions(const RunOptions& options,
                                                             exporter::ExportRequest& request,
                                                             PreparedRun& prepared);

}  // namespace app
