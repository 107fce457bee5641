// Points and rectangles of the control panel's client area, in pixels from its top-left corner.
//
// A rectangle holds the points with left <= x < right and top <= y < bottom, as window
// rectangles do; an empty one (right <= left or bottom <= top) holds none.
#pragma once

#include <algorithm>
#include <cstdint>

struct PanelPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const PanelPoint&, const PanelPoint&) = default;
};

struct PanelRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    friend bool operator==(const PanelRect&, const PanelRect&) = default;
};

inline bool IsEmpty(const PanelRect& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

inline bool Contains(const PanelRect& r, PanelPoint p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// The smallest rectangle that holds both; an empty one adds nothing.
inline PanelRect Union(const PanelRect& a, const PanelRect& b) {
    if (IsEmpty(a)) return b;
    if (IsEmpty(b)) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// Squared distance from a point to the nearest pixel of a rectangle; 0 inside it.
inline std::int64_t DistanceSquared(const PanelRect& r, PanelPoint p) {
    const std::int64_t dx = p.x < r.left ? r.left - p.x : p.x >= r.right ? p.x - (r.right - 1) : 0;
    const std::int64_t dy = p.y < r.top ? r.top - p.y : p.y >= r.bottom ? p.y - (r.bottom - 1) : 0;
    return dx * dx + dy * dy;
}
