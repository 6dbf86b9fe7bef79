#pragma once

#include <algorithm>
#include <atomic>
#include <limits>

// A position in the units of the shapefile's coordinates.
struct Point {
    double x = 0.0;
    double y = 0.0;
};

// Always xmin, ymin, xmax, ymax.
struct Bounds {
    double xmin = 0.0;
    double ymin = 0.0;
    double xmax = 0.0;
    double ymax = 0.0;
};

// A box that the first position extended into it replaces: minimum above maximum.
inline constexpr Bounds kEmptyBounds{
    std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};

// Grows b to hold the position.
inline void ExtendBounds(Bounds& b, double x, double y) {
    b.xmin = std::min(b.xmin, x);
    b.ymin = std::min(b.ymin, y);
    b.xmax = std::max(b.xmax, x);
    b.ymax = std::max(b.ymax, y);
}

// Grows b to hold the box.
inline void ExtendBounds(Bounds& b, const Bounds& other) {
    b.xmin = std::min(b.xmin, other.xmin);
    b.ymin = std::min(b.ymin, other.ymin);
    b.xmax = std::max(b.xmax, other.xmax);
    b.ymax = std::max(b.ymax, other.ymax);
}

inline constexpr int FK_POINT = 0;
inline constexpr int FK_LINE = 1;
inline constexpr int FK_POLYGON = 2;
// Points in one record, with no order or parts (MultiPoint and its Z and M variants).
inline constexpr int FK_MULTIPOINT = 3;

inline constexpr int FIELD_STRING = 0;
inline constexpr int FIELD_INTEGER = 1;
inline constexpr int FIELD_DOUBLE = 2;
inline constexpr int FIELD_OTHER = 99;

inline constexpr int LAYER_SPATIAL = 0;
inline constexpr int LAYER_TABLE = 1;

inline constexpr int STORE_LIST = 0;
inline constexpr int STORE_MAP = 1;

// Loading loops test the flag before each record and stop once it is set; another thread may
// set it meanwhile. A null flag never cancels.
using CancelFlag = const std::atomic<bool>*;

[[nodiscard]] inline bool IsCancelled(CancelFlag flag) {
    return flag != nullptr && flag->load(std::memory_order_relaxed);
}
