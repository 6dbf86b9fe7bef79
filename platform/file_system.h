#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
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

// What makes a file itself, whatever path names it: hard links and other spellings of one
// file compare equal.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file at path, links followed; none when nothing is there.
[[nodiscard]] std::optional<FileIdentity> IdentityOf(std::string_view path);
// The identity of whatever standard output is open on (a file it was redirected to, a pipe).
[[nodiscard]] std::optional<FileIdentity> StandardOutputIdentity();

// The newest modification time, in seconds since 1970, of the paths that exist (links
// followed); none when none does.
[[nodiscard]] std::optional<std::int64_t> NewestModificationTime(
    std::span<const std::string> paths);

// The moment whose local wall-clock reading equals the UTC reading of utcSeconds, for formats
// that keep a wall-clock time without its zone (zip entries): a date stored from it reads the
// same whatever the machine's time zone.
[[nodiscard]] std::int64_t UtcReadingAsLocal(std::int64_t utcSeconds);

// Where a write through a path lands, or why it cannot be told.
struct LinkTarget {
    std::optional<std::string> path;  // none when the links cannot be followed
    int error = 0;                    // errno when there is no path
};

// The path a write through path lands on: every symbolic link at the end of it followed, to a
// target that need not exist yet (a dangling link). No path when the links go round in a loop
// or one cannot be read.
[[nodiscard]] LinkTarget FollowLinks(std::string_view path);

}  // namespace platform
