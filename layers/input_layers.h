#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "layers/shapefile_source.h"
#include "layers/zip_archive.h"

// What one input of a conversion holds: a shapefile, a folder of them or a .zip of them. The
// listing names every shapefile found and every file or member left alone; opening one gives
// the source its layers read (CShapeFileLayer, CDbfTableLayer), by the same rules whatever the
// input.
namespace layers {

enum class InputKind {
    Shapefile,  // a file given as it is, read as a .shp whatever its name says
    Folder,     // every shapefile below it, at any depth
    Archive,    // every shapefile in a .zip, at any depth
};

// Why an input lists nothing at all.
enum class InputError {
    None,
    NotFound,      // nothing at the path
    NotAnArchive,  // a .zip that libzip cannot open: no zip, damaged or unreadable
};

// Something in an input that is not read, and why. A file refused while a shapefile needs it
// is said by that layer's refusal instead.
enum class InputNoteKind {
    UnreadableFolder,  // a folder below the input could not be listed
    TooManyMembers,    // members past the bound are not looked at
    Unstated,          // libzip cannot state the member
    UnsafeName,        // an absolute name, or one that leads out through ".."
    NestedArchive,     // a .zip inside the .zip: never opened
    Duplicate,         // a file of a shapefile that already has that part, in another case
};

struct InputNote {
    InputNoteKind kind = InputNoteKind::Unstated;
    std::string name;  // the folder or member, as stored
    std::string text;  // the whole warning, naming the input
};

// What keeps reading an archive safe. Deflate expands at most about 1,032-fold, and a table
// that holds one value in every row (a zero Id, say) gets close to that, so the ratio bound sits
// just above it: what passes it is a header that understates or a method built for bombs.
struct ArchiveLimits {
    std::uint64_t maxMembers = 100'000;
    std::uint64_t maxRatio = 1'100;
    // A member expanding to no more than this is never refused for its ratio; it cannot hurt.
    std::uint64_t ratioFloor = std::uint64_t{1} << 20;
};

// One shapefile an input holds.
struct InputLayer {
    InputKind kind = InputKind::Shapefile;
    std::string input;  // the input it was found in, as given
    // The .shp's path inside the folder or archive, '/' between names; for a shapefile given
    // as it is, the input itself.
    std::string path;
    std::string name;  // the .shp's file name without its extension
    // Why it cannot be read, when a file it needs was refused; empty otherwise.
    std::string refusal;
    // Where its files are: paths on disk (empty: absent), or members of an archive.
    std::array<std::string, kShapefileParts> files;
    std::shared_ptr<const CZipArchive> archive;
    std::array<std::optional<ZipMember>, kShapefileParts> members;
};

struct InputListing {
    InputKind kind = InputKind::Shapefile;
    InputError error = InputError::None;
    std::string errorText;           // libzip's reason, for NotAnArchive
    std::vector<InputLayer> layers;  // in path order (name by name, bytewise)
    std::vector<InputNote> notes;
};

// Lists the shapefiles of an input: a folder's files at any depth and an archive's members are
// grouped into shapefiles by folder and name, each file's extension in any case; a group
// without a .shp is no layer. macOS resource forks ("__MACOSX/", "._NAME") are passed over.
// An archive is read from its central directory alone, within limits; nothing is extracted.
[[nodiscard]] InputListing ListInput(const std::string& input, const ArchiveLimits& limits = {});

// A listed layer's files, ready for its layers: on disk, or its archive members read into
// memory, each exactly as large as its header states and with its checksum met.
struct OpenedSource {
    std::shared_ptr<const CShapefileSource> source;  // none when it cannot be read
    std::string error;                               // why not
};
[[nodiscard]] OpenedSource OpenSource(const InputLayer& layer);

}  // namespace layers
