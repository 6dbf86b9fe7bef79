#include "layers/shapelib_handles.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "layers/shapefile_source.h"
#include "layers/shapelib_access.h"
#include "platform/file_system.h"

namespace layers {

namespace {

// A read-only file with a buffer of its own. shapelib seeks before every record it reads; a
// seek through stdio costs a system call even when the target is already buffered, while a
// seek here only moves a position, and the file is touched when the buffer runs out. Reads
// behave like fread: short at the end of the file, empty past it. Built from bytes instead of
// a file, it serves those bytes the same way (an index rebuilt in memory, an archive member):
// its own copy, or bytes that outlive it.
class CBufferedReader final {
public:
    explicit CBufferedReader(std::FILE* file) : m_file(file) {}
    explicit CBufferedReader(std::string bytes)
        : m_file(nullptr), m_owned(std::move(bytes)), m_memory(m_owned) {}
    explicit CBufferedReader(std::string_view bytes) : m_file(nullptr), m_memory(bytes) {}
    ~CBufferedReader() {
        if (m_file != nullptr) std::fclose(m_file);
    }
    CBufferedReader(const CBufferedReader&) = delete;
    CBufferedReader& operator=(const CBufferedReader&) = delete;

    std::size_t Read(char* out, std::size_t bytes) {
        std::size_t done = 0;
        while (done < bytes) {
            if (m_position >= m_bufferStart && m_position < m_bufferStart + m_bufferLength) {
                const auto offset = static_cast<std::size_t>(m_position - m_bufferStart);
                const std::size_t take = std::min(bytes - done, m_bufferLength - offset);
                std::memcpy(out + done, m_buffer.get() + offset, take);
                done += take;
                m_position += take;
                continue;
            }
            const std::size_t rest = bytes - done;
            if (rest >= kBufferSize) {
                // Large reads (the whole .shx index) skip the buffer.
                const std::size_t got = ReadAt(m_position, out + done, rest);
                done += got;
                m_position += got;
                if (got < rest) break;
                continue;
            }
            if (!Fill()) break;
        }
        return done;
    }

    // False for a target before the start of the file or beyond what an offset can hold.
    bool Seek(std::uint64_t offset, int whence) {
        std::uint64_t base = 0;
        if (whence == SEEK_CUR) {
            base = m_position;
        } else if (whence == SEEK_END) {
            const std::optional<std::uint64_t> size = Size();
            if (!size) return false;
            base = *size;
        } else if (whence != SEEK_SET) {
            return false;
        }
        // Offsets arrive as unsigned; relative ones may stand for negative values.
        const auto delta = static_cast<std::int64_t>(offset);
        if (whence == SEEK_SET && offset > kMaxOffset) return false;
        if (whence != SEEK_SET) {
            if (delta < 0 && static_cast<std::uint64_t>(-(delta + 1)) + 1 > base) return false;
            if (delta > 0 && static_cast<std::uint64_t>(delta) > kMaxOffset - base) return false;
        }
        m_position = whence == SEEK_SET ? offset : base + static_cast<std::uint64_t>(delta);
        return true;
    }

    [[nodiscard]] std::uint64_t Tell() const { return m_position; }

    [[nodiscard]] std::optional<std::uint64_t> FileSize() { return Size(); }

private:
    static constexpr std::size_t kBufferSize = 64 * 1024;
    static constexpr std::uint64_t kMaxOffset =
        static_cast<std::uint64_t>(std::numeric_limits<long>::max());

    bool Fill() {
        if (!m_buffer) m_buffer = std::make_unique<char[]>(kBufferSize);
        m_bufferStart = m_position;
        m_bufferLength = ReadAt(m_position, m_buffer.get(), kBufferSize);
        return m_bufferLength > 0;
    }

    std::size_t ReadAt(std::uint64_t position, char* out, std::size_t bytes) {
        if (m_file == nullptr) {
            if (position >= m_memory.size()) return 0;
            const std::size_t take =
                std::min(bytes, m_memory.size() - static_cast<std::size_t>(position));
            std::memcpy(out, m_memory.data() + position, take);
            return take;
        }
        if (position != m_filePosition) {
            if (std::fseek(m_file, static_cast<long>(position), SEEK_SET) != 0) {
                m_filePosition = kUnknown;
                return 0;
            }
            m_filePosition = position;
        }
        const std::size_t got = std::fread(out, 1, bytes, m_file);
        m_filePosition += got;
        if (got < bytes) std::clearerr(m_file);
        return got;
    }

    std::optional<std::uint64_t> Size() {
        if (m_file == nullptr) return m_memory.size();
        if (std::fseek(m_file, 0, SEEK_END) != 0) {
            m_filePosition = kUnknown;
            return std::nullopt;
        }
        const long size = std::ftell(m_file);
        m_filePosition = size < 0 ? kUnknown : static_cast<std::uint64_t>(size);
        if (size < 0) return std::nullopt;
        return static_cast<std::uint64_t>(size);
    }

    static constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

    std::FILE* m_file;          // null when the bytes are in m_memory
    std::string m_owned;        // the reader's own copy of its bytes, if it has one
    std::string_view m_memory;  // the whole content of a reader built from bytes
    std::unique_ptr<char[]> m_buffer;
    std::uint64_t m_bufferStart = 0;
    std::size_t m_bufferLength = 0;
    std::uint64_t m_position = 0;      // where the next read starts
    std::uint64_t m_filePosition = 0;  // where the stream stands, kUnknown after a failed seek
};

// shapelib hands the SAFile back to every hook; it is the reader, which FClose deletes.
CBufferedReader* AsReader(SAFile file) { return reinterpret_cast<CBufferedReader*>(file); }

// What the hooks open while one shapelib open call runs on this thread: the files of a source
// by their part, and bytes standing in for the .shx (an index rebuilt in memory). shapelib's
// hooks carry no context of their own, and shapelib opens every file it needs within that one
// call, so the call sets it for its own length.
struct OpenContext {
    const CShapefileSource* source = nullptr;
    const std::string* indexStandIn = nullptr;
};
thread_local const OpenContext* t_context = nullptr;

// Sets the context for one open call and clears it however the call ends, so no later open is
// served these files.
class CContextScope final {
public:
    explicit CContextScope(const OpenContext& context) { t_context = &context; }
    ~CContextScope() { t_context = nullptr; }
    CContextScope(const CContextScope&) = delete;
    CContextScope& operator=(const CContextScope&) = delete;
};

SAFile AsSaFile(std::unique_ptr<CBufferedReader> reader) {
    return reinterpret_cast<SAFile>(reader.release());
}

std::unique_ptr<CBufferedReader> OpenFile(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return nullptr;
    // The reader buffers; a second buffer in stdio would only copy the bytes twice.
    std::setvbuf(file, nullptr, _IONBF, 0);
    return std::make_unique<CBufferedReader>(file);
}

// A part of a source: its file on disk, or a view of its bytes in memory, which the source
// keeps for as long as the handles reading them are open.
std::unique_ptr<CBufferedReader> OpenPart(const CShapefileSource& source, ShapefilePart part) {
    if (source.IsInMemory()) {
        const std::string* bytes = source.Bytes(part);
        if (bytes == nullptr) return nullptr;
        return std::make_unique<CBufferedReader>(std::string_view(*bytes));
    }
    const std::string& path = source.FilePath(part);
    return path.empty() ? nullptr : OpenFile(path.c_str());
}

SAFile OpenReader(const char* path, const char* access) {
    // Only reading is ever asked for; refuse anything that would write.
    if (access == nullptr || std::strpbrk(access, "wa+") != nullptr) return nullptr;
    if (t_context == nullptr) return AsSaFile(OpenFile(path));
    // shapelib asks for each file by the name it makes from the one it was given and an
    // extension in lower or upper case; the source knows each part's real place.
    const std::optional<ShapefilePart> part = PartOfExtension(platform::SplitPath(path).extension);
    if (!part) return nullptr;
    if (*part == ShapefilePart::Shx && t_context->indexStandIn != nullptr) {
        return AsSaFile(std::make_unique<CBufferedReader>(*t_context->indexStandIn));
    }
    if (t_context->source == nullptr) return AsSaFile(OpenFile(path));
    return AsSaFile(OpenPart(*t_context->source, *part));
}

SAOffset ReadHook(void* out, SAOffset size, SAOffset count, SAFile file) {
    if (size == 0 || count == 0) return 0;
    if (count > std::numeric_limits<std::size_t>::max() / size) return 0;
    const std::size_t got = AsReader(file)->Read(static_cast<char*>(out), size * count);
    return got / size;
}

SAOffset WriteHook(void* /*data*/, SAOffset /*size*/, SAOffset /*count*/, SAFile /*file*/) {
    return 0;
}

SAOffset SeekHook(SAFile file, SAOffset offset, int whence) {
    return AsReader(file)->Seek(offset, whence) ? 0 : static_cast<SAOffset>(-1);
}

SAOffset TellHook(SAFile file) { return AsReader(file)->Tell(); }

int FlushHook(SAFile /*file*/) { return 0; }

int CloseHook(SAFile file) {
    const std::unique_ptr<CBufferedReader> reader(AsReader(file));
    return 0;
}

void SilentError(const char* /*message*/) {}

SAHooks ReadingHooks() {
    SAHooks hooks;
    SASetupDefaultHooks(&hooks);
    hooks.FOpen = OpenReader;
    hooks.FRead = ReadHook;
    hooks.FWrite = WriteHook;
    hooks.FSeek = SeekHook;
    hooks.FTell = TellHook;
    hooks.FFlush = FlushHook;
    hooks.FClose = CloseHook;
    hooks.Error = SilentError;
    return hooks;
}

// shapelib takes a field's width from descriptor byte 16 alone, yet writers of wide character
// fields store the width in bytes 16 and 17 together (up to 65,535), and shapelib would then
// cut such values short and misplace every later field. Other writers put unrelated numbers
// in byte 17 of character fields, so the wide reading is adopted only when it, and not the
// narrow one, adds up to the record length the header states.
void AdoptWideCharacterFields(DBFInfo& dbf) {
    const auto* descriptors = reinterpret_cast<const unsigned char*>(dbf.pszHeader);
    std::vector<int> wide(static_cast<std::size_t>(dbf.nFields));
    int narrowLength = 1;  // the deletion flag
    int wideLength = 1;
    for (int i = 0; i < dbf.nFields; ++i) {
        const unsigned char* descriptor =
            descriptors + static_cast<std::ptrdiff_t>(i) * XBASE_FLDHDR_SZ;
        const auto at = static_cast<std::size_t>(i);
        wide[at] =
            descriptor[11] == 'C' ? descriptor[16] + 256 * descriptor[17] : dbf.panFieldSize[i];
        narrowLength += dbf.panFieldSize[i];
        wideLength += wide[at];
    }
    if (narrowLength == dbf.nRecordLength || wideLength != dbf.nRecordLength) return;
    int offset = 1;
    for (int i = 0; i < dbf.nFields; ++i) {
        dbf.panFieldSize[i] = wide[static_cast<std::size_t>(i)];
        dbf.panFieldOffset[i] = offset;
        offset += dbf.panFieldSize[i];
    }
}

constexpr std::uint64_t kShapeHeader = 100;
constexpr std::uint64_t kRecordHeader = 8;

std::uint32_t BigEndian32(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

void PutBigEndian32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
    }
}

// One record as an index lists it: where its header starts and how long its content is, both
// in bytes.
struct RecordSpan {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// Steps from record header to record header, from offset to the end of the file, collecting
// every whole record. True when the last record ends exactly at the end of the file. A record
// ends the walk when its content is shorter than a shape type, runs past the end of the file,
// or lies where an index (32-bit offsets counting 16-bit words, read by shapelib into 32-bit
// byte offsets) cannot point.
bool WalkRecords(CBufferedReader& reader, std::uint64_t offset, std::uint64_t size,
                 std::vector<RecordSpan>& records) {
    constexpr std::uint64_t kReachable = std::numeric_limits<std::uint32_t>::max();
    while (offset < size) {
        unsigned char header[kRecordHeader];
        if (size - offset < kRecordHeader || !reader.Seek(offset, SEEK_SET) ||
            reader.Read(reinterpret_cast<char*>(header), sizeof header) != sizeof header) {
            return false;
        }
        const std::uint64_t length = 2 * std::uint64_t{BigEndian32(header + 4)};
        const std::uint64_t end = offset + kRecordHeader + length;
        if (length < 4 || end > size || end > kReachable) return false;
        records.push_back({offset, length});
        offset = end;
    }
    return true;
}

}  // namespace

void ShpObjectDeleter::operator()(SHPObject* object) const { SHPDestroyObject(object); }
void ShpHandleDeleter::operator()(ShpFile* handle) const { SHPClose(Raw(handle)); }
void DbfHandleDeleter::operator()(DbfFile* handle) const { DBFClose(Raw(handle)); }

ShpHandlePtr OpenShapeFile(const CShapefileSource& source) {
    const OpenContext context{&source, nullptr};
    const CContextScope scope(context);
    SAHooks hooks = ReadingHooks();
    return ShpHandlePtr(Opaque(SHPOpenLL(source.GetPath().c_str(), "rb", &hooks)));
}

namespace {

DbfHandlePtr OpenDbf(const std::string& path) {
    SAHooks hooks = ReadingHooks();
    DbfHandlePtr handle(Opaque(DBFOpenLL(path.c_str(), "rb", &hooks)));
    if (handle) AdoptWideCharacterFields(*Raw(handle.get()));
    return handle;
}

}  // namespace

DbfHandlePtr OpenDbfFile(const std::string& path) { return OpenDbf(path); }

DbfHandlePtr OpenDbfFile(const CShapefileSource& source) {
    const OpenContext context{&source, nullptr};
    const CContextScope scope(context);
    return OpenDbf(source.GetPath());
}

std::optional<std::string> RebuildIndex(const CShapefileSource& source) {
    const std::unique_ptr<CBufferedReader> opened = OpenPart(source, ShapefilePart::Shp);
    if (!opened) return std::nullopt;
    CBufferedReader& reader = *opened;
    const std::optional<std::uint64_t> size = reader.FileSize();
    std::string index(kShapeHeader, '\0');
    if (!size || *size < kShapeHeader || !reader.Seek(0, SEEK_SET) ||
        reader.Read(index.data(), kShapeHeader) != kShapeHeader) {
        return std::nullopt;
    }
    std::vector<RecordSpan> records;
    if (!WalkRecords(reader, kShapeHeader, *size, records)) return std::nullopt;
    // The .shp's own header serves as the index's, but for the file length, in 16-bit words.
    const std::uint64_t indexBytes = kShapeHeader + kRecordHeader * records.size();
    if (indexBytes / 2 > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    PutBigEndian32(index, 24, static_cast<std::uint32_t>(indexBytes / 2));
    index.resize(static_cast<std::size_t>(indexBytes));
    std::size_t at = kShapeHeader;
    for (const RecordSpan& record : records) {
        PutBigEndian32(index, at, static_cast<std::uint32_t>(record.offset / 2));
        PutBigEndian32(index, at + 4, static_cast<std::uint32_t>(record.length / 2));
        at += kRecordHeader;
    }
    return index;
}

ShpHandlePtr OpenShapeFileWithIndex(const CShapefileSource& source, const std::string& index) {
    const OpenContext context{&source, &index};
    const CContextScope scope(context);
    SAHooks hooks = ReadingHooks();
    return ShpHandlePtr(Opaque(SHPOpenLL(source.GetPath().c_str(), "rb", &hooks)));
}

int RecordsAfterIndex(ShpFile* file) {
    const SHPHandle handle = Raw(file);
    std::uint64_t end = kShapeHeader;
    for (int i = 0; i < handle->nRecords; ++i) {
        end = std::max(end, std::uint64_t{handle->panRecOffset[i]} + kRecordHeader +
                                std::uint64_t{handle->panRecSize[i]});
    }
    CBufferedReader& reader = *AsReader(handle->fpSHP);
    const std::optional<std::uint64_t> size = reader.FileSize();
    if (!size) return 0;
    std::vector<RecordSpan> records;
    (void)WalkRecords(reader, end, *size, records);
    return static_cast<int>(std::min<std::size_t>(records.size(), std::numeric_limits<int>::max()));
}

ShpObjectPtr ReadShapeObject(ShpFile* file, int index) {
    const SHPHandle handle = Raw(file);
    // shapelib's fast mode parses into one object the handle keeps, where a plain read
    // allocates the object and each of its arrays (zero-filled Z and M even for flat shapes);
    // releasing the lent object through SHPDestroyObject only hands it back.
    SHPSetFastModeReadObject(handle, 1);
    SHPObject* shared = SHPReadObject(handle, index);
    SHPSetFastModeReadObject(handle, 0);
    return ShpObjectPtr(shared);
}

}  // namespace layers
