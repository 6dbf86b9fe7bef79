#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "layers/feature.h"
#include "layers/feature_list.h"
#include "layers/types.h"

namespace exporter {

// The inside points of a run's polygons, found ahead of the writing on the cores the run may
// use. Each point depends on its record's shape alone, so the document is the same byte for
// byte whichever thread found which point and however many there were. Helper threads take
// stretches of records in file order; a point asked for before its stretch is done is found
// by the asking thread, or waited for while it helps with another stretch. Owns the helpers
// and the points; the features are the list's, which must outlive this.
class CInsidePoints final {
public:
    // threads counts the asking thread; 0 means one per usable core.
    CInsidePoints(const CFeatureList& features, unsigned threads);
    ~CInsidePoints();
    CInsidePoints(const CInsidePoints&) = delete;
    CInsidePoints& operator=(const CInsidePoints&) = delete;

    // The inside point of a feature of the list; none for a feature of another kind, one
    // whose shape has none, or one not in the list. From one thread at a time.
    [[nodiscard]] std::optional<Point> Get(const CFeature& feature);

private:
    enum : std::uint8_t { kFree, kTaken, kDone };

    void Help();
    // Claims a free stretch and finds its points; false when none was free.
    bool TakeAny();
    void Find(std::size_t stretch);
    [[nodiscard]] std::optional<std::size_t> PositionOf(const CFeature& feature) const;

    std::vector<const CFeature*> m_features;                // non-owning, in list order
    std::vector<Point> m_points;                            // per position; NaN where there is none
    std::unique_ptr<std::atomic<std::uint8_t>[]> m_states;  // one per stretch
    std::size_t m_stretches = 0;
    std::atomic<std::size_t> m_next{0};  // where helpers look for a free stretch first
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_helpers;
};

}  // namespace exporter
