#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace exporter {

// Below this many values a second thread costs more than it saves.
inline constexpr std::size_t kSortOnCoresFrom = std::size_t{1} << 15;

// Sorts values ascending on up to two threads (threads 0: as many as there are usable cores):
// the halves side by side, then merged. Values that compare equal must be alike (keys that
// carry their item's number), so the order is the one std::sort gives on any thread count.
template <typename T>
void SortOnCores(std::vector<T>& values, unsigned threads) {
    if (threads == 0) threads = platform::UsableCores();
    if (threads < 2 || values.size() < kSortOnCoresFrom) {
        std::sort(values.begin(), values.end());
        return;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    {
        const std::jthread first([&values, middle] { std::sort(values.begin(), middle); });
        std::sort(middle, values.end());
    }
    std::inplace_merge(values.begin(), middle, values.end());
}

}  // namespace exporter
