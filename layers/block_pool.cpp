#include "layers/block_pool.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <thread>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define ZORVANE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORVANE_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(ZORVANE_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

#include "platform/page_memory.h"

namespace layers {

namespace {

constexpr std::size_t kFirstSlabBytes = std::size_t{64} << 10;
// Arena blocks above this size would waste much of a slab's end; the heap serves them.
constexpr std::size_t kLargestArenaBlock = std::size_t{64} << 10;
constexpr std::size_t kArenaAlignment = alignof(double) > alignof(void*) ? alignof(double)
                                                                         : alignof(void*);

// Under AddressSanitizer the pools hide what they hold from the program the way the heap
// does: slab space not handed out and blocks given back are poisoned, and every block is
// followed by a poisoned gap, so a use after free or an overrun inside a slab is reported
// like one on the heap. The gap is a multiple of the sanitizer's 8-byte granule, so blocks
// keep their alignment.
#if defined(ZORVANE_ADDRESS_SANITIZER)
constexpr std::size_t kRedZone = 16;

void Poison(const void* at, std::size_t bytes) { ASAN_POISON_MEMORY_REGION(at, bytes); }
void Unpoison(const void* at, std::size_t bytes) { ASAN_UNPOISON_MEMORY_REGION(at, bytes); }
#else
constexpr std::size_t kRedZone = 0;

void Poison(const void*, std::size_t) {}
void Unpoison(const void*, std::size_t) {}
#endif

}  // namespace

CSpinGuard::CSpinGuard(std::atomic_flag& busy) : m_busy(busy) {
    while (m_busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}

std::byte* CSlabs::Cut(std::size_t bytes) {
    if (static_cast<std::size_t>(m_unusedEnd - m_unused) < bytes) {
        if (m_nextBytes == 0) m_nextBytes = kFirstSlabBytes;
        const std::size_t slabBytes = std::max(m_nextBytes, bytes);
        m_unused = Add(slabBytes);
        m_unusedEnd = m_unused + slabBytes;
        m_nextBytes = std::min(2 * m_nextBytes, platform::kLargePageBytes);
        if (m_blocksAhead && !m_ahead && m_nextBytes == platform::kLargePageBytes) {
            m_ahead = std::make_unique<platform::CBlocksAhead>(platform::kLargePageBytes);
        }
    }
    std::byte* block = m_unused;
    m_unused += bytes;
    ++m_inUse;
    return block;
}

bool CSlabs::GiveBack() {
    if (--m_inUse != 0) return false;
    Release();
    return true;
}

std::byte* CSlabs::Add(std::size_t bytes) {
    Slab slab;
    slab.size = bytes;
    if (m_ahead && bytes == platform::kLargePageBytes) {
        slab.largePages = static_cast<std::byte*>(m_ahead->Take());
    } else if (bytes % platform::kLargePageBytes == 0) {
        slab.largePages = static_cast<std::byte*>(platform::AllocateLargePages(bytes));
    }
    // Heap slabs are aligned for any standard type, and the blocks cut from them keep the
    // alignment their pool promises. Left unfilled: each block is written before it is used.
    if (slab.largePages == nullptr) slab.heap = std::make_unique_for_overwrite<std::byte[]>(bytes);
    std::byte* start = slab.largePages != nullptr ? slab.largePages : slab.heap.get();
    Poison(start, bytes);
    m_slabs.push_back(std::move(slab));
    return start;
}

void CSlabs::Release() {
    for (const Slab& slab : m_slabs) {
        // The memory goes back whole: whatever maps or allocates it next starts clean.
        Unpoison(slab.largePages != nullptr ? slab.largePages : slab.heap.get(), slab.size);
        platform::FreeLargePages(slab.largePages, slab.size);
    }
    m_slabs.clear();
    m_ahead.reset();
    m_nextBytes = 0;
    m_unused = m_unusedEnd = nullptr;
}

CBlockPool::CBlockPool(std::size_t blockSize)
    // Every block must hold a free-list link and keep the next block aligned for one.
    : m_blockSize((std::max(blockSize, sizeof(FreeBlock)) + alignof(FreeBlock) - 1) /
                  alignof(FreeBlock) * alignof(FreeBlock)) {}

void* CBlockPool::Allocate(std::size_t size) {
    if (size > m_blockSize) return ::operator new(size);
    const CSpinGuard guard(m_busy);
    void* block = nullptr;
    if (m_free != nullptr) {
        block = m_free;
        Unpoison(block, sizeof(FreeBlock));
        m_free = m_free->next;
        Poison(block, m_blockSize);
        m_slabs.CountReused();
    } else {
        block = m_slabs.Cut(m_blockSize + kRedZone);
    }
    Unpoison(block, size);
    return block;
}

void CBlockPool::Free(void* block, std::size_t size) {
    if (block == nullptr) return;
    if (size > m_blockSize) {
        ::operator delete(block);
        return;
    }
    const CSpinGuard guard(m_busy);
    if (m_slabs.GiveBack()) {
        m_free = nullptr;
        return;
    }
    Unpoison(block, sizeof(FreeBlock));
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = m_free;
    m_free = freed;
    Poison(block, m_blockSize);
}

std::size_t CBlockPool::GetBlocksInUse() const {
    const CSpinGuard guard(m_busy);
    return m_slabs.GetBlocksInUse();
}

void* CBumpArena::Allocate(std::size_t bytes) {
    if (bytes > kLargestArenaBlock) return std::malloc(std::max(bytes, std::size_t{1}));
    const std::size_t rounded =
        (bytes + kArenaAlignment - 1) / kArenaAlignment * kArenaAlignment + kRedZone;
    const CSpinGuard guard(m_busy);
    void* block = nullptr;
    try {
        block = m_slabs.Cut(rounded);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    Unpoison(block, bytes);
    return block;
}

void CBumpArena::Free(void* block, std::size_t bytes) {
    if (block == nullptr) return;
    if (bytes > kLargestArenaBlock) {
        std::free(block);
        return;
    }
    const CSpinGuard guard(m_busy);
    if (m_slabs.GiveBack()) return;
    Poison(block, (bytes + kArenaAlignment - 1) / kArenaAlignment * kArenaAlignment);
}

std::size_t CBumpArena::GetBlocksInUse() const {
    const CSpinGuard guard(m_busy);
    return m_slabs.GetBlocksInUse();
}

CBumpArena& CBumpArena::ForGeometry() {
    // A large layer's geometry is most of what its loading writes: its pages are cleared on
    // another core.
    static CBumpArena* arena = new CBumpArena(true);
    return *arena;
}

}  // namespace layers
