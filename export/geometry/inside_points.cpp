#include "export/geometry/inside_points.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "layers/geometry_util.h"
#include "platform/process.h"

namespace exporter {

namespace {

// Records per stretch: enough that claiming one costs nothing next to finding its points, few
// enough that the threads end together and the first placemark waits little.
constexpr std::size_t kStretch = 256;

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

std::optional<Point> InsidePointOf(const CFeature& feature) {
    Point p;
    if (feature.GetKind() != FK_POLYGON || !CGeometryUtil::Instance().InsidePoint(feature, p)) {
        return std::nullopt;
    }
    return p;
}

}  // namespace

CInsidePoints::CInsidePoints(const CFeatureList& features, unsigned threads) {
    m_features.reserve(static_cast<std::size_t>(std::max(features.GetCount(), 0)));
    CFeatureList::Cursor cursor;
    features.Begin(cursor);
    while (const CFeature* feature = features.Next(cursor)) m_features.push_back(feature);
    m_points.assign(m_features.size(), Point{kNone, kNone});
    m_stretches = (m_features.size() + kStretch - 1) / kStretch;
    m_states = std::make_unique<std::atomic<std::uint8_t>[]>(m_stretches);

    const unsigned wanted = threads == 0 ? platform::UsableCores() : threads;
    const std::size_t helpers = std::min<std::size_t>(wanted > 0 ? wanted - 1 : 0, m_stretches);
    for (std::size_t i = 0; i < helpers; ++i) {
        // Without a thread the asking one finds every point itself.
        try {
            m_helpers.emplace_back([this] { Help(); });
        } catch (const std::system_error&) {
            break;
        }
    }
}

CInsidePoints::~CInsidePoints() {
    m_stop.store(true, std::memory_order_relaxed);
    for (std::thread& helper : m_helpers) helper.join();
}

void CInsidePoints::Help() {
    while (!m_stop.load(std::memory_order_relaxed) && TakeAny()) {
    }
}

bool CInsidePoints::TakeAny() {
    // Every stretch is passed here once; one the asking thread claimed meanwhile is skipped.
    for (std::size_t s = m_next.fetch_add(1); s < m_stretches; s = m_next.fetch_add(1)) {
        std::uint8_t expected = kFree;
        if (m_states[s].compare_exchange_strong(expected, kTaken)) {
            Find(s);
            return true;
        }
    }
    return false;
}

void CInsidePoints::Find(std::size_t stretch) {
    const std::size_t end = std::min((stretch + 1) * kStretch, m_features.size());
    for (std::size_t i = stretch * kStretch; i < end; ++i) {
        if (const auto p = InsidePointOf(*m_features[i])) m_points[i] = *p;
    }
    m_states[stretch].store(kDone, std::memory_order_release);
    m_states[stretch].notify_all();
}

std::optional<std::size_t> CInsidePoints::PositionOf(const CFeature& feature) const {
    // Records load in file order, each at its number's position unless an unreadable one
    // was left out before it.
    const std::int32_t number = feature.GetNumber();
    if (number >= 0 && static_cast<std::size_t>(number) < m_features.size() &&
        m_features[static_cast<std::size_t>(number)] == &feature) {
        return static_cast<std::size_t>(number);
    }
    const auto at =
        std::lower_bound(m_features.begin(), m_features.end(), number,
                         [](const CFeature* f, std::int32_t n) { return f->GetNumber() < n; });
    if (at == m_features.end() || *at != &feature) return std::nullopt;
    return static_cast<std::size_t>(at - m_features.begin());
}

std::optional<Point> CInsidePoints::Get(const CFeature& feature) {
    const std::optional<std::size_t> position = PositionOf(feature);
    if (!position) return InsidePointOf(feature);
    const std::size_t stretch = *position / kStretch;
    std::atomic<std::uint8_t>& state = m_states[stretch];
    std::uint8_t expected = kFree;
    if (state.compare_exchange_strong(expected, kTaken)) Find(stretch);
    // A helper has it: help with another stretch meanwhile, or wait once none is left.
    while (state.load(std::memory_order_acquire) != kDone) {
        if (!TakeAny()) state.wait(kTaken, std::memory_order_acquire);
    }
    const Point& p = m_points[*position];
    if (std::isnan(p.x)) return std::nullopt;
    return p;
}

}  // namespace exporter
