#include "platform/file_system.h"

#include <sys/stat.h>

namespace platform {

bool Exists(std::string_view path) {
    if (path.empty()) return false;
    struct stat st {};
    return ::stat(std::string(path).c_str(), &st) == 0;
}

bool IsRegularFile(std::string_view path) {
    if (path.empty()) return false;
    struct stat st {};
    return ::stat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

PathParts SplitPath(std::string_view path) {
    PathParts parts;
    // In UTF-8 (and every other code page a Linux path can carry) a '/' byte is always a
    // separator, so a byte scan is enough.
    const auto slash = path.find_last_of('/');
    const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    parts.directory = std::string(path.substr(0, nameStart));
    const std::string_view name = path.substr(nameStart);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) {
        parts.baseName = std::string(name);
    } else {
        parts.baseName = std::string(name.substr(0, dot));
        parts.extension = std::string(name.substr(dot));
    }
    return parts;
}

std::string ReplaceExtension(std::string_view path, std::string_view newExtension) {
    const PathParts parts = SplitPath(path);
    std::string result = parts.drive + parts.directory + parts.baseName;
    result += newExtension;
    return result;
}

std::string FileName(std::string_view path) {
    const auto slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace platform
