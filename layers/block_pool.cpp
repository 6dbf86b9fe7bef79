#include "layers/block_pool.h"

#include <algorithm>
#include <new>
#include <thread>
#include <utility>

#include "platform/page_memory.h"

namespace layers {

namespace {

// Slabs start small, for the many small layers of a session, and double up to a large page;
// from then on each slab is one large page, so a big layer fills its memory with few faults.
constexpr std::size_t kFirstSlabBytes = std::size_t{64} << 10;

// Under AddressSanitizer every object comes from the general heap, so a use after free or an
// overflow of a pooled object is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooling = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPooling = false;
#else
constexpr bool kPooling = true;
#endif
#else
constexpr bool kPooling = true;
#endif

}  // namespace

CBlockPool::CSpinGuard::CSpinGuard(std::atomic_flag& busy) : m_busy(busy) {
    while (m_busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}

CBlockPool::CBlockPool(std::size_t blockSize)
    // Every block must hold a free-list link and keep the next block aligned for one.
    : m_blockSize((std::max(blockSize, sizeof(FreeBlock)) + alignof(FreeBlock) - 1) /
                  alignof(FreeBlock) * alignof(FreeBlock)),
      m_nextSlabBytes(std::max(kFirstSlabBytes, m_blockSize)) {}

CBlockPool::~CBlockPool() { ReleaseSlabs(); }

void* CBlockPool::Allocate(std::size_t size) {
    if (!kPooling || size > m_blockSize) return ::operator new(size);
    const CSpinGuard guard(m_busy);
    void* block = nullptr;
    if (m_free != nullptr) {
        block = m_free;
        m_free = m_free->next;
    } else {
        if (static_cast<std::size_t>(m_unusedEnd - m_unused) < m_blockSize) Grow();
        block = m_unused;
        m_unused += m_blockSize;
    }
    ++m_inUse;
    return block;
}

void CBlockPool::Free(void* block, std::size_t size) {
    if (block == nullptr) return;
    if (!kPooling || size > m_blockSize) {
        ::operator delete(block);
        return;
    }
    const CSpinGuard guard(m_busy);
    if (--m_inUse == 0) {
        ReleaseSlabs();
        return;
    }
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = m_free;
    m_free = freed;
}

void CBlockPool::Grow() {
    const std::size_t bytes = m_nextSlabBytes;
    Slab slab;
    slab.size = bytes;
    if (bytes % platform::kLargePageBytes == 0) {
        slab.largePages = static_cast<std::byte*>(platform::AllocateLargePages(bytes));
    }
    // Heap slabs are aligned for any standard type; blocks keep that alignment for the pooled
    // classes, whose members are at most pointer-aligned. Left unfilled: each block is written
    // before it is used.
    if (slab.largePages == nullptr) slab.heap = std::make_unique_for_overwrite<std::byte[]>(bytes);
    std::byte* start = slab.largePages != nullptr ? slab.largePages : slab.heap.get();
    m_slabs.push_back(std::move(slab));
    m_unused = start;
    m_unusedEnd = start + bytes / m_blockSize * m_blockSize;
    m_nextSlabBytes =
        std::max(std::min(2 * m_nextSlabBytes, platform::kLargePageBytes), m_blockSize);
}

void CBlockPool::ReleaseSlabs() {
    for (const Slab& slab : m_slabs) platform::FreeLargePages(slab.largePages, slab.size);
    m_slabs.clear();
    m_free = nullptr;
    m_unused = m_unusedEnd = nullptr;
    m_nextSlabBytes = std::max(kFirstSlabBytes, m_blockSize);
}

}  // namespace layers
