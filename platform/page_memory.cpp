#include "platform/page_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <system_error>

#if defined(__SANITIZE_ADDRESS__)
#define ZORVANE_LEAK_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define ZORVANE_LEAK_SANITIZER 1
#endif
#endif
#if defined(ZORVANE_LEAK_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/process.h"

namespace platform {

namespace {

// LeakSanitizer looks for pointers in the heap, the stacks and the globals, not in memory mapped
// by hand, so the heap blocks that only pool blocks in these pages point to would count as
// leaked while the pages are still held (a process that exits with its layers kept). The pages
// are shown to it as places to look as long as they are mapped.
#if defined(ZORVANE_LEAK_SANITIZER)
void ShowToLeakChecker(const void* block, std::size_t bytes) {
    __lsan_register_root_region(block, bytes);
}
void HideFromLeakChecker(const void* block, std::size_t bytes) {
    __lsan_unregister_root_region(block, bytes);
}
#else
void ShowToLeakChecker(const void*, std::size_t) {}
void HideFromLeakChecker(const void*, std::size_t) {}
#endif

// A large page faults in within a fraction of a millisecond where the kernel has 2 MiB free
// (clearing it is the cost). In a virtual machine whose host takes back the memory its guest
// leaves free, each large page first waits for the host to back it again, several
// milliseconds apiece: 136 MiB of them cost about 280 ms there, against 45 ms in small pages,
// which the guest hands out from memory it still holds. Once one large page comes that
// slowly, the rest of the run asks for small ones.
std::atomic<std::int64_t> g_slowLargePageNs{1'000'000};
std::atomic<bool> g_largePagesAdvised{true};

std::int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

void* AllocateLargePages(std::size_t bytes) {
    // Mapped with a large page of slack, then trimmed on both sides to the aligned middle.
    const std::size_t mapped = bytes + kLargePageBytes;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
    const std::size_t head = aligned - start;
    const std::size_t tail = mapped - head - bytes;
    if (head > 0) munmap(raw, head);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    auto* block = reinterpret_cast<void*>(aligned);
    ShowToLeakChecker(block, bytes);
    // Only advice: without large pages (switched off, or none free) the block works the same.
    if (!g_largePagesAdvised.load(std::memory_order_relaxed)) {
        (void)madvise(block, bytes, MADV_NOHUGEPAGE);
        return block;
    }
    (void)madvise(block, bytes, MADV_HUGEPAGE);
    // The first page is faulted in here, where it is timed; the caller fills it next anyway.
    // A zero written keeps the block zero-filled (a read would map the shared zero page).
    const std::int64_t before = NowNs();
    *static_cast<volatile unsigned char*>(block) = 0;
    if (NowNs() - before > g_slowLargePageNs.load(std::memory_order_relaxed)) {
        g_largePagesAdvised.store(false, std::memory_order_relaxed);
        if (bytes > kLargePageBytes) {
            (void)madvise(static_cast<unsigned char*>(block) + kLargePageBytes,
                          bytes - kLargePageBytes, MADV_NOHUGEPAGE);
        }
    }
    return block;
}

void FreeLargePages(void* block, std::size_t bytes) {
    if (block == nullptr) return;
    HideFromLeakChecker(block, bytes);
    munmap(block, bytes);
}

CPagesAhead::CPagesAhead(const void* data, std::size_t bytes) {
    // Whole pages only: the page the memory starts in may hold another allocation's bytes,
    // which populating would not change, but there is nothing to win at the edges.
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + bytes) & ~(page - 1);
    // Below a few hundred pages a thread costs more than it spares; on one core it would only
    // take turns with the thread it is to spare.
    if (end <= first || end - first < (std::uintptr_t{2} << 20) || UsableCores() < 2) return;
    m_thread = std::jthread([first, end] {
        // Older kernels refuse the advice; the filling thread then faults the pages in itself.
        (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
    });
}

CBlocksAhead::CBlocksAhead(std::size_t bytes) : m_bytes(bytes) { Start(); }

CBlocksAhead::~CBlocksAhead() {
    if (m_thread.joinable()) m_thread.join();
    FreeLargePages(m_ready, m_bytes);
}

void CBlocksAhead::Start() {
    if (UsableCores() < 2) return;
    try {
        m_thread = std::jthread([this] {
            void* block = AllocateLargePages(m_bytes);
            // Older kernels refuse the advice; the filling thread then faults the pages in.
            if (block != nullptr) (void)madvise(block, m_bytes, MADV_POPULATE_WRITE);
            m_ready = block;
        });
    } catch (const std::system_error&) {
        // Take makes each block itself.
    }
}

void* CBlocksAhead::Take() {
    if (!m_thread.joinable()) return AllocateLargePages(m_bytes);
    m_thread.join();
    void* const block = m_ready;
    m_ready = nullptr;
    Start();
    return block;
}

bool LargePagesAdvised() { return g_largePagesAdvised.load(std::memory_order_relaxed); }

void SetSlowLargePage(std::chrono::nanoseconds limit) {
    g_slowLargePageNs.store(limit.count(), std::memory_order_relaxed);
}

}  // namespace platform
