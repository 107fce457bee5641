// A region of whole pixels as a set of rectangles that do not overlap: the update region of a
// window and the clip of its device contexts.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/win32/gui/gui_types.h"

namespace gui::win {

bool RectEmpty(const RECT& r);
// The common part of two rectangles ({0, 0, 0, 0} when they do not meet).
RECT RectIntersection(const RECT& a, const RECT& b);

class Region {
public:
    bool Empty() const { return rects_.empty(); }
    const std::vector<RECT>& Rects() const { return rects_; }
    // The smallest rectangle around the region ({0, 0, 0, 0} when empty).
    RECT Bounds() const;
    bool Contains(POINT p) const;

    void Clear() { rects_.clear(); }
    void Add(const RECT& r);
    void Subtract(const RECT& r);
    void Intersect(const RECT& r);
    void Offset(LONG dx, LONG dy);
    // With more than `maxRects` rectangles the region becomes its bounding box (it then covers
    // more than before, never less).
    void Simplify(std::size_t maxRects);

private:
    std::vector<RECT> rects_;
};

}  // namespace gui::win
