#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Archives for tests, made with libzip as other tools make them, and edited afterwards into the
// lying and overlapping archives no writer makes on purpose.
namespace testsupport {

// One member to write (the reader's ZipEntry is what comes back).
struct ZipMember {
    std::string name;  // as stored: '/' between folders, or anything a hostile archive holds
    std::string bytes;
    bool stored = false;  // kept as it is instead of deflated
};

// Writes the entries in order into a new archive at path.
void WriteZip(const std::string& path, const std::vector<ZipMember>& entries);

// Every file written into folder, as entries named under prefix: "roads.shp" in the folder
// becomes prefix + "roads.shp".
[[nodiscard]] std::vector<ZipMember> EntriesOf(const std::string& folder,
                                               const std::string& prefix);

// Rewrites what an archive states of one member, in its local header and in the central
// directory alike: its expanded size, its stored size, its checksum.
struct ZipMemberEdit {
    std::optional<std::uint32_t> size = std::nullopt;
    std::optional<std::uint32_t> compressedSize = std::nullopt;
    std::optional<std::uint32_t> crc = std::nullopt;
};
void EditZipMember(const std::string& path, const std::string& name, const ZipMemberEdit& edit);

}  // namespace testsupport
