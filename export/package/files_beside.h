#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "export/run_request.h"

namespace exporter {

// A path as a relative URL: every byte outside the unreserved set percent-encoded.
[[nodiscard]] std::string UrlPath(std::string_view path);

// The folder beside a .kml document that holds its images: "map.kml" keeps them in
// "map_files".
[[nodiscard]] std::string FilesFolderName(const std::string& kmlPath);

// Whether a .kml document gets the images it refers to beside it: a device or a pipe gets the
// document alone.
[[nodiscard]] bool WritesBeside(const ExportRequest& request, bool kmz);

// Every path the run writes: the document, and the images beside a .kml.
[[nodiscard]] std::vector<std::string> OutputPaths(const ExportRequest& request, bool kmz);

// Writes an image into the folder beside the document; false with errno in error.
[[nodiscard]] bool WriteBeside(const std::string& kmlPath, const std::string& name,
                               const std::string& bytes, int& error);

}  // namespace exporter
