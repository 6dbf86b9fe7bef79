#include "export/plan/sort_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// The words are dealt into buckets by their top bits in two halves side by side, then each
// bucket is sorted: the order std::sort gives, on any number of threads, for buckets crowded
// or empty, counts odd or even, and sets below the size worth dealing.
TEST(SortWords, GivesTheSortedOrderOnAnyNumberOfThreads) {
    std::mt19937_64 random(17);
    const auto words = [&random](std::size_t count, bool crowded) {
        std::vector<std::uint64_t> made;
        for (std::size_t i = 0; i < count; ++i) {
            // Crowded: most words share their top bits, and with them one bucket.
            const std::uint64_t word = random();
            made.push_back(crowded && i % 4 != 0 ? (word >> 20) | (std::uint64_t{0xabcd} << 48)
                                                 : word);
        }
        std::sort(made.begin(), made.end());
        made.erase(std::unique(made.begin(), made.end()), made.end());
        std::shuffle(made.begin(), made.end(), random);
        return made;
    };
    for (const std::size_t count : {std::size_t{1000}, std::size_t{200001}, std::size_t{200000}}) {
        for (const bool crowded : {false, true}) {
            const std::vector<std::uint64_t> input = words(count, crowded);
            std::vector<std::uint64_t> expected = input;
            std::sort(expected.begin(), expected.end());
            for (const unsigned threads : {1u, 2u, 3u}) {
                SCOPED_TRACE(std::to_string(input.size()) + (crowded ? " crowded, " : ", ") +
                             std::to_string(threads) + " threads");
                std::vector<std::uint64_t> sorted = input;
                exporter::SortWords(sorted, threads);
                EXPECT_TRUE(sorted == expected);
            }
        }
    }
}

}  // namespace
