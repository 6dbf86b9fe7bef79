#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/output_file.h"

namespace exporter {

// True when the path ends in ".kmz", in any case.
[[nodiscard]] bool IsKmzPath(std::string_view path);

// A file packed beside the document, such as an image it refers to by a relative path.
struct KmzEntry {
    std::string name;  // the path inside the archive
    std::string bytes;
};

// Packs the finished KML document at kmlPath into a zip archive, as the entry "doc.kml"
// (deflate), followed by the extra entries, and writes the archive through output (not
// committed here). False when libzip or a write fails; error then holds an errno value.
[[nodiscard]] bool WriteKmz(const std::string& kmlPath, platform::COutputFile& output, int& error,
                            std::span<const KmzEntry> extra = {});

}  // namespace exporter
