#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// True when the path names a folder (links followed).
[[nodiscard]] bool IsDirectory(std::string_view path);

// A folder that could not be read while listing, and why.
struct UnreadableFolder {
    std::string path;
    std::string reason;
};

// The regular files at any depth below a folder, as paths relative to it with '/' between
// names, in no particular order. Links to files are followed; links to folders are not, so a
// link back up the tree cannot loop. Folders that cannot be read are named with the reason.
struct FolderFiles {
    std::vector<std::string> files;
    std::vector<UnreadableFolder> unreadable;
};
[[nodiscard]] FolderFiles ListFilesBelow(const std::string& folder);

[[nodiscard]] PathParts SplitPath(std::string_view path);

// The path with its extension (if any) replaced by newExtension, which includes its dot.
[[nodiscard]] std::string ReplaceExtension(std::string_view path, std::string_view newExtension);

// The file name part of a path (everything after the last '/').
[[nodiscard]] std::string FileName(std::string_view path);

}  // namespace platform
