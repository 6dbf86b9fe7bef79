#include "export/kept_layers.h"

#include <utility>

namespace exporter {

void CKeptLayers::Keep(std::unique_ptr<CHeld> held) {
    {
        const std::lock_guard lock(m_mutex);
        m_held.swap(held);
    }
    // What was kept before goes here, outside the lock, so another run's hand-over does not
    // wait for it.
}

bool CKeptLayers::IsEmpty() const {
    const std::lock_guard lock(m_mutex);
    return m_held == nullptr;
}

}  // namespace exporter
