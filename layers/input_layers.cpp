#include "layers/input_layers.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <string_view>
#include <utility>

#include "platform/file_system.h"

namespace layers {

namespace {

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// A file found in a folder or an archive, by its path inside it.
struct Found {
    std::string path;  // '/' between names
    std::string file;  // on disk: the whole path
    std::optional<ZipMember> member;
    std::string refusal;  // why it may not be read, when it may not
};

// The files of one shapefile, by part: all that were found of each, in the order found.
struct Group {
    std::string directory;  // with its trailing '/', empty at the top
    std::string stem;
    std::array<std::vector<Found>, kShapefileParts> parts;
};

// Paths in the order of their names, one folder level after another: "a/z.shp" comes before
// "a.b/c.shp", as a listing of the tree shows them.
bool PathBefore(std::string_view a, std::string_view b) {
    while (true) {
        const std::size_t aSlash = a.find('/');
        const std::size_t bSlash = b.find('/');
        const std::string_view aName = a.substr(0, aSlash);
        const std::string_view bName = b.substr(0, bSlash);
        if (aName != bName) return aName < bName;
        if (aSlash == std::string_view::npos || bSlash == std::string_view::npos) {
            return aSlash == std::string_view::npos && bSlash != std::string_view::npos;
        }
        a.remove_prefix(aSlash + 1);
        b.remove_prefix(bSlash + 1);
    }
}

// What macOS adds to archives and copies: resource forks, never shapefiles.
bool IsResourceFork(std::string_view path) {
    if (path.starts_with("__MACOSX/")) return true;
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name.starts_with("._");
}

// Spellings of an extension in the order shapelib tries them: lower case, upper case, then
// any other in the order found.
int SpellingRank(std::string_view path) {
    const std::string extension = platform::SplitPath(path).extension;
    if (extension == Lower(extension)) return 0;
    std::string upper = extension;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return extension == upper ? 1 : 2;
}

class CGrouping final {
public:
    explicit CGrouping(std::string input) : m_input(std::move(input)) {}

    void Add(Found found) {
        const platform::PathParts parts = platform::SplitPath(found.path);
        const std::optional<ShapefilePart> part = PartOfExtension(parts.extension);
        if (!part) return;
        Group& group = m_groups[parts.directory + parts.baseName];
        group.directory = parts.directory;
        group.stem = parts.baseName;
        group.parts[static_cast<std::size_t>(*part)].push_back(std::move(found));
    }

    // The groups with a .shp as layers, in path order; second spellings of a part as notes.
    void Finish(InputKind kind, const std::shared_ptr<const CZipArchive>& archive,
                InputListing& listing) const {
        for (const auto& [key, group] : m_groups) {
            const auto& shapes = group.parts[static_cast<std::size_t>(ShapefilePart::Shp)];
            if (shapes.empty()) continue;
            InputLayer layer;
            layer.kind = kind;
            layer.input = m_input;
            layer.name = group.stem;
            layer.archive = archive;
            for (std::size_t part = 0; part < kShapefileParts; ++part) {
                std::vector<const Found*> spellings;
                for (const Found& found : group.parts[part]) spellings.push_back(&found);
                if (spellings.empty()) continue;
                std::stable_sort(spellings.begin(), spellings.end(),
                                 [](const Found* a, const Found* b) {
                                     return SpellingRank(a->path) < SpellingRank(b->path);
                                 });
                const Found& chosen = *spellings.front();
                for (std::size_t i = 1; i < spellings.size(); ++i) {
                    listing.notes.push_back({InputNoteKind::Duplicate, spellings[i]->path,
                                             Quoted(spellings[i]->path) + " in " + Quoted(m_input) +
                                                 " is a second spelling of " + Quoted(chosen.path) +
                                                 " and is not read"});
                }
                layer.files[part] = chosen.file.empty() ? chosen.path : chosen.file;
                layer.members[part] = chosen.member;
                if (layer.refusal.empty() && !chosen.refusal.empty()) {
                    layer.refusal = chosen.refusal;
                }
                if (part == static_cast<std::size_t>(ShapefilePart::Shp)) layer.path = chosen.path;
            }
            listing.layers.push_back(std::move(layer));
        }
        std::sort(
            listing.layers.begin(), listing.layers.end(),
            [](const InputLayer& a, const InputLayer& b) { return PathBefore(a.path, b.path); });
    }

private:
    std::string m_input;
    std::map<std::string, Group> m_groups;  // by folder and stem, exactly as spelled
};

void ListFolder(const std::string& input, InputListing& listing) {
    const platform::FolderFiles found = platform::ListFilesBelow(input);
    for (const platform::UnreadableFolder& folder : found.unreadable) {
        listing.notes.push_back({InputNoteKind::UnreadableFolder, folder.path,
                                 "cannot read the folder " + Quoted(folder.path) + ": " +
                                     folder.reason + "; its shapefiles are left out"});
    }
    const std::string base = input.ends_with('/') ? input : input + "/";
    CGrouping grouping(input);
    for (const std::string& path : found.files) {
        if (IsResourceFork(path)) continue;
        grouping.Add({path, base + path, std::nullopt, {}});
    }
    grouping.Finish(InputKind::Folder, nullptr, listing);
}

// A member name that would lead out of the folder an archive is unpacked in: absolute (also
// as Windows writes it, with a drive or a backslash), or with a ".." among its names.
bool LeadsOutside(std::string_view name) {
    if (name.starts_with('/')) return true;
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
        return true;
    }
    while (!name.empty()) {
        const std::size_t slash = name.find('/');
        if (name.substr(0, slash) == "..") return true;
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return false;
}

// Why a member of a shapefile may not be read, by what its header states; empty when it may.
// total counts the stored bytes of the members accepted before it.
std::string RefusalOf(const ZipMember& member, const std::string& path, const CZipArchive& archive,
                      const ArchiveLimits& limits, std::uint64_t& total) {
    const std::string name = Quoted(path);
    if (member.encrypted) return name + " is encrypted";
    if (!member.knownMethod) return name + " is compressed by a method libzip cannot expand";
    // Members of one archive never share bytes; together they cannot state more than the file
    // holds. More means members overlap, the way some zip bombs multiply one stream.
    // A refused member's claim is not counted, so one lie refuses no member after it.
    if (member.compressedSize > archive.GetFileSize() - std::min(total, archive.GetFileSize())) {
        return name + " states " + std::to_string(member.compressedSize) +
               " stored bytes, more than the archive holds beside the members before it "
               "(overlapping members or a damaged archive)";
    }
    const std::uint64_t stored = std::max<std::uint64_t>(member.compressedSize, 1);
    const bool beyondRatio =
        limits.maxRatio > 0 &&
        stored <= std::numeric_limits<std::uint64_t>::max() / limits.maxRatio &&
        member.size > limits.maxRatio * stored;
    if (member.size > limits.ratioFloor && beyondRatio) {
        return name + " would expand " + std::to_string(member.size / stored) +
               "-fold, beyond the bound of " + std::to_string(limits.maxRatio) +
               "-fold that keeps zip bombs out";
    }
    total += member.compressedSize;
    return {};
}

void ListArchive(const std::string& input, const ArchiveLimits& limits, InputListing& listing) {
    const CZipArchive::Opened opened = CZipArchive::Open(input);
    if (!opened.archive) {
        listing.error = InputError::NotAnArchive;
        listing.errorText = opened.error;
        return;
    }
    const CZipArchive& archive = *opened.archive;
    std::uint64_t count = archive.GetMemberCount();
    if (count > limits.maxMembers) {
        listing.notes.push_back({InputNoteKind::TooManyMembers,
                                 {},
                                 Quoted(input) + " holds " + std::to_string(count) +
                                     " members; only the first " +
                                     std::to_string(limits.maxMembers) + " are read"});
        count = limits.maxMembers;
    }
    CGrouping grouping(input);
    std::uint64_t stored = 0;
    for (std::uint64_t index = 0; index < count; ++index) {
        std::optional<ZipMember> member = archive.GetMember(index);
        if (!member) {
            listing.notes.push_back({InputNoteKind::Unstated,
                                     {},
                                     "member " + std::to_string(index) + " of " + Quoted(input) +
                                         " cannot be read from the archive's directory"});
            continue;
        }
        // Some Windows tools separate names with backslashes.
        std::string path = member->name;
        std::replace(path.begin(), path.end(), '\\', '/');
        if (path.ends_with('/')) continue;  // a folder
        if (LeadsOutside(path)) {
            listing.notes.push_back({InputNoteKind::UnsafeName, member->name,
                                     Quoted(member->name) + " in " + Quoted(input) +
                                         " leads outside the archive (an absolute name or '..')"
                                         " and is not read"});
            continue;
        }
        if (IsResourceFork(path)) continue;
        const std::string extension = Lower(platform::SplitPath(path).extension);
        if (extension == ".zip") {
            listing.notes.push_back({InputNoteKind::NestedArchive, member->name,
                                     Quoted(path) + " in " + Quoted(input) +
                                         " is a .zip inside a .zip and is not opened; unpack it "
                                         "and give it as an input of its own"});
            continue;
        }
        if (!PartOfExtension(extension)) continue;
        std::string refusal = RefusalOf(*member, path, archive, limits, stored);
        grouping.Add({std::move(path), {}, std::move(member), std::move(refusal)});
    }
    grouping.Finish(InputKind::Archive, opened.archive, listing);
}

}  // namespace

InputListing ListInput(const std::string& input, const ArchiveLimits& limits) {
    InputListing listing;
    if (!platform::Exists(input)) {
        listing.error = InputError::NotFound;
        return listing;
    }
    if (platform::IsDirectory(input)) {
        listing.kind = InputKind::Folder;
        ListFolder(input, listing);
        return listing;
    }
    if (Lower(platform::SplitPath(input).extension) == ".zip") {
        listing.kind = InputKind::Archive;
        ListArchive(input, limits, listing);
        return listing;
    }
    InputLayer layer;
    layer.input = input;
    layer.path = input;
    layer.name = platform::SplitPath(input).baseName;
    listing.layers.push_back(std::move(layer));
    return listing;
}

OpenedSource OpenSource(const InputLayer& layer) {
    OpenedSource opened;
    if (!layer.refusal.empty()) {
        opened.error = layer.refusal;
        return opened;
    }
    switch (layer.kind) {
        case InputKind::Shapefile: opened.source = CShapefileSource::Beside(layer.path); break;
        case InputKind::Folder:
            opened.source = CShapefileSource::OnDisk(layer.files[0], layer.files);
            break;
        case InputKind::Archive: {
            if (!layer.archive) {
                opened.error = "its archive is not open";
                return opened;
            }
            CShapefileSource::Contents contents;
            for (std::size_t part = 0; part < kShapefileParts; ++part) {
                if (!layer.members[part]) continue;
                ZipRead read = layer.archive->Read(*layer.members[part]);
                if (!read.bytes) {
                    opened.error = Quoted(layer.files[part]) + " cannot be read: " + read.error;
                    return opened;
                }
                contents[part] = std::move(read.bytes);
            }
            opened.source =
                CShapefileSource::InMemory(layer.input + "/" + layer.path, std::move(contents));
            break;
        }
    }
    return opened;
}

}  // namespace layers
