#pragma once

#include <optional>
#include <string>
#include <vector>

#include "export/run_request.h"

// The words in which both front ends tell the user what a completed run did and should not
// have had to: the command line prints them as warnings, the dialog as its message's details.
namespace exporter {

// Why the shapefile of a run that ended ShapeNotOpened could not be converted:
// "missing .shx index".
[[nodiscard]] std::string ShapeOpenReason(const ExportReport& report);
// Why one layer of many could not be converted.
[[nodiscard]] std::string LayerFailure(const ExportReport& report);

// The warnings of a run over one shapefile that its report states only as counts, after the
// report's own; reprojected when positions were moved to WGS84, wkt the .prj beside it.
[[nodiscard]] std::vector<std::string> RunWarnings(const ExportReport& report, bool reprojected,
                                                   const std::optional<std::string>& wkt);

// A viewer whose limits a plain document passes, and the --for that mends it.
[[nodiscard]] std::string ViewerWarningText(const ViewerWarning& warning);

// "2 placemarks written, 0 records skipped, 0 names left out, 0 bytes replaced; code page
// UTF-8 (.cpg)".
[[nodiscard]] std::string SummaryLine(const ExportReport& report);

// Where a document split past a viewer's limits went instead of the output named: "split into
// 3 parts, from out-1.kml to out-3.kml; listed in out-parts.txt". None when it was not split.
[[nodiscard]] std::optional<std::string> PartsLine(const ExportReport& report);

}  // namespace exporter
