#pragma once

#include <string>
#include <string_view>

#include "platform/output_file.h"

namespace exporter {

// True when the path ends in ".kmz", in any case.
[[nodiscard]] bool IsKmzPath(std::string_view path);

// Packs the finished KML document at kmlPath into a zip archive, as the entry "doc.kml"
// (deflate), and writes the archive through output (not committed here). False when libzip
// or a write fails; error then holds an errno value.
[[nodiscard]] bool WriteKmz(const std::string& kmlPath, platform::COutputFile& output, int& error);

}  // namespace exporter
