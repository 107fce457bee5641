// Rectangle arithmetic.
#include <algorithm>

#include "platform/win32/gui/src/region.h"
#include "platform/win32/gui/winuser.h"

extern "C" {

BOOL WINAPI SetRect(LPRECT rect, int left, int top, int right, int bottom) {
    if (!rect) return FALSE;
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}

BOOL WINAPI SetRectEmpty(LPRECT rect) {
    return SetRect(rect, 0, 0, 0, 0);
}

BOOL WINAPI CopyRect(LPRECT to, const RECT* from) {
    if (!to || !from) return FALSE;
    *to = *from;
    return TRUE;
}

BOOL WINAPI IsRectEmpty(const RECT* rect) {
    return !rect || gui::win::RectEmpty(*rect);
}

BOOL WINAPI EqualRect(const RECT* a, const RECT* b) {
    if (!a || !b) return FALSE;
    return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

BOOL WINAPI PtInRect(const RECT* rect, POINT point) {
    return rect && point.x >= rect->left && point.x < rect->right && point.y >= rect->top &&
           point.y < rect->bottom;
}

BOOL WINAPI OffsetRect(LPRECT rect, int dx, int dy) {
    if (!rect) return FALSE;
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
    return TRUE;
}

BOOL WINAPI InflateRect(LPRECT rect, int dx, int dy) {
    if (!rect) return FALSE;
    rect->left -= dx;
    rect->right += dx;
    rect->top -= dy;
    rect->bottom += dy;
    return TRUE;
}

BOOL WINAPI IntersectRect(LPRECT to, const RECT* a, const RECT* b) {
    if (!to || !a || !b) return FALSE;
    *to = gui::win::RectIntersection(*a, *b);
    return gui::win::RectEmpty(*to) ? FALSE : TRUE;
}

BOOL WINAPI UnionRect(LPRECT to, const RECT* a, const RECT* b) {
    if (!to || !a || !b) return FALSE;
    const bool aEmpty = gui::win::RectEmpty(*a);
    const bool bEmpty = gui::win::RectEmpty(*b);
    if (aEmpty && bEmpty) {
        *to = RECT{0, 0, 0, 0};
        return FALSE;
    }
    if (aEmpty) {
        *to = *b;
    } else if (bEmpty) {
        *to = *a;
    } else {
        *to = RECT{std::min(a->left, b->left), std::min(a->top, b->top),
                   std::max(a->right, b->right), std::max(a->bottom, b->bottom)};
    }
    return TRUE;
}

}  // extern "C"
