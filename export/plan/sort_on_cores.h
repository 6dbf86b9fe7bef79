#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace exporter {

// Below this many values a second thread costs more than it saves.
inline constexpr std::size_t kSortOnCoresFrom = std::size_t{1} << 15;

// Sorts values ascending in two runs side by side on two threads, when threads (0: as many as
// there are usable cores) allows and there are enough of them, else as one run; returns where
// the second run starts (the end for one run). VisitSorted then reads both runs in one order,
// without a buffer to merge them into.
template <typename T>
std::size_t SortRunsOnCores(std::vector<T>& values, unsigned threads) {
    if (threads == 0) threads = platform::UsableCores();
    if (threads < 2 || values.size() < kSortOnCoresFrom) {
        std::sort(values.begin(), values.end());
        return values.size();
    }
    const std::size_t middle = values.size() / 2;
    const auto split = values.begin() + static_cast<std::ptrdiff_t>(middle);
    {
        const std::jthread first([&values, split] { std::sort(values.begin(), split); });
        std::sort(split, values.end());
    }
    return middle;
}

// Calls visit with every value of the two sorted runs values holds (the second from middle
// on) in ascending order. Values that compare equal must be alike (keys that carry their
// item's number), so the order is the one std::sort gives, however the runs were cut.
template <typename T, typename Visit>
void VisitSorted(const std::vector<T>& values, std::size_t middle, Visit visit) {
    std::size_t a = 0;
    std::size_t b = middle;
    while (a < middle && b < values.size())
        visit(values[b] < values[a] ? values[b++] : values[a++]);
    while (a < middle) visit(values[a++]);
    while (b < values.size()) visit(values[b++]);
}

}  // namespace exporter
