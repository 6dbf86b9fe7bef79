#include "export/package/parallel_deflate.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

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
// Level 6's lazy search along a very short chain (4), taking every match as level 9 does
// (lazy length 128, nice length 258), with short matches left as literals (the filtered
// strategy): KML's digits then code tighter as literals than as matches of three to five
// bytes, which buys back most of what the short chain loses. On KML, archives about 8 % larger
// than level 9's in a fifth less time than a chain of 24 with the default strategy, whose
// archive is only 1 % smaller; deflating, not formatting, bounds a KMZ on two cores.
constexpr int kLevel = 6;
constexpr int kStrategy = Z_FILTERED;
constexpr int kGoodLength = 8;
constexpr int kMaxLazy = 128;
constexpr int kNiceLength = 258;
constexpr int kMaxChain = 4;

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
        m_ready = deflateInit2(&m_stream, kLevel, Z_DEFLATED, -15, 8, kStrategy) == Z_OK;
    }
    ~CBlockDeflater() {
        if (m_ready) deflateEnd(&m_stream);
    }
    CBlockDeflater(const CBlockDeflater&) = delete;
    CBlockDeflater& operator=(const CBlockDeflater&) = delete;

    // An errno value, 0 on success.
    int Deflate(int fd, Block& block) {
        m_input.resize(block.dictionary + block.length);
        if (const int error =
                ReadAt(fd, block.start - block.dictionary, m_input.data(), m_input.size());
            error != 0) {
            return error;
        }
        return Deflate(m_input, block);
    }

    // The block's dictionary and then its bytes, from input.
    int Deflate(std::string& input, Block& block) {
        if (!m_ready) return ENOMEM;
        auto* const bytes = reinterpret_cast<Bytef*>(input.data());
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
        // Room for the worst case, so one call does the whole block. The room is this
        // thread's, kept from block to block: a fresh megabyte for every block would be
        // zero-filled and faulted in again, for the tenth of it a block needs.
        const std::size_t room = deflateBound(&m_stream, static_cast<uLong>(block.length)) + 16;
        if (m_output.size() < room) m_output.resize(room);
        m_stream.next_in = bytes + block.dictionary;
        m_stream.avail_in = static_cast<uInt>(block.length);
        m_stream.next_out = reinterpret_cast<Bytef*>(m_output.data());
        m_stream.avail_out = static_cast<uInt>(m_output.size());
        // A block other than the last ends on a byte boundary without the final bit, where the
        // next block's stream carries on.
        const int result = deflate(&m_stream, block.last ? Z_FINISH : Z_SYNC_FLUSH);
        if (block.last ? result != Z_STREAM_END : (result != Z_OK || m_stream.avail_in != 0)) {
            return EIO;
        }
        block.deflated.assign(m_output.data(), m_output.size() - m_stream.avail_out);
        return 0;
    }

private:
    z_stream m_stream{};
    bool m_ready = false;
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
    std::size_t stretch = 0;  // the piece being filled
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
        blocks.push_back(std::move(next));
        waiting.push_back(blocks.size() - 1);
        ++unfinished;
        workWaits.notify_one();
        while (unfinished > mostUnfinished) {
            if (!waiting.empty()) {
                const std::size_t at = waiting.front();
                waiting.pop_front();
                Deflate(own, held, at);
            } else {
                blockDone.wait(held);
            }
        }
    }
};

CStreamDeflater::CStreamDeflater(unsigned threads) : m_state(std::make_unique<State>()) {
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
