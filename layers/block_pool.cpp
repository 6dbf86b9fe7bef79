#include "layers/block_pool.h"

#include <algorithm>
#include <new>

namespace layers {

namespace {

constexpr std::size_t kBlocksPerSlab = 4096;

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

CBlockPool::CBlockPool(std::size_t blockSize)
    // Every block must hold a free-list link and keep the next block aligned for one.
    : m_blockSize((std::max(blockSize, sizeof(FreeBlock)) + alignof(FreeBlock) - 1) /
                  alignof(FreeBlock) * alignof(FreeBlock)) {}

void* CBlockPool::Allocate(std::size_t size) {
    if (!kPooling || size > m_blockSize) return ::operator new(size);
    const std::lock_guard<std::mutex> guard(m_lock);
    if (m_free == nullptr) Grow();
    FreeBlock* block = m_free;
    m_free = block->next;
    return block;
}

void CBlockPool::Free(void* block, std::size_t size) {
    if (block == nullptr) return;
    if (!kPooling || size > m_blockSize) {
        ::operator delete(block);
        return;
    }
    const std::lock_guard<std::mutex> guard(m_lock);
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = m_free;
    m_free = freed;
}

void CBlockPool::Grow() {
    // Slabs from operator new[] are aligned for any standard type; blocks keep that alignment
    // for the pooled classes, whose members are at most pointer-aligned.
    auto slab = std::make_unique<std::byte[]>(m_blockSize * kBlocksPerSlab);
    for (std::size_t i = kBlocksPerSlab; i-- > 0;) {
        auto* block = reinterpret_cast<FreeBlock*>(slab.get() + i * m_blockSize);
        block->next = m_free;
        m_free = block;
    }
    m_slabs.push_back(std::move(slab));
}

}  // namespace layers
