#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace layers {

// Hands out blocks of one size from large slabs and keeps freed blocks for reuse. Layers hold
// one feature and one attribute record per shapefile record; the general heap would add a
// header and round each of those small objects up, a fifth or more of their size. Slabs are
// kept for the next layer, never returned.
class CBlockPool final {
public:
    explicit CBlockPool(std::size_t blockSize);
    CBlockPool(const CBlockPool&) = delete;
    CBlockPool& operator=(const CBlockPool&) = delete;

    // A request of another size (a derived class) goes to the general heap.
    [[nodiscard]] void* Allocate(std::size_t size);
    void Free(void* block, std::size_t size);

private:
    struct FreeBlock {
        FreeBlock* next;
    };

    void Grow();

    std::size_t m_blockSize;
    std::mutex m_lock;
    FreeBlock* m_free = nullptr;
    std::vector<std::unique_ptr<std::byte[]>> m_slabs;
};

// The pool for objects of type T, created on first use and never destroyed, so objects that
// outlive static destruction can still be freed.
template <typename T>
CBlockPool& PoolOf() {
    static CBlockPool* pool = new CBlockPool(sizeof(T));
    return *pool;
}

}  // namespace layers
