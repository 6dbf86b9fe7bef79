#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

// One entry of an archive as libzip reads it back.
struct ZipEntry {
    std::string name;
    int method = -1;  // ZIP_CM_STORE, ZIP_CM_DEFLATE, ...
    std::string content;
    bool whole = false;  // the content read back at the size the archive states
};

// Every entry of a zip archive in archive order, opened with libzip's consistency checks.
struct ZipContents {
    bool opened = false;
    int error = 0;  // libzip's error code when the archive does not open
    std::vector<ZipEntry> entries;

    // The contents by entry name.
    [[nodiscard]] std::map<std::string, std::string> ByName() const;
};

[[nodiscard]] ZipContents ReadZip(const std::string& path);

}  // namespace testsupport
