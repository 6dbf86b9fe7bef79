#pragma once

#include <chrono>
#include <cstddef>
#include <thread>

namespace platform {

// The size of the large pages the kernel can back memory with (2 MiB on x86-64).
inline constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;

// A block of bytes (a multiple of kLargePageBytes) aligned to a large page, which the kernel is
// asked to back with large pages: filling it then costs one page fault per large page instead
// of one per 4 KiB. Once a large page takes longer than the slow limit to come, this block's
// other pages and every later block are asked for small pages instead. Zero-filled; none when
// the system refuses the memory.
[[nodiscard]] void* AllocateLargePages(std::size_t bytes);
// Gives back a block from AllocateLargePages, with the size it was asked for.
void FreeLargePages(void* block, std::size_t bytes);

// Faults in, on a thread of its own, the pages of bytes at data: writable memory not written
// yet (a vector's reserved room, say), which the caller's thread fills next, in order, and then
// finds in place instead of faulting each 4 KiB page in itself. Nothing is written; the pages
// keep reading as zeros. Joined when it goes, which must be before the memory does. Nothing
// runs on a single usable core.
class CPagesAhead final {
public:
    CPagesAhead(const void* data, std::size_t bytes);
    ~CPagesAhead() = default;
    CPagesAhead(const CPagesAhead&) = delete;
    CPagesAhead& operator=(const CPagesAhead&) = delete;

private:
    std::jthread m_thread;
};

// Keeps a block of large pages (from AllocateLargePages, bytes each) made ready on a thread of
// its own, every page faulted in: for memory filled block after block (an arena), whose filling
// thread then finds each next block in place instead of clearing its pages itself. Started only
// with a spare core. The block not taken is given back when this goes.
class CBlocksAhead final {
public:
    explicit CBlocksAhead(std::size_t bytes);
    ~CBlocksAhead();
    CBlocksAhead(const CBlocksAhead&) = delete;
    CBlocksAhead& operator=(const CBlocksAhead&) = delete;

    // The block made ready (waiting for it if need be) and the next one started; none when the
    // system refuses the memory, as from AllocateLargePages.
    [[nodiscard]] void* Take();

private:
    void Start();

    std::size_t m_bytes;
    void* m_ready = nullptr;
    std::jthread m_thread;
};

// False once a large page came slowly: blocks are then backed by small pages.
[[nodiscard]] bool LargePagesAdvised();
// How long a large page may take to fault in before the rest of the run asks for small pages
// (1 ms unless set; 0 makes the next one count as slow).
void SetSlowLargePage(std::chrono::nanoseconds limit);

}  // namespace platform
