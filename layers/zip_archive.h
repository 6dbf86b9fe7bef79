#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/free_with.h"

struct zip;  // libzip's archive handle, zip_t

namespace layers {

// One member of an archive as its central directory states it.
struct ZipMember {
    std::uint64_t index = 0;
    std::string name;  // as stored, '/' between folders; legacy (CP437) names decoded to UTF-8
    std::uint64_t size = 0;            // stated, once expanded
    std::uint64_t compressedSize = 0;  // stated, as stored in the archive
    bool encrypted = false;
    bool knownMethod = true;  // compressed by a method libzip can expand
};

// A member's bytes, or why they could not be read.
struct ZipRead {
    std::optional<std::string> bytes;
    std::string error;
};

// A .zip open read-only through libzip. Members are listed from its central directory and read
// whole into memory; nothing is ever extracted. One libzip handle serves one reader at a time,
// so reads take the archive's lock.
class CZipArchive final {
public:
    struct Opened;
    // None, with libzip's reason, when the file is no archive libzip can read.
    [[nodiscard]] static Opened Open(const std::string& path);

    ~CZipArchive();
    CZipArchive(const CZipArchive&) = delete;
    CZipArchive& operator=(const CZipArchive&) = delete;

    [[nodiscard]] const std::string& GetPath() const { return m_path; }
    // The archive file's own size in bytes.
    [[nodiscard]] std::uint64_t GetFileSize() const { return m_fileSize; }
    [[nodiscard]] std::uint64_t GetMemberCount() const { return m_members; }
    // None when libzip cannot state the member.
    [[nodiscard]] std::optional<ZipMember> GetMember(std::uint64_t index) const;
    // Exactly the member's stated size, never more: a member that expands to more or fewer
    // bytes than its header states, or fails its checksum, is not read.
    [[nodiscard]] ZipRead Read(const ZipMember& member) const;

    // Made only by Open; the key keeps the constructor its own.
    class Key {
        friend class CZipArchive;
        Key() = default;
    };
    CZipArchive(Key, std::string path, std::uint64_t fileSize, zip* archive);

private:
    // zip_discard, behind a name of ours so that <zip.h> stays in the .cpp.
    static void Discard(zip* archive);

    std::string m_path;
    std::uint64_t m_fileSize;
    std::uint64_t m_members = 0;
    mutable std::mutex m_mutex;  // libzip reads move the handle's state
    std::unique_ptr<zip, platform::FreeWith<Discard>> m_archive;
};

struct CZipArchive::Opened {
    std::shared_ptr<const CZipArchive> archive;  // none when it could not be opened
    std::string error;
};

}  // namespace layers
