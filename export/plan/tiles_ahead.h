#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "export/plan/regionator.h"
#include "layers/types.h"

namespace exporter {

// One tile of the tree with its own items, in rank order.
struct SettledTile {
    RegionTile tile;  // firstChild and childCount not yet set
    std::span<const std::uint32_t> items;
};

// Regionate's tiles handed out one by one while the rest of the tree is still being filed,
// on a thread of its own when threads (0: every usable core) allows two or more: the writer
// of the tiles starts on the first tile as soon as it is settled instead of after the last.
// The tiles are those of Regionate, in its order, on any number of threads.
class CTilesAhead final {
public:
    // Owns the boxes and ranks until the filing no longer needs them (early: see Regionate),
    // then lets them go. order, when not empty, is the items' rank order already known
    // (RegionateInOrder), else the ranks are sorted.
    CTilesAhead(std::vector<Bounds> boxes, std::vector<double> ranks,
                std::vector<std::uint32_t> order, std::uint32_t tileSize, unsigned threads);
    CTilesAhead(const CTilesAhead&) = delete;
    CTilesAhead& operator=(const CTilesAhead&) = delete;
    ~CTilesAhead() = default;

    // Tile number t (they are asked for in order), waiting until it is settled; none past the
    // last tile. Rethrows what filing the tree threw.
    [[nodiscard]] std::optional<SettledTile> Next(std::size_t t);
    // The whole tree, once filed: the items the tiles handed out point into stay put.
    [[nodiscard]] Regionation Finish();

private:
    void File();

    std::vector<Bounds> m_boxes;
    std::vector<double> m_ranks;
    std::vector<std::uint32_t> m_order;
    std::uint32_t m_tileSize;
    unsigned m_threads;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<SettledTile> m_settled;  // guarded by m_mutex, like the three below
    bool m_done = false;
    std::exception_ptr m_failure;
    Regionation m_tree;
    // Last, so that it starts once everything it uses is made and is joined first.
    std::jthread m_filer;
};

}  // namespace exporter
