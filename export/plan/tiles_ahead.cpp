/*
 * Files the tree and hands out its tiles while that goes on. File queues each settled tile under
 * the mutex and signals; Next waits for a tile by number, and Finish waits for the end and gives
 * the tree away. What the filing throws is kept and rethrown from those two.
 */
#include "export/plan/tiles_ahead.h"

#include <utility>

#include "platform/process.h"

namespace exporter {

CTilesAhead::CTilesAhead(std::vector<Bounds> boxes, std::vector<double> ranks,
                         std::vector<std::uint32_t> order, std::uint32_t tileSize, unsigned threads)
    : m_boxes(std::move(boxes)),
      m_ranks(std::move(ranks)),
      m_order(std::move(order)),
      m_tileSize(tileSize),
      m_threads(threads == 0 ? platform::UsableCores() : threads) {
    // On one core a thread would only take turns with the writer.
    if (m_threads < 2) {
        // The whole tree is filed before the constructor returns; a failure still waits for Next
        // or Finish.
        File();
    } else {
        m_filer = std::jthread([this] { File(); });
    }
}

void CTilesAhead::File() {
    try {
        const auto settled = [this](const RegionTile& tile, std::span<const std::uint32_t> items) {
            const std::lock_guard lock(m_mutex);
            m_settled.push_back({tile, items});
            m_changed.notify_one();
        };
        // The order stands for the ranks; without it they are let go once sorted.
        if (!m_order.empty()) m_ranks = std::vector<double>();
        Regionation tree =
            m_order.empty()
                ? Regionate(std::move(m_boxes), std::move(m_ranks), m_tileSize, m_threads, settled)
                : RegionateInOrder(std::move(m_boxes), std::move(m_order), m_tileSize, m_threads,
                                   settled);
        const std::lock_guard lock(m_mutex);
        // Moving hands over the vectors' buffers, so spans already given out still point at the
        // items.
        m_tree = std::move(tree);
        m_done = true;
    } catch (...) {
        const std::lock_guard lock(m_mutex);
        m_failure = std::current_exception();
        m_done = true;
    }
    m_changed.notify_one();
}

std::optional<SettledTile> CTilesAhead::Next(std::size_t t) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return t < m_settled.size() || m_done; });
    // Tiles settled before a failure still come out: with 3 settled, Next(3) is the first to
    // rethrow.
    if (t < m_settled.size()) return m_settled[t];
    if (m_failure) std::rethrow_exception(m_failure);
    return std::nullopt;
}

Regionation CTilesAhead::Finish() {
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_done; });
        if (m_failure) std::rethrow_exception(m_failure);
    }
    if (m_filer.joinable()) m_filer.join();
    // Moved out, so only the first call gets the tree, and the spans live only as long as its
    // items.
    return std::move(m_tree);
}

}  // namespace exporter
