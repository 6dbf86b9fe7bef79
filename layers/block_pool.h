#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/page_memory.h"

namespace layers {

// Guards a pool for the few instructions each of its calls takes; a mutex would cost more
// than the rest of the call.
class CSpinGuard {
public:
    explicit CSpinGuard(std::atomic_flag& busy);
    ~CSpinGuard() { m_busy.clear(std::memory_order_release); }
    CSpinGuard(const CSpinGuard&) = delete;
    CSpinGuard& operator=(const CSpinGuard&) = delete;

private:
    std::atomic_flag& m_busy;
};

// The slabs a pool or an arena cuts its blocks from, and the count of its blocks in use. They
// start small, for the many small layers of a session, and double up to a large page; from
// then on each slab is one large page, so a big layer fills its memory with few page faults.
// Not guarded: its owner calls it under its own lock.
class CSlabs {
public:
    CSlabs() = default;
    // blocksAhead: once slabs reach their full size, each next one is made ready on another
    // core while the newest is cut, for an owner that fills a great deal in one go.
    explicit CSlabs(bool blocksAhead) : m_blocksAhead(blocksAhead) {}
    ~CSlabs() { Release(); }
    CSlabs(const CSlabs&) = delete;
    CSlabs& operator=(const CSlabs&) = delete;

    // The next bytes of the newest slab, after a new slab when the newest has fewer left,
    // counted in use and left poisoned. Throws std::bad_alloc when memory runs out. Blocks are
    // cut in order, so a fresh slab is touched only as far as it is used.
    [[nodiscard]] std::byte* Cut(std::size_t bytes);
    // Counts a block its owner hands out again.
    void CountReused() { ++m_inUse; }
    // Counts a block given back. After the last, every slab goes back to the system at once
    // and the result is true: the block, and any the owner kept for reuse, are gone.
    [[nodiscard]] bool GiveBack();
    [[nodiscard]] std::size_t GetBlocksInUse() const { return m_inUse; }

private:
    void Release();

    // A new slab of bytes, poisoned.
    [[nodiscard]] std::byte* Add(std::size_t bytes);

    // A slab of large pages (from platform::AllocateLargePages), else one from the heap.
    struct Slab {
        std::byte* largePages = nullptr;
        std::size_t size = 0;
        std::unique_ptr<std::byte[]> heap;
    };

    std::vector<Slab> m_slabs;
    bool m_blocksAhead = false;
    std::unique_ptr<platform::CBlocksAhead> m_ahead;
    std::size_t m_nextBytes = 0;
    // The part of the newest slab never handed out.
    std::byte* m_unused = nullptr;
    std::byte* m_unusedEnd = nullptr;
    std::size_t m_inUse = 0;
};

// Hands out blocks of one size from large slabs and keeps freed blocks for reuse. Layers hold
// one feature and one attribute record per shapefile record; the general heap would add a
// header and round each of those small objects up, a fifth or more of their size. Once the
// last block in use is freed, as when a run's layers are destroyed, every slab goes back to
// the system at once.
class CBlockPool final {
public:
    explicit CBlockPool(std::size_t blockSize);
    CBlockPool(const CBlockPool&) = delete;
    CBlockPool& operator=(const CBlockPool&) = delete;

    // A request of another size (a derived class) goes to the general heap.
    [[nodiscard]] void* Allocate(std::size_t size);
    void Free(void* block, std::size_t size);

    // Blocks handed out and not given back. A pooled object that is never freed hides in a
    // slab the pool still holds, out of a leak checker's sight; this count shows it.
    [[nodiscard]] std::size_t GetBlocksInUse() const;

private:
    struct FreeBlock {
        FreeBlock* next;
    };

    std::size_t m_blockSize;
    mutable std::atomic_flag m_busy;
    FreeBlock* m_free = nullptr;
    CSlabs m_slabs;
};

// Hands out blocks of any size, cut in order from large slabs, and never reuses a freed one:
// for the geometry a layer copies once per record while it loads and frees all together when
// it goes. Once every block is freed, every slab goes back to the system at once. Large
// blocks go to the general heap.
class CBumpArena final {
public:
    CBumpArena() = default;
    // blocksAhead as for CSlabs.
    explicit CBumpArena(bool blocksAhead) : m_slabs(blocksAhead) {}
    CBumpArena(const CBumpArena&) = delete;
    CBumpArena& operator=(const CBumpArena&) = delete;

    // Aligned for doubles and pointers; none when memory runs out.
    [[nodiscard]] void* Allocate(std::size_t bytes);
    // bytes as asked of Allocate.
    void Free(void* block, std::size_t bytes);
    // Blocks handed out and not given back, as CBlockPool counts them.
    [[nodiscard]] std::size_t GetBlocksInUse() const;

    // The one arena for feature geometry, created on first use and never destroyed.
    [[nodiscard]] static CBumpArena& ForGeometry();

private:
    mutable std::atomic_flag m_busy;
    CSlabs m_slabs;
};

// The pool for objects of type T, created on first use and never destroyed, so objects that
// outlive static destruction can still be freed.
template <typename T>
CBlockPool& PoolOf() {
    static CBlockPool* pool = new CBlockPool(sizeof(T));
    return *pool;
}

}  // namespace layers
