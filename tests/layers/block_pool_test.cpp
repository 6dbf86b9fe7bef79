#include "layers/block_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Fills each block with its own byte and checks every one afterwards: overlapping blocks, or
// blocks cut past the end of a slab, would overwrite one another (or fault).
void FillAndCheck(const std::vector<std::pair<void*, std::size_t>>& blocks) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        std::memset(blocks[i].first, static_cast<int>(i % 251), blocks[i].second);
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto* bytes = static_cast<const unsigned char*>(blocks[i].first);
        ASSERT_TRUE(std::all_of(bytes, bytes + blocks[i].second,
                                [i](unsigned char b) { return b == i % 251; }))
            << "block " << i;
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(blocks[i].first) % alignof(double), 0u);
    }
}

// Enough blocks to run through the small slabs into several large-page ones, then all freed
// (the slabs go back) and the pool used again.
TEST(CBlockPool, BlocksStayApartAcrossSlabsAndAfterEveryBlockWasFreed) {
    layers::CBlockPool pool(40);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        std::vector<std::pair<void*, std::size_t>> blocks;
        for (int i = 0; i < 200000; ++i) blocks.emplace_back(pool.Allocate(40), 40);
        // A larger request (a derived class) comes from the heap and goes back there.
        blocks.emplace_back(pool.Allocate(72), 72);
        FillAndCheck(blocks);
        // A block freed and asked for again, as a layer cleared and reloaded does.
        pool.Free(blocks[5].first, 40);
        blocks[5].first = pool.Allocate(40);
        FillAndCheck(blocks);
        for (const auto& [block, size] : blocks) pool.Free(block, size);
    }
}

// With its slabs made ready on another core as well: the memory of a slab is the arena's only
// once handed over, and the spare one goes when every block has been freed.
TEST(CBumpArena, BlocksOfEverySizeStayApartAndAligned) {
    for (const bool blocksAhead : {false, true}) {
        layers::CBumpArena arena(blocksAhead);
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(testing::Message() << "ahead " << blocksAhead << ", pass " << pass);
            std::vector<std::pair<void*, std::size_t>> blocks;
            for (std::size_t i = 0; i < 40000; ++i) {
                // Odd sizes, now and then one too large for a slab's end (from the heap).
                const std::size_t size = i % 997 == 0 ? std::size_t{100} << 10 : 8 + (i * 37) % 389;
                void* block = arena.Allocate(size);
                ASSERT_NE(block, nullptr);
                blocks.emplace_back(block, size);
            }
            FillAndCheck(blocks);
            for (const auto& [block, size] : blocks) arena.Free(block, size);
        }
    }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Reads a byte the way a stray pointer would, so the compiler keeps the access.
unsigned char Touch(const void* block, std::ptrdiff_t offset) {
    return *(static_cast<const volatile unsigned char*>(block) + offset);
}

// The pools hand out memory of their own slabs, which the sanitizer cannot see into; they
// poison what is not in use, so the sanitizer build still reports the faults it would on the
// heap. Each fault is provoked with a neighbour still in use, so the slab stays allocated.
TEST(CBlockPoolDeathTest, UseAfterFreeAndOverrunInsideASlabAreReportedUnderTheSanitizer) {
    if (!kAddressSanitizer) GTEST_SKIP() << "needs a build with AddressSanitizer";
    layers::CBlockPool pool(40);
    void* kept = pool.Allocate(40);
    void* freed = pool.Allocate(40);
    void* next = pool.Allocate(40);
    pool.Free(freed, 40);
    EXPECT_DEATH((void)Touch(freed, 8), "use-after-poison");
    EXPECT_DEATH((void)Touch(kept, 40), "use-after-poison");
    EXPECT_DEATH((void)Touch(next, -1), "use-after-poison");
    EXPECT_EQ(Touch(kept, 39), Touch(kept, 39));  // the block itself stays readable
    pool.Free(kept, 40);
    pool.Free(next, 40);

    layers::CBumpArena arena;
    void* first = arena.Allocate(20);
    void* gone = arena.Allocate(64);
    void* last = arena.Allocate(8);
    arena.Free(gone, 64);
    EXPECT_DEATH((void)Touch(gone, 0), "use-after-poison");
    EXPECT_DEATH((void)Touch(first, 20), "use-after-poison");
    EXPECT_DEATH((void)Touch(last, 8), "use-after-poison");
    arena.Free(first, 20);
    arena.Free(last, 8);
}

}  // namespace
