#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace layers {

// Hands out blocks of one size from large slabs and keeps freed blocks for reuse. Layers hold
// one feature and one attribute record per shapefile record; the general heap would add a
// header and round each of those small objects up, a fifth or more of their size. Once the
// last block in use is freed, as when a run's layers are destroyed, every slab goes back to
// the system at once.
class CBlockPool final {
public:
    explicit CBlockPool(std::size_t blockSize);
    ~CBlockPool();
    CBlockPool(const CBlockPool&) = delete;
    CBlockPool& operator=(const CBlockPool&) = delete;

    // A request of another size (a derived class) goes to the general heap.
    [[nodiscard]] void* Allocate(std::size_t size);
    void Free(void* block, std::size_t size);

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    // A slab of large pages (from platform::AllocateLargePages), else one from the heap.
    struct Slab {
        std::byte* largePages = nullptr;
        std::size_t size = 0;
        std::unique_ptr<std::byte[]> heap;
    };

    // Guards the pool for the few instructions each call takes; a mutex would cost more than
    // the rest of the call.
    class CSpinGuard {
    public:
        explicit CSpinGuard(std::atomic_flag& busy);
        ~CSpinGuard() { m_busy.clear(std::memory_order_release); }
        CSpinGuard(const CSpinGuard&) = delete;
        CSpinGuard& operator=(const CSpinGuard&) = delete;

    private:
        std::atomic_flag& m_busy;
    };

    void Grow();
    void ReleaseSlabs();

    std::size_t m_blockSize;
    std::atomic_flag m_busy;
    FreeBlock* m_free = nullptr;
    // The part of the newest slab never handed out: blocks are cut from it in order, so a
    // fresh slab is touched only as far as it is used.
    std::byte* m_unused = nullptr;
    std::byte* m_unusedEnd = nullptr;
    std::size_t m_inUse = 0;
    std::size_t m_nextSlabBytes = 0;
    std::vector<Slab> m_slabs;
};

// The pool for objects of type T, created on first use and never destroyed, so objects that
// outlive static destruction can still be freed.
template <typename T>
CBlockPool& PoolOf() {
    static CBlockPool* pool = new CBlockPool(sizeof(T));
    return *pool;
}

}  // namespace layers
