#include "platform/file_system.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <utility>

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

bool IsDirectory(std::string_view path) {
    if (path.empty()) return false;
    struct stat st {};
    return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FolderFiles ListFilesBelow(const std::string& folder) {
    namespace fs = std::filesystem;
    FolderFiles listing;
    // Relative paths of the folders still to read; "" is the folder itself.
    std::vector<std::string> pending = {""};
    const std::string base = folder.ends_with('/') ? folder : folder + "/";
    while (!pending.empty()) {
        const std::string relative = std::move(pending.back());
        pending.pop_back();
        const std::string path = relative.empty() ? folder : base + relative;
        std::error_code error;
        fs::directory_iterator entry(path, error);
        for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
            const std::string name = entry->path().filename().string();
            const std::string child = relative.empty() ? name : relative + "/" + name;
            std::error_code typeError;
            if (entry->is_symlink(typeError)) {
                if (fs::is_regular_file(entry->path(), typeError)) listing.files.push_back(child);
            } else if (entry->is_directory(typeError)) {
                pending.push_back(child);
            } else if (entry->is_regular_file(typeError)) {
                listing.files.push_back(child);
            }
        }
        if (error) listing.unreadable.push_back({path, error.message()});
    }
    return listing;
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
