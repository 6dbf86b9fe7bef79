#include "platform/page_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void ExpectAlignedZeroFilledAndWritable(std::size_t bytes) {
    void* block = platform::AllocateLargePages(bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % platform::kLargePageBytes, 0u);
    auto* data = static_cast<unsigned char*>(block);
    EXPECT_TRUE(std::all_of(data, data + bytes, [](unsigned char b) { return b == 0; }));
    std::memset(data, 0xA5, bytes);
    EXPECT_EQ(data[bytes - 1], 0xA5);
    platform::FreeLargePages(block, bytes);
}

TEST(LargePages, BlockIsAlignedZeroFilledAndWritable) {
    ExpectAlignedZeroFilledAndWritable(2 * platform::kLargePageBytes);
    platform::FreeLargePages(nullptr, platform::kLargePageBytes);  // nothing to give back
}

// The page timed is the block's first, written while it is handed out: the block must still
// read as zeros, and the blocks after a slow page, in small pages, behave the same.
TEST(LargePages, ASlowPageTurnsLaterBlocksToSmallPagesAlike) {
    platform::SetSlowLargePage(std::chrono::nanoseconds{0});
    ExpectAlignedZeroFilledAndWritable(3 * platform::kLargePageBytes);
    EXPECT_FALSE(platform::LargePagesAdvised());
    ExpectAlignedZeroFilledAndWritable(platform::kLargePageBytes);
    platform::SetSlowLargePage(std::chrono::milliseconds{1});
}

// Faulting memory in ahead writes nothing into it: filled meanwhile by the thread that owns it,
// it holds what that thread wrote, and the rest reads as the zeros it was given with.
TEST(PagesAhead, FaultsInWithoutWritingWhileTheOwnerFills) {
    constexpr std::size_t kCount = std::size_t{3} << 20;  // 24 MiB of words
    constexpr std::size_t kFilled = std::size_t{1} << 20;
    auto* const words = static_cast<std::uint64_t*>(std::calloc(kCount, sizeof(std::uint64_t)));
    ASSERT_NE(words, nullptr);
    {
        const platform::CPagesAhead ahead(words, kCount * sizeof(std::uint64_t));
        for (std::size_t i = 0; i < kFilled; ++i) words[i] = i * 7 + 1;
    }
    bool same = true;
    for (std::size_t i = 0; i < kCount; ++i)
        same = same && words[i] == (i < kFilled ? i * 7 + 1 : 0);
    EXPECT_TRUE(same);
    std::free(words);
    const char small[16] = {};
    const platform::CPagesAhead none(small, sizeof small);  // too little to be worth a thread
}

// Blocks made ready ahead come aligned, zero-filled, writable and apart; the one left untaken
// goes back with its maker.
TEST(BlocksAhead, HandsOverZeroFilledBlocksOneAfterAnother) {
    constexpr std::size_t kBytes = platform::kLargePageBytes;
    platform::CBlocksAhead ahead(kBytes);
    std::vector<unsigned char*> blocks;
    for (int i = 0; i < 3; ++i) {
        auto* block = static_cast<unsigned char*>(ahead.Take());
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % platform::kLargePageBytes, 0u);
        EXPECT_TRUE(std::all_of(block, block + kBytes, [](unsigned char b) { return b == 0; }));
        std::memset(block, 0x5A + i, kBytes);
        blocks.push_back(block);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(blocks[i][0], 0x5A + i);
        EXPECT_EQ(blocks[i][kBytes - 1], 0x5A + i);
        platform::FreeLargePages(blocks[i], kBytes);
    }
}

}  // namespace
