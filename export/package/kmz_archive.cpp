#include "export/package/kmz_archive.h"

#include <strings.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <zip.h>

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

// One entry as libzip reads it: a length of -1 reads the file to its end.
struct Piece {
    std::string_view name;
    zip_uint64_t start = 0;
    zip_int64_t length = -1;
};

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
bool BuildArchive(const std::string& path, std::span<const Piece> pieces, std::int64_t entryTime,
                  zip_source_t* buffer, int& error, std::span<const KmzFile> extra) {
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
    for (const Piece& piece : pieces) {
        // libzip opens the file only when it reads the piece, at zip_close.
        zip_source_t* document = zip_source_file(archive, path.c_str(), piece.start, piece.length);
        zip_int64_t index = -1;
        if (document != nullptr) {
            index =
                zip_file_add(archive, std::string(piece.name).c_str(), document, ZIP_FL_ENC_UTF_8);
            if (index < 0) zip_source_free(document);
        }
        if (index < 0 ||
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                     0) != 0 ||
            !FixEntry(archive, index, localTime)) {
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

bool PackPieces(const std::string& path, std::span<const Piece> pieces, std::int64_t entryTime,
                platform::COutputFile& output, int& error, std::span<const KmzFile> extra) {
    error = 0;
    zip_error_t zipError;
    zip_error_init(&zipError);
    SourcePtr buffer(zip_source_buffer_create(nullptr, 0, 0, &zipError));
    if (!buffer) {
        error = ErrnoOf(&zipError);
        zip_error_fini(&zipError);
        return false;
    }
    zip_error_fini(&zipError);
    if (!BuildArchive(path, pieces, entryTime, buffer.get(), error, extra)) return false;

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

}  // namespace

bool IsKmzPath(std::string_view path) {
    return path.size() >= 4 && strncasecmp(path.data() + path.size() - 4, ".kmz", 4) == 0;
}

bool WriteKmz(const std::string& kmlPath, std::int64_t entryTime, platform::COutputFile& output,
              int& error, std::span<const KmzFile> extra) {
    const Piece whole{"doc.kml", 0, -1};
    return PackPieces(kmlPath, {&whole, 1}, entryTime, output, error, extra);
}

bool WriteKmzEntries(const std::string& path, std::span<const KmzEntry> entries,
                     std::int64_t entryTime, platform::COutputFile& output, int& error,
                     std::span<const KmzFile> extra) {
    std::vector<Piece> pieces;
    pieces.reserve(entries.size());
    for (const KmzEntry& entry : entries) {
        pieces.push_back({entry.name, entry.offset, static_cast<zip_int64_t>(entry.length)});
    }
    return PackPieces(path, pieces, entryTime, output, error, extra);
}

}  // namespace exporter
