#include "export/package/files_beside.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "export/package/images.h"
#include "export/plan/style_plan.h"
#include "platform/file_system.h"
#include "platform/output_file.h"

namespace exporter {

namespace {

std::filesystem::path FilesFolder(const std::string& kmlPath) {
    return std::filesystem::path(kmlPath).parent_path() / FilesFolderName(kmlPath);
}

}  // namespace

// A path as a relative URL: every byte outside the unreserved set percent-encoded.
std::string UrlPath(std::string_view path) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    std::string url;
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        if (std::isalnum(b) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            url.push_back(c);
        } else {
            url.push_back('%');
            url.push_back(kHex[b >> 4]);
            url.push_back(kHex[b & 0xf]);
        }
    }
    return url;
}

// The folder beside a .kml document that holds its images: "map.kml" keeps them in
// "map_files".
std::string FilesFolderName(const std::string& kmlPath) {
    std::string name = platform::FileName(kmlPath);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name + "_files";
}

// Whether a .kml document gets the images it refers to beside it: a device or a pipe gets the
// document alone.
bool WritesBeside(const ExportRequest& request, bool kmz) {
    return !kmz && request.kmlPath != "-" &&
           (platform::IsRegularFile(request.kmlPath) || !platform::Exists(request.kmlPath));
}

// Every path the run writes: the document, and the images beside a .kml.
std::vector<std::string> OutputPaths(const ExportRequest& request, bool kmz) {
    std::vector<std::string> paths{request.kmlPath};
    const std::string icon = IconFileName(IconFor(request.styling, WritesBeside(request, kmz)));
    if (!icon.empty() && WritesBeside(request, kmz)) {
        paths.push_back((FilesFolder(request.kmlPath) / icon).string());
    }
    return paths;
}

// Writes an image into the folder beside the document; false with errno in error.
bool WriteBeside(const std::string& kmlPath, const std::string& name, const std::string& bytes,
                 int& error) {
    const std::filesystem::path folder = FilesFolder(kmlPath);
    std::error_code ec;
    std::filesystem::create_directory(folder, ec);
    if (ec) {
        error = ec.value();
        return false;
    }
    platform::COutputFile file;
    if (!file.Open((folder / name).string()) || !file.Write(bytes) || !file.Commit()) {
        error = file.GetError();
        return false;
    }
    return true;
}

}  // namespace exporter
