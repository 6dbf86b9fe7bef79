#include "export/plan/sort_words.h"

#include <algorithm>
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
    std::vector<std::size_t> starts((std::size_t{1} << kBucketBits) + 1, 0);
    for (const std::uint64_t word : words) ++starts[bucketOf(word) + 1];
    for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
    std::vector<std::uint64_t> dealt(n);
    {
        std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
        for (const std::uint64_t word : words) dealt[next[bucketOf(word)]++] = word;
    }
    const auto sortBuckets = [&](std::size_t from, std::size_t to) {
        for (std::size_t b = from; b < to; ++b) {
            const auto begin = dealt.begin() + static_cast<std::ptrdiff_t>(starts[b]);
            const auto end = dealt.begin() + static_cast<std::ptrdiff_t>(starts[b + 1]);
            if (end - begin > 1) std::sort(begin, end);
        }
    };
    const std::size_t buckets = starts.size() - 1;
    const unsigned wanted = std::max(threads == 0 ? platform::UsableCores() : threads, 1u);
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
