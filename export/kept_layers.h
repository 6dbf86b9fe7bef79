#pragma once

#include <memory>
#include <mutex>

namespace exporter {

// The layers a run loaded (features, record tables, pools), handed to the caller at the run's
// end instead of destroyed there. A process that exits right after need not pay for freeing
// them piece by piece: the memory stays reachable through this holder until it goes. Owns what
// the last run that was given it loaded; a later run's layers replace them, from any thread.
class CKeptLayers final {
public:
    // What a run hands over; the run alone knows what it holds.
    class CHeld {
    public:
        virtual ~CHeld() = default;
    };

    CKeptLayers() = default;
    CKeptLayers(const CKeptLayers&) = delete;
    CKeptLayers& operator=(const CKeptLayers&) = delete;

    // Takes held, destroying what was kept before.
    void Keep(std::unique_ptr<CHeld> held);
    [[nodiscard]] bool IsEmpty() const;

private:
    mutable std::mutex m_mutex;
    std::unique_ptr<CHeld> m_held;
};

}  // namespace exporter
