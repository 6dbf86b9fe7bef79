#pragma once

#include <string>
#include <string_view>

namespace platform {

// A path cut the way the dialog and the export run expect: the directory keeps its trailing
// separator, the extension keeps its dot. Linux paths have no drive, so it stays empty.
struct PathParts {
    std::string drive;
    std::string directory;
    std::string baseName;
    std::string extension;
};

// True when anything (file, folder, device) exists at the path. An empty path never exists.
[[nodiscard]] bool Exists(std::string_view path);

// True when the path names a regular file (links followed).
[[nodiscard]] bool IsRegularFile(std::string_view path);

[[nodiscard]] PathParts SplitPath(std::string_view path);

// The path with its extension (if any) replaced by newExtension, which includes its dot.
[[nodiscard]] std::string ReplaceExtension(std::string_view path, std::string_view newExtension);

// The file name part of a path (everything after the last '/').
[[nodiscard]] std::string FileName(std::string_view path);

}  // namespace platform
