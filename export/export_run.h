#pragma once

#include <string_view>

#include "export/run_request.h"
#include "platform/notice.h"

namespace exporter {

inline constexpr std::string_view kMsgShpNotFound = "Shp File is not found.";
inline constexpr std::string_view kMsgShpNotOpened = "Shp File cannot be opened.";
inline constexpr std::string_view kMsgKmlNotAccessed = "Kml file is not accessed.";
inline constexpr std::string_view kMsgKmlNotWritten = "Kml file is not written.";
inline constexpr std::string_view kMsgKmlIsInput = "Kml file would replace an input file.";
inline constexpr std::string_view kMsgCompleted = "Completed";

// Converts one shapefile to a KML document of placemarks (pins, shapes or both) and says how the
// run ended; notices of the shapefile's loading (WM_LAYER_PROGRESS), then of the writing
// (WM_WRITE_PROGRESS), go to target, if any. The document appears whole or not
// at all. The report is the run's only account of failure: the dialog words it with
// MessageFor, the command line with its own lines.
[[nodiscard]] ExportReport RunExport(const ExportRequest& request,
                                     platform::INoticeTarget* target = nullptr);

// The dialog's message for a run that ended this way; every run shows exactly this one.
[[nodiscard]] std::string_view MessageFor(ExportOutcome outcome);

}  // namespace exporter
