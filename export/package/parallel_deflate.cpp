#include "export/package/parallel_deflate.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <mutex>
#include <thread>

#include <zlib.h>

#include "platform/process.h"

namespace exporter {

namespace {

// Large enough that the 5 bytes ending each block and the dictionary set at its start cost
// nothing measurable; small enough that both cores get work on a document of a few MB.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
// Deflate looks back at most this far, so a block with it as dictionary compresses as it
// would inside one stream.
constexpr std::size_t kWindowBytes = std::size_t{32} << 10;
// Level 6 searching as level 9 does for a match worth taking (good and lazy lengths of 32
// and 128, nice length 258) but along a shorter chain (128): on KML, archives about 2 % larger
// than level 9's in half its time, where level 6 alone is 10 % larger.
constexpr int kLevel = 6;
constexpr int kGoodLength = 32;
constexpr int kMaxLazy = 128;
constexpr int kNiceLength = 258;
constexpr int kMaxChain = 128;

struct Block {
    std::size_t stretch = 0;
    std::uint64_t start = 0;  // in the file
    std::size_t length = 0;
    std::size_t dictionary = 0;  // bytes before start read as its dictionary
    bool last = false;           // of its stretch
    std::uint32_t crc = 0;
    std::string deflated;
};

class CFileDescriptor final {
public:
    explicit CFileDescriptor(const std::string& path) : m_fd(open(path.c_str(), O_RDONLY)) {}
    ~CFileDescriptor() {
        if (m_fd >= 0) close(m_fd);
    }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    [[nodiscard]] int Get() const { return m_fd; }

private:
    int m_fd;
};

// Reads length bytes at offset whole; an errno value on failure (EIO for a file that ended
// early).
int ReadAt(int fd, std::uint64_t offset, char* into, std::size_t length) {
    while (length > 0) {
        const ssize_t n = pread(fd, into, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        into += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return 0;
}

// One thread's deflater, reused from block to block.
class CBlockDeflater final {
public:
    CBlockDeflater() {
        m_ready = deflateInit2(&m_stream, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~CBlockDeflater() {
        if (m_ready) deflateEnd(&m_stream);
    }
    CBlockDeflater(const CBlockDeflater&) = delete;
    CBlockDeflater& operator=(const CBlockDeflater&) = delete;

    // An errno value, 0 on success.
    int Deflate(int fd, Block& block) {
        if (!m_ready) return ENOMEM;
        m_input.resize(block.dictionary + block.length);
        if (const int error =
                ReadAt(fd, block.start - block.dictionary, m_input.data(), m_input.size());
            error != 0) {
            return error;
        }
        auto* const bytes = reinterpret_cast<Bytef*>(m_input.data());
        // A reset restores the level's own search, so the tuning follows it.
        if (deflateReset(&m_stream) != Z_OK ||
            deflateTune(&m_stream, kGoodLength, kMaxLazy, kNiceLength, kMaxChain) != Z_OK) {
            return EIO;
        }
        if (block.dictionary > 0 &&
            deflateSetDictionary(&m_stream, bytes, static_cast<uInt>(block.dictionary)) != Z_OK) {
            return EIO;
        }
        block.crc = static_cast<std::uint32_t>(
            crc32(0, bytes + block.dictionary, static_cast<uInt>(block.length)));
        // Room for the worst case, so one call does the whole block.
        block.deflated.resize(deflateBound(&m_stream, static_cast<uLong>(block.length)) + 16);
        m_stream.next_in = bytes + block.dictionary;
        m_stream.avail_in = static_cast<uInt>(block.length);
        m_stream.next_out = reinterpret_cast<Bytef*>(block.deflated.data());
        m_stream.avail_out = static_cast<uInt>(block.deflated.size());
        // A block other than the last ends on a byte boundary without the final bit, where the
        // next block's stream carries on.
        const int result = deflate(&m_stream, block.last ? Z_FINISH : Z_SYNC_FLUSH);
        if (block.last ? result != Z_STREAM_END : (result != Z_OK || m_stream.avail_in != 0)) {
            return EIO;
        }
        block.deflated.resize(block.deflated.size() - m_stream.avail_out);
        block.deflated.shrink_to_fit();
        return 0;
    }

private:
    z_stream m_stream{};
    bool m_ready = false;
    std::string m_input;
};

std::vector<Block> BlocksOf(const std::vector<FileStretch>& stretches) {
    std::vector<Block> blocks;
    for (std::size_t s = 0; s < stretches.size(); ++s) {
        const FileStretch& stretch = stretches[s];
        std::uint64_t done = 0;
        do {
            Block block;
            block.stretch = s;
            block.start = stretch.offset + done;
            block.length = static_cast<std::size_t>(
                std::min<std::uint64_t>(kBlockBytes, stretch.length - done));
            block.dictionary =
                static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, done));
            done += block.length;
            block.last = done == stretch.length;
            blocks.push_back(std::move(block));
        } while (done < stretch.length);
    }
    return blocks;
}

}  // namespace

bool DeflateStretches(const std::string& path, const std::vector<FileStretch>& stretches,
                      unsigned threads, std::vector<DeflatedStretch>& deflated, int& error) {
    error = 0;
    deflated.assign(stretches.size(), {});
    std::vector<Block> blocks = BlocksOf(stretches);
    const CFileDescriptor file(path);
    if (file.Get() < 0) {
        error = errno;
        return false;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorLock;
    const auto work = [&] {
        CBlockDeflater deflater;
        while (!failed.load(std::memory_order_relaxed)) {
            const std::size_t at = next.fetch_add(1, std::memory_order_relaxed);
            if (at >= blocks.size()) return;
            if (const int blockError = deflater.Deflate(file.Get(), blocks[at]); blockError != 0) {
                const std::scoped_lock lock(errorLock);
                if (error == 0) error = blockError;
                failed = true;
            }
        }
    };
    const unsigned wanted = threads == 0 ? platform::UsableCores() : threads;
    const auto helpers =
        static_cast<unsigned>(std::min<std::size_t>(blocks.size(), std::max(wanted, 1u)) - 1);
    {
        std::vector<std::jthread> helping;
        helping.reserve(helpers);
        for (unsigned i = 0; i < helpers; ++i) helping.emplace_back(work);
        work();
    }
    if (failed) return false;
    for (Block& block : blocks) {
        DeflatedStretch& stretch = deflated[block.stretch];
        stretch.crc = static_cast<std::uint32_t>(
            crc32_combine(stretch.crc, block.crc, static_cast<z_off_t>(block.length)));
        stretch.size += block.length;
        stretch.compressedSize += block.deflated.size();
        stretch.pieces.push_back(std::move(block.deflated));
    }
    return true;
}

}  // namespace exporter
