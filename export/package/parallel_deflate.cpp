#include "export/package/parallel_deflate.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include "platform/process.h"

namespace exporter {

namespace {

// Large enough that the bytes ending each block and a fresh start without history cost
// little (0.2 % of a points_1m archive against blocks of 1 MiB); small enough that both cores
// get work on a document of a few MB, and that both deflaters take their share of a split
// document's part (about 1.2 MB).
constexpr std::size_t kBlockBytes = std::size_t{512} << 10;
// Deflate looks back at most this far, so a block with it as dictionary compresses as it
// would inside one stream.
constexpr std::size_t kWindowBytes = std::size_t{32} << 10;
// Blocks take turns between two deflaters, the even ones by libdeflate's level 6 and the odd
// ones by ISA-L's fastest level: on KML libdeflate packs tighter than zlib's level 9 in about
// the time of zlib's level 6 cut to a short search, ISA-L is seven times as quick for a fifth
// more bytes, and the two together make a KMZ smaller than that zlib setting did in 60 % of
// its time (points_1m: 15.47 MB against 15.55 MB, 0.38 s against 0.62 s of deflate on one
// core). Deflating, not formatting, bounds a KMZ on two cores.
constexpr int kFineLevel = 6;
constexpr int kQuickLevel = 1;

struct Block {
    std::size_t stretch = 0;
    std::size_t index = 0;    // in the whole stream (every stretch's blocks in order)
    std::uint64_t start = 0;  // in the file
    std::size_t length = 0;
    std::size_t dictionary = 0;  // bytes before start read as its dictionary
    bool last = false;           // of its stretch
    std::uint32_t crc = 0;
    std::string deflated;
};

bool DeflatedQuickly(const Block& block) { return block.index % 2 == 1; }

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

// One thread's deflaters, reused from block to block.
class CBlockDeflater final {
public:
    CBlockDeflater()
        : m_fine(libdeflate_alloc_compressor(kFineLevel)), m_quickLevel(ISAL_DEF_LVL1_DEFAULT) {
        m_walking = inflateInit2(&m_walker, -15) == Z_OK;
    }
    ~CBlockDeflater() {
        if (m_fine != nullptr) libdeflate_free_compressor(m_fine);
        if (m_walking) inflateEnd(&m_walker);
    }
    CBlockDeflater(const CBlockDeflater&) = delete;
    CBlockDeflater& operator=(const CBlockDeflater&) = delete;

    // An errno value, 0 on success.
    int Deflate(int fd, Block& block) {
        // A block deflated finely starts without history: its dictionary goes unread.
        const std::size_t dictionary = DeflatedQuickly(block) ? block.dictionary : 0;
        m_input.resize(dictionary + block.length);
        if (const int error = ReadAt(fd, block.start - dictionary, m_input.data(), m_input.size());
            error != 0) {
            return error;
        }
        return Deflate(std::string_view(m_input).substr(dictionary), dictionary, block);
    }

    // The block's dictionary and then its bytes, from input.
    int Deflate(const std::string& input, Block& block) {
        return Deflate(std::string_view(input).substr(block.dictionary), block.dictionary, block);
    }

private:
    // bytes, with the dictionary bytes before them in the same memory.
    int Deflate(std::string_view bytes, std::size_t dictionary, Block& block) {
        block.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, bytes.data(), bytes.size()));
        return DeflatedQuickly(block) ? DeflateQuickly(bytes, dictionary, block)
                                      : DeflateFinely(bytes, block);
    }

    // A block other than the last ends on a byte boundary without the final bit (a sync
    // flush), where the next block's stream carries on.
    int DeflateQuickly(std::string_view bytes, std::size_t dictionary, Block& block) {
        isal_zstream stream;
        isal_deflate_init(&stream);
        stream.level = kQuickLevel;
        stream.level_buf = m_quickLevel.data();
        stream.level_buf_size = static_cast<std::uint32_t>(m_quickLevel.size());
        auto* const in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(bytes.data()));
        if (dictionary > 0 &&
            isal_deflate_set_dict(&stream, in - dictionary,
                                  static_cast<std::uint32_t>(dictionary)) != COMP_OK) {
            return EIO;
        }
        // Room for the worst case (stored blocks), so one call does the whole block.
        const std::size_t room = bytes.size() + bytes.size() / 16 + 1024;
        if (m_output.size() < room) m_output.resize(room);
        stream.end_of_stream = block.last ? 1 : 0;
        stream.flush = block.last ? NO_FLUSH : SYNC_FLUSH;
        stream.next_in = in;
        stream.avail_in = static_cast<std::uint32_t>(bytes.size());
        stream.next_out = reinterpret_cast<std::uint8_t*>(m_output.data());
        stream.avail_out = static_cast<std::uint32_t>(m_output.size());
        if (isal_deflate(&stream) != COMP_OK || stream.avail_in != 0 ||
            (block.last && stream.internal_state.state != ZSTATE_END)) {
            return EIO;
        }
        block.deflated.assign(m_output.data(), m_output.size() - stream.avail_out);
        return 0;
    }

    // libdeflate writes whole streams only, their last block marked final; a block other than
    // the last has that mark cleared and is followed by an empty stored block, which ends it on
    // a byte boundary as a sync flush would.
    int DeflateFinely(std::string_view bytes, Block& block) {
        if (m_fine == nullptr) return ENOMEM;
        const std::size_t room = libdeflate_deflate_compress_bound(m_fine, bytes.size());
        if (m_output.size() < room) m_output.resize(room);
        const std::size_t size = libdeflate_deflate_compress(m_fine, bytes.data(), bytes.size(),
                                                             m_output.data(), m_output.size());
        if (size == 0) return EIO;
        block.deflated.assign(m_output.data(), size);
        return block.last ? 0 : Unfinal(block.deflated);
    }

    // Where the final block starts is known only by reading the stream through: zlib's inflate
    // stops at every block's end (Z_BLOCK) and tells the bit it stopped at, so the position of
    // the last header read is the final block's, and the bits left unused after its end tell
    // how the empty stored block after it must begin.
    int Unfinal(std::string& deflated) {
        if (!m_walking || inflateReset(&m_walker) != Z_OK) return ENOMEM;
        m_walker.next_in = reinterpret_cast<Bytef*>(deflated.data());
        m_walker.avail_in = static_cast<uInt>(deflated.size());
        std::uint64_t finalHeader = 0;  // in bits from the start
        int unusedBits = -1;
        int result = Z_OK;
        do {
            m_walker.next_out = m_discarded.data();
            m_walker.avail_out = static_cast<uInt>(m_discarded.size());
            result = inflate(&m_walker, Z_BLOCK);
            constexpr int kAtBlockEnd = 128;
            constexpr int kInFinalBlock = 64;
            if (result == Z_OK && (m_walker.data_type & kAtBlockEnd) != 0) {
                const int unused = m_walker.data_type & 7;
                if ((m_walker.data_type & kInFinalBlock) != 0) {
                    unusedBits = unused;
                } else {
                    const std::uint64_t read = deflated.size() - m_walker.avail_in;
                    finalHeader = read * 8 - static_cast<std::uint64_t>(unused);
                }
            }
        } while (result == Z_OK);
        if (result != Z_STREAM_END || m_walker.avail_in != 0 || unusedBits < 0) return EIO;
        deflated[finalHeader / 8] = static_cast<char>(
            static_cast<unsigned char>(deflated[finalHeader / 8]) & ~(1U << (finalHeader % 8)));
        // The stored block's three header bits (not final, stored) are zeros: in the unused
        // bits if they hold them, else in a zero byte of their own; then its empty length and
        // that length's complement.
        if (unusedBits < 3) deflated.push_back('\0');
        deflated.append("\0\0\xff\xff", 4);
        return 0;
    }

    libdeflate_compressor* m_fine;
    std::vector<std::uint8_t> m_quickLevel;  // ISA-L's working memory for its level
    z_stream m_walker{};
    bool m_walking = false;
    std::array<Bytef, std::size_t{64} << 10> m_discarded{};
    std::string m_input;
    std::string m_output;
};

// Joins a deflated block, the next of its stretch, onto what the stretch has so far.
void AppendBlock(DeflatedStretch& stretch, Block& block) {
    stretch.crc = static_cast<std::uint32_t>(
        crc32_combine(stretch.crc, block.crc, static_cast<z_off_t>(block.length)));
    stretch.size += block.length;
    stretch.compressedSize += block.deflated.size();
    stretch.pieces.push_back(std::move(block.deflated));
}

std::vector<Block> BlocksOf(const std::vector<FileStretch>& stretches) {
    std::vector<Block> blocks;
    for (std::size_t s = 0; s < stretches.size(); ++s) {
        const FileStretch& stretch = stretches[s];
        std::uint64_t done = 0;
        do {
            Block block;
            block.stretch = s;
            block.index = blocks.size();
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
    for (Block& block : blocks) AppendBlock(deflated[block.stretch], block);
    return true;
}

// A block filled by the writer, its dictionary in front, waiting for or done by a deflater.
struct StreamBlock {
    Block block;
    std::string input;  // the dictionary, then the block's bytes; released once deflated
};

struct CStreamDeflater::State {
    std::mutex lock;
    std::condition_variable workWaits;  // a block waits, or the helpers are to stop
    std::condition_variable blockDone;
    // Blocks in order; a deque, so helpers keep references while the writer adds more.
    std::deque<StreamBlock> blocks;
    std::deque<std::size_t> waiting;  // blocks no deflater has taken yet, oldest first
    std::size_t unfinished = 0;       // blocks handed over and not deflated yet
    std::size_t mostUnfinished = 0;
    std::vector<std::string> spareInputs;  // of deflated blocks, reused for the next ones
    int error = 0;
    std::atomic<bool> failed{false};
    bool stop = false;
    bool finished = false;

    std::string current;  // the block being filled: dictionary, then bytes
    std::size_t currentDictionary = 0;
    std::size_t stretch = 0;     // the piece being filled
    std::size_t firstBlock = 0;  // the number of the stream's first block
    std::uint64_t total = 0;
    CBlockDeflater own;  // the writing thread's
    std::vector<std::jthread> helpers;

    // Deflates a block taken from waiting by the calling thread; takes lock on the way out.
    void Deflate(CBlockDeflater& deflater, std::unique_lock<std::mutex>& held, std::size_t at) {
        StreamBlock& taken = blocks[at];
        held.unlock();
        const int blockError =
            failed.load(std::memory_order_relaxed) ? 0 : deflater.Deflate(taken.input, taken.block);
        held.lock();
        if (blockError != 0 && error == 0) error = blockError;
        if (blockError != 0) failed = true;
        spareInputs.push_back(std::move(taken.input));
        --unfinished;
        blockDone.notify_all();
    }

    void Help() {
        CBlockDeflater deflater;
        std::unique_lock held(lock);
        while (true) {
            workWaits.wait(held, [this] { return stop || !waiting.empty(); });
            if (stop) return;
            const std::size_t at = waiting.front();
            waiting.pop_front();
            Deflate(deflater, held, at);
        }
    }

    // Hands the block being filled over and starts the next: with the last bytes as its
    // dictionary inside a piece, with none when last ended a piece and more follow. While
    // more blocks are unfinished than allowed, the writer deflates the oldest waiting one, or
    // waits for a helper when none waits.
    void HandOver(bool last, bool more) {
        StreamBlock next;
        next.block.stretch = stretch;
        next.block.start = total - (current.size() - currentDictionary);
        next.block.length = current.size() - currentDictionary;
        next.block.dictionary = currentDictionary;
        next.block.last = last;
        std::string following;
        std::unique_lock held(lock);
        if (more) {
            if (!spareInputs.empty()) {
                following = std::move(spareInputs.back());
                spareInputs.pop_back();
            }
            held.unlock();
            const std::size_t keep = last ? 0 : std::min(kWindowBytes, current.size());
            following.reserve(kWindowBytes + kBlockBytes);
            following.assign(current, current.size() - keep, keep);
            held.lock();
            currentDictionary = keep;
            if (last) ++stretch;
        }
        next.input = std::move(current);
        current = std::move(following);
        next.block.index = firstBlock + blocks.size();
        blocks.push_back(std::move(next));
        waiting.push_back(blocks.size() - 1);
        ++unfinished;
        workWaits.notify_one();
        while (unfinished > mostUnfinished) {
            if (!waiting.empty()) {
                // A quick block keeps the writer away from writing for the shortest time, so
                // the helpers run dry least; the stream is put together in order anyway.
                const auto quick = std::find_if(
                    waiting.begin(), waiting.end(),
                    [this](std::size_t at) { return DeflatedQuickly(blocks[at].block); });
                const auto taken = quick != waiting.end() ? quick : waiting.begin();
                const std::size_t at = *taken;
                waiting.erase(taken);
                Deflate(own, held, at);
            } else {
                blockDone.wait(held);
            }
        }
    }
};

CStreamDeflater::CStreamDeflater(unsigned threads, std::size_t firstBlock)
    : m_state(std::make_unique<State>()) {
    m_state->firstBlock = firstBlock;
    const unsigned wanted = std::max(threads == 0 ? platform::UsableCores() : threads, 1u);
    // Two blocks per thread keep every helper busy while the writer fills the next.
    m_state->mostUnfinished = 2 * static_cast<std::size_t>(wanted - 1);
    m_state->current.reserve(kWindowBytes + kBlockBytes);
    m_state->helpers.reserve(wanted - 1);
    for (unsigned i = 1; i < wanted; ++i) {
        m_state->helpers.emplace_back([state = m_state.get()] { state->Help(); });
    }
}

CStreamDeflater::~CStreamDeflater() {
    {
        const std::scoped_lock held(m_state->lock);
        m_state->stop = true;
    }
    m_state->workWaits.notify_all();
    m_state->helpers.clear();
}

bool CStreamDeflater::Write(std::string_view bytes) {
    State& state = *m_state;
    if (state.finished) return false;
    while (!bytes.empty() && !state.failed.load(std::memory_order_relaxed)) {
        // A full block goes only once a byte follows it: the last block ends the stream.
        if (state.current.size() - state.currentDictionary == kBlockBytes) {
            state.HandOver(false, true);
        }
        const std::size_t room = kBlockBytes - (state.current.size() - state.currentDictionary);
        const std::size_t n = std::min(room, bytes.size());
        state.current.append(bytes.substr(0, n));
        state.total += n;
        bytes.remove_prefix(n);
    }
    return !state.failed.load(std::memory_order_relaxed);
}

int CStreamDeflater::GetError() const {
    const std::scoped_lock held(m_state->lock);
    return m_state->error;
}

void CStreamDeflater::EndPiece() {
    State& state = *m_state;
    if (state.finished || state.failed.load(std::memory_order_relaxed)) return;
    state.HandOver(true, true);
}

bool CStreamDeflater::Finish(std::vector<DeflatedStretch>& pieces) {
    State& state = *m_state;
    pieces.clear();
    if (state.finished) return false;
    state.finished = true;
    state.mostUnfinished = 0;
    state.HandOver(true, false);
    {
        std::unique_lock held(state.lock);
        state.blockDone.wait(held, [&state] { return state.unfinished == 0; });
        if (state.failed) return false;
    }
    pieces.resize(state.stretch + 1);
    for (StreamBlock& taken : state.blocks) AppendBlock(pieces[taken.block.stretch], taken.block);
    state.blocks.clear();
    return true;
}

bool CStreamDeflater::Finish(DeflatedStretch& deflated) {
    deflated = {};
    std::vector<DeflatedStretch> pieces;
    if (!Finish(pieces) || pieces.size() != 1) return false;
    deflated = std::move(pieces.front());
    return true;
}

}  // namespace exporter
