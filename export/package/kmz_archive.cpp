#include "export/package/kmz_archive.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <zip.h>

#include "export/package/parallel_deflate.h"
#include "platform/file_system.h"
#include "platform/free_with.h"

namespace exporter {

namespace {

constexpr std::size_t kCopyChunk = 1 << 20;

// An errno value for a libzip error: its own when the system failed, else EIO.
int ErrnoOf(const zip_error_t* error) {
    if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0) {
        return zip_error_code_system(error);
    }
    return EIO;
}

using SourcePtr = std::unique_ptr<zip_source_t, platform::FreeWith<zip_source_free>>;
using ArchivePtr = std::unique_ptr<zip_t, platform::FreeWith<zip_discard>>;

// One entry: a stretch of the scratch file.
struct Piece {
    std::string_view name;
    FileStretch stretch;
};

// An entry deflated already, as libzip reads it.
struct DeflatedEntry {
    DeflatedEntry() { zip_error_init(&error); }
    ~DeflatedEntry() { zip_error_fini(&error); }
    DeflatedEntry(const DeflatedEntry&) = delete;
    DeflatedEntry& operator=(const DeflatedEntry&) = delete;

    DeflatedStretch deflated;
    std::size_t next = 0;  // the piece read next
    std::size_t read = 0;  // bytes of it read
    zip_error_t error{};
};

// Hands libzip an entry deflated already. Its stat names the method, both sizes and the CRC,
// so zip_close copies the bytes as they are instead of deflating them again on one core.
// Each piece is released once read: the archive holds its own copy.
zip_int64_t ReadDeflated(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto& entry = *static_cast<DeflatedEntry*>(state);
    switch (command) {
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE: return 0;
        case ZIP_SOURCE_STAT: {
            if (length < sizeof(zip_stat_t)) return -1;
            auto* const stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->size = entry.deflated.size;
            stat->comp_size = entry.deflated.compressedSize;
            stat->comp_method = ZIP_CM_DEFLATE;
            stat->crc = entry.deflated.crc;
            stat->encryption_method = ZIP_EM_NONE;
            stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                          ZIP_STAT_ENCRYPTION_METHOD;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_READ: {
            auto* into = static_cast<char*>(data);
            zip_uint64_t copied = 0;
            while (copied < length && entry.next < entry.deflated.pieces.size()) {
                std::string& piece = entry.deflated.pieces[entry.next];
                const auto n = std::min<zip_uint64_t>(length - copied, piece.size() - entry.read);
                std::copy_n(piece.data() + entry.read, n, into + copied);
                copied += n;
                entry.read += n;
                if (entry.read == piece.size()) {
                    std::string().swap(piece);
                    ++entry.next;
                    entry.read = 0;
                }
            }
            return static_cast<zip_int64_t>(copied);
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&entry.error, data, length);
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default: zip_error_set(&entry.error, ZIP_ER_INVAL, 0); return -1;
    }
}

// Every entry a regular file readable by all, dated alike: libzip would otherwise take the
// time of packing (or of the scratch file) and the scratch file's mode, and two runs over the
// same input would differ in those bytes alone.
bool FixEntry(zip_t* archive, zip_int64_t index, std::time_t localTime) {
    constexpr zip_uint32_t kRegularFile = 0100644;
    const auto at = static_cast<zip_uint64_t>(index);
    return zip_file_set_mtime(archive, at, localTime, 0) == 0 &&
           zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, kRegularFile << 16) ==
               0;
}

// Builds the archive in a memory buffer; the compressed document is a small fraction of the
// KML, which itself stays on disk.
bool BuildArchive(std::span<const Piece> pieces, std::span<DeflatedEntry> deflated,
                  std::int64_t entryTime, zip_source_t* buffer, int& error,
                  std::span<const KmzFile> extra) {
    // zip keeps a wall-clock time without a zone, and libzip writes the local reading.
    const auto localTime = static_cast<std::time_t>(platform::UtcReadingAsLocal(entryTime));
    zip_error_t zipError;
    zip_error_init(&zipError);
    // Discarded on every way out but a successful close.
    ArchivePtr owned(zip_open_from_source(buffer, ZIP_TRUNCATE, &zipError));
    zip_t* const archive = owned.get();
    if (archive == nullptr) {
        error = ErrnoOf(&zipError);
        zip_error_fini(&zipError);
        return false;
    }
    zip_error_fini(&zipError);
    // The archive now holds a reference it drops when closed; keep ours to read the result.
    zip_source_keep(buffer);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        zip_source_t* document = zip_source_function(archive, ReadDeflated, &deflated[i]);
        zip_int64_t index = -1;
        if (document != nullptr) {
            index = zip_file_add(archive, std::string(pieces[i].name).c_str(), document,
                                 ZIP_FL_ENC_UTF_8);
            if (index < 0) zip_source_free(document);
        }
        if (index < 0 || !FixEntry(archive, index, localTime)) {
            error = ErrnoOf(zip_get_error(archive));
            return false;
        }
    }
    // Clients read doc.kml as the first entry; the files it refers to follow. The bytes stay
    // alive until zip_close has read them.
    for (const KmzFile& entry : extra) {
        zip_source_t* source =
            zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
        const zip_int64_t index =
            source != nullptr ? zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8)
                              : -1;
        if (index < 0 || !FixEntry(archive, index, localTime)) {
            if (source != nullptr && index < 0) zip_source_free(source);
            error = ErrnoOf(zip_get_error(archive));
            return false;
        }
    }
    if (zip_close(archive) != 0) {
        error = ErrnoOf(zip_get_error(archive));
        return false;
    }
    // A closed archive is freed already.
    (void)owned.release();
    return true;
}

bool PackDeflated(std::span<const Piece> pieces, std::vector<DeflatedStretch>& done,
                  std::int64_t entryTime, platform::COutputFile& output, int& error,
                  std::span<const KmzFile> extra) {
    std::vector<DeflatedEntry> deflated(done.size());
    for (std::size_t i = 0; i < done.size(); ++i) deflated[i].deflated = std::move(done[i]);
    zip_error_t zipError;
    zip_error_init(&zipError);
    SourcePtr buffer(zip_source_buffer_create(nullptr, 0, 0, &zipError));
    if (!buffer) {
        error = ErrnoOf(&zipError);
        zip_error_fini(&zipError);
        return false;
    }
    zip_error_fini(&zipError);
    if (!BuildArchive(pieces, deflated, entryTime, buffer.get(), error, extra)) return false;

    if (zip_source_open(buffer.get()) != 0) {
        error = ErrnoOf(zip_source_error(buffer.get()));
        return false;
    }
    std::vector<char> chunk(kCopyChunk);
    bool written = true;
    while (true) {
        const zip_int64_t n = zip_source_read(buffer.get(), chunk.data(), chunk.size());
        if (n < 0) {
            error = ErrnoOf(zip_source_error(buffer.get()));
            written = false;
            break;
        }
        if (n == 0) break;
        if (!output.Write(std::string_view(chunk.data(), static_cast<std::size_t>(n)))) {
            error = output.GetError();
            written = false;
            break;
        }
    }
    zip_source_close(buffer.get());
    return written;
}

bool PackPieces(const std::string& path, std::span<const Piece> pieces, std::int64_t entryTime,
                platform::COutputFile& output, int& error, std::span<const KmzFile> extra,
                unsigned threads) {
    error = 0;
    std::vector<FileStretch> stretches;
    stretches.reserve(pieces.size());
    for (const Piece& piece : pieces) stretches.push_back(piece.stretch);
    std::vector<DeflatedStretch> done;
    if (!DeflateStretches(path, stretches, threads, done, error)) return false;
    return PackDeflated(pieces, done, entryTime, output, error, extra);
}

}  // namespace

bool IsKmzPath(std::string_view path) {
    return path.size() >= 4 && strncasecmp(path.data() + path.size() - 4, ".kmz", 4) == 0;
}

bool WriteKmz(const std::string& kmlPath, std::int64_t entryTime, platform::COutputFile& output,
              int& error, std::span<const KmzFile> extra, unsigned threads) {
    struct stat status {};
    if (stat(kmlPath.c_str(), &status) != 0) {
        error = errno;
        return false;
    }
    const Piece whole{"doc.kml", {0, static_cast<std::uint64_t>(status.st_size)}};
    return PackPieces(kmlPath, {&whole, 1}, entryTime, output, error, extra, threads);
}

bool WriteKmzEntries(const std::string& path, std::span<const KmzEntry> entries,
                     std::int64_t entryTime, platform::COutputFile& output, int& error,
                     std::span<const KmzFile> extra, unsigned threads) {
    std::vector<Piece> pieces;
    pieces.reserve(entries.size());
    for (const KmzEntry& entry : entries) {
        pieces.push_back({entry.name, {entry.offset, entry.length}});
    }
    return PackPieces(path, pieces, entryTime, output, error, extra, threads);
}

bool WriteKmzDeflated(DeflatedStretch document, std::int64_t entryTime,
                      platform::COutputFile& output, int& error, std::span<const KmzFile> extra) {
    error = 0;
    const Piece whole{"doc.kml", {0, document.size}};
    std::vector<DeflatedStretch> done;
    done.push_back(std::move(document));
    return PackDeflated({&whole, 1}, done, entryTime, output, error, extra);
}

bool WriteKmzEntriesDeflated(std::span<const KmzEntry> entries,
                             std::vector<DeflatedStretch> deflated, std::int64_t entryTime,
                             platform::COutputFile& output, int& error,
                             std::span<const KmzFile> extra) {
    error = 0;
    if (deflated.size() != entries.size()) {
        error = EINVAL;
        return false;
    }
    std::vector<Piece> pieces;
    pieces.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        pieces.push_back({entries[i].name, {entries[i].offset, deflated[i].size}});
    }
    return PackDeflated(pieces, deflated, entryTime, output, error, extra);
}

}  // namespace exporter
