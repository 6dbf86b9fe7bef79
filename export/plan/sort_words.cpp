#include "export/plan/sort_words.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <thread>
#include <utility>

#include "platform/process.h"

namespace exporter {

// A million words sorted whole cost the plan of a split more than its other steps together:
// dealt first into buckets by their top bits, each bucket is sorted within the cache.
void SortWords(std::vector<std::uint64_t>& words, unsigned threads) {
    constexpr std::size_t kWorthDealing = std::size_t{1} << 16;
    constexpr int kBucketBits = 16;
    const std::size_t n = words.size();
    if (n < kWorthDealing) {
        std::sort(words.begin(), words.end());
        return;
    }
    const auto bucketOf = [](std::uint64_t word) { return word >> (64 - kBucketBits); };
    constexpr std::size_t kBuckets = std::size_t{1} << kBucketBits;
    const unsigned wanted = std::max(threads == 0 ? platform::UsableCores() : threads, 1u);
    // Dealt in two halves side by side when there are two cores: each half's words go to
    // their bucket after the other half's, and the order within a bucket is the sort's.
    const std::size_t middle = wanted >= 2 ? n / 2 : n;
    const auto inHalves = [middle, n](const auto& work) {
        if (middle == n) {
            work(0, n, 0);
            return;
        }
        const std::jthread second([&work, middle, n] { work(middle, n, 1); });
        work(0, middle, 0);
    };
    // Each half's count of words in each bucket, then its next place there.
    std::array<std::vector<std::size_t>, 2> next{std::vector<std::size_t>(kBuckets, 0),
                                                 std::vector<std::size_t>(kBuckets, 0)};
    inHalves([&](std::size_t from, std::size_t to, std::size_t half) {
        for (std::size_t i = from; i < to; ++i) ++next[half][bucketOf(words[i])];
    });
    std::vector<std::size_t> starts(kBuckets + 1, 0);
    for (std::size_t b = 0; b < kBuckets; ++b) {
        starts[b + 1] = starts[b] + next[0][b] + next[1][b];
        next[1][b] = starts[b] + next[0][b];
        next[0][b] = starts[b];
    }
    std::vector<std::uint64_t> dealt(n);
    inHalves([&](std::size_t from, std::size_t to, std::size_t half) {
        for (std::size_t i = from; i < to; ++i) dealt[next[half][bucketOf(words[i])]++] = words[i];
    });
    const auto sortBuckets = [&](std::size_t from, std::size_t to) {
        for (std::size_t b = from; b < to; ++b) {
            const auto begin = dealt.begin() + static_cast<std::ptrdiff_t>(starts[b]);
            const auto end = dealt.begin() + static_cast<std::ptrdiff_t>(starts[b + 1]);
            if (end - begin > 1) std::sort(begin, end);
        }
    };
    const std::size_t buckets = starts.size() - 1;
    {
        // Each thread takes a run of buckets holding about its share of the words.
        std::vector<std::jthread> helpers;
        std::size_t from = 0;
        for (unsigned t = 1; t < wanted && from < buckets; ++t) {
            const std::size_t share = starts[from] + (n - starts[from]) / (wanted - t + 1);
            const auto to = static_cast<std::size_t>(
                std::upper_bound(starts.begin() + static_cast<std::ptrdiff_t>(from) + 1,
                                 starts.end() - 1, share) -
                starts.begin());
            helpers.emplace_back(sortBuckets, from, to);
            from = to;
        }
        sortBuckets(from, buckets);
    }
    words = std::move(dealt);
}

}  // namespace exporter
