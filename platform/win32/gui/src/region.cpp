#include "platform/win32/gui/src/region.h"

#include <algorithm>

namespace gui::win {

bool RectEmpty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

RECT RectIntersection(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (RectEmpty(r)) return RECT{0, 0, 0, 0};
    return r;
}

RECT Region::Bounds() const {
    if (rects_.empty()) return RECT{0, 0, 0, 0};
    RECT b = rects_.front();
    for (const RECT& r : rects_) {
        b.left = std::min(b.left, r.left);
        b.top = std::min(b.top, r.top);
        b.right = std::max(b.right, r.right);
        b.bottom = std::max(b.bottom, r.bottom);
    }
    return b;
}

bool Region::Contains(POINT p) const {
    return std::any_of(rects_.begin(), rects_.end(), [p](const RECT& r) {
        return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
    });
}

void Region::Add(const RECT& r) {
    if (RectEmpty(r)) return;
    Subtract(r);
    rects_.push_back(r);
}

void Region::Simplify(std::size_t maxRects) {
    if (rects_.size() <= maxRects) return;
    const RECT bounds = Bounds();
    rects_.assign(1, bounds);
}

void Region::Subtract(const RECT& cut) {
    if (RectEmpty(cut)) return;
    std::vector<RECT> kept;
    kept.reserve(rects_.size() + 4);
    for (const RECT& r : rects_) {
        const RECT common = RectIntersection(r, cut);
        if (RectEmpty(common)) {
            kept.push_back(r);
            continue;
        }
        // The bands above and below the cut, then the parts left and right of it.
        if (r.top < common.top) kept.push_back(RECT{r.left, r.top, r.right, common.top});
        if (common.bottom < r.bottom)
            kept.push_back(RECT{r.left, common.bottom, r.right, r.bottom});
        if (r.left < common.left)
            kept.push_back(RECT{r.left, common.top, common.left, common.bottom});
        if (common.right < r.right)
            kept.push_back(RECT{common.right, common.top, r.right, common.bottom});
    }
    rects_.swap(kept);
}

void Region::Intersect(const RECT& clip) {
    std::vector<RECT> kept;
    for (const RECT& r : rects_) {
        const RECT common = RectIntersection(r, clip);
        if (!RectEmpty(common)) kept.push_back(common);
    }
    rects_.swap(kept);
}

void Region::Offset(LONG dx, LONG dy) {
    for (RECT& r : rects_) {
        r.left += dx;
        r.right += dx;
        r.top += dy;
        r.bottom += dy;
    }
}

}  // namespace gui::win
