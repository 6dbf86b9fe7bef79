#include "platform/page_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

}  // namespace
