#pragma once

#include <cstdint>
#include <vector>

namespace exporter {

// Sorts distinct words whose top bits are spread about evenly (a quadtree's coarse cells, a
// scramble), in buckets by those bits shared among threads (0: one per usable core). Distinct
// words have one order, whatever the threads.
void SortWords(std::vector<std::uint64_t>& words, unsigned threads);

}  // namespace exporter
