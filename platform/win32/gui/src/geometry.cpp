// Frames, client areas and coordinates.
#include "platform/win32/gui/src/geometry.h"

#include <algorithm>

namespace gui::win {

RECT FrameInsets(DWORD style, DWORD exStyle) {
    LONG frame = 0;
    if (style & WS_THICKFRAME)
        frame = kSizeFrame;
    else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
        frame = kFixedFrame;
    else if (style & WS_BORDER)
        frame = kBorder;
    if (exStyle & WS_EX_CLIENTEDGE) frame += kClientEdge;
    if (exStyle & WS_EX_STATICEDGE) frame += kStaticEdge;
    RECT insets{frame, frame, frame, frame};
    if ((style & WS_CAPTION) == WS_CAPTION)
        insets.top += (exStyle & WS_EX_TOOLWINDOW) ? kToolCaptionHeight : kCaptionHeight;
    return insets;
}

SIZE ClientSize(const Window* window) {
    const RECT insets = FrameInsets(window->style, window->exStyle);
    const RECT& r = window->rect;
    return SIZE{std::max<LONG>(0, r.right - r.left - insets.left - insets.right),
                std::max<LONG>(0, r.bottom - r.top - insets.top - insets.bottom)};
}

POINT ClientOrigin(const Window* window) {
    const RECT insets = FrameInsets(window->style, window->exStyle);
    POINT origin{window->rect.left + insets.left, window->rect.top + insets.top};
    if (window->style & WS_CHILD) {
        if (const Window* parent = Find(window->parent)) {
            const POINT base = ClientOrigin(parent);
            origin.x += base.x;
            origin.y += base.y;
        }
    }
    return origin;
}

RECT ScreenRect(const Window* window) {
    RECT r = window->rect;
    if (window->style & WS_CHILD) {
        if (const Window* parent = Find(window->parent)) {
            const POINT base = ClientOrigin(parent);
            r.left += base.x;
            r.right += base.x;
            r.top += base.y;
            r.bottom += base.y;
        }
    }
    return r;
}

RECT ClientRectInTopLevel(const Window* window) {
    const Window* top = TopLevelOf(const_cast<Window*>(window));
    const POINT origin = ClientOrigin(window);
    const POINT topOrigin = ClientOrigin(top);
    const SIZE size = ClientSize(window);
    const LONG left = origin.x - topOrigin.x;
    const LONG top_ = origin.y - topOrigin.y;
    return RECT{left, top_, left + size.cx, top_ + size.cy};
}

RECT VisibleClientRect(const Window* window) {
    if (!IsShown(window)) return RECT{0, 0, 0, 0};
    const SIZE size = ClientSize(window);
    RECT visible{0, 0, size.cx, size.cy};
    const POINT origin = ClientOrigin(window);
    for (const Window* p = (window->style & WS_CHILD) ? Find(window->parent) : nullptr; p;
         p = (p->style & WS_CHILD) ? Find(p->parent) : nullptr) {
        const POINT base = ClientOrigin(p);
        const SIZE ps = ClientSize(p);
        const RECT parentArea{base.x - origin.x, base.y - origin.y, base.x - origin.x + ps.cx,
                              base.y - origin.y + ps.cy};
        visible = RectIntersection(visible, parentArea);
    }
    return visible;
}

RECT CloseBoxRect(const Window* window) {
    if ((window->style & WS_CAPTION) != WS_CAPTION || !(window->style & WS_SYSMENU))
        return RECT{0, 0, 0, 0};
    const RECT insets = FrameInsets(window->style, window->exStyle);
    const LONG caption = (window->exStyle & WS_EX_TOOLWINDOW) ? kToolCaptionHeight : kCaptionHeight;
    const LONG frame = insets.left;
    const RECT r = ScreenRect(window);
    const LONG right = r.right - frame - 2;
    const LONG top = r.top + frame + (caption - kCloseBoxHeight) / 2;
    return RECT{right - kCloseBoxWidth, top, right, top + kCloseBoxHeight};
}

Window* ChildAtScreenPoint(Window* window, POINT screen) {
    for (HWND handle : window->children) {
        Window* child = Find(handle);
        if (!child || !(child->style & WS_VISIBLE) || (child->style & WS_DISABLED)) continue;
        const RECT r = ScreenRect(child);
        if (screen.x >= r.left && screen.x < r.right && screen.y >= r.top && screen.y < r.bottom)
            return ChildAtScreenPoint(child, screen);
    }
    return window;
}

}  // namespace gui::win

using namespace gui::win;

extern "C" {

BOOL WINAPI GetWindowRect(HWND window, LPRECT rect) {
    Locked guard;
    const Window* w = FindOrFail(window);
    if (!w) return FALSE;
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *rect = ScreenRect(w);
    return TRUE;
}

BOOL WINAPI GetClientRect(HWND window, LPRECT rect) {
    Locked guard;
    const Window* w = FindOrFail(window);
    if (!w) return FALSE;
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SIZE size = ClientSize(w);
    *rect = RECT{0, 0, size.cx, size.cy};
    return TRUE;
}

BOOL WINAPI ClientToScreen(HWND window, LPPOINT point) {
    Locked guard;
    const Window* w = FindOrFail(window);
    if (!w || !point) return FALSE;
    const POINT origin = ClientOrigin(w);
    point->x += origin.x;
    point->y += origin.y;
    return TRUE;
}

BOOL WINAPI ScreenToClient(HWND window, LPPOINT point) {
    Locked guard;
    const Window* w = FindOrFail(window);
    if (!w || !point) return FALSE;
    const POINT origin = ClientOrigin(w);
    point->x -= origin.x;
    point->y -= origin.y;
    return TRUE;
}

int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count) {
    Locked guard;
    POINT fromOrigin{0, 0};
    POINT toOrigin{0, 0};
    if (from) {
        const Window* w = FindOrFail(from);
        if (!w) return 0;
        fromOrigin = ClientOrigin(w);
    }
    if (to) {
        const Window* w = FindOrFail(to);
        if (!w) return 0;
        toOrigin = ClientOrigin(w);
    }
    const LONG dx = fromOrigin.x - toOrigin.x;
    const LONG dy = fromOrigin.y - toOrigin.y;
    for (UINT i = 0; points && i < count; ++i) {
        points[i].x += dx;
        points[i].y += dy;
    }
    return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

// There are no menu bars: `menu` changes nothing.
BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL, DWORD exStyle) {
    if (!rect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const RECT insets = FrameInsets(style, exStyle);
    rect->left -= insets.left;
    rect->top -= insets.top;
    rect->right += insets.right;
    rect->bottom += insets.bottom;
    return TRUE;
}

BOOL WINAPI AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) {
    return AdjustWindowRectEx(rect, style, menu, 0);
}

int WINAPI GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXSCREEN:
            return kScreenWidth;
        case SM_CYSCREEN:
            return kScreenHeight;
        case SM_CYCAPTION:
            return kCaptionHeight;
        case SM_CYSMCAPTION:
            return kToolCaptionHeight;
        case SM_CXBORDER:
        case SM_CYBORDER:
            return kBorder;
        case SM_CXFIXEDFRAME:
        case SM_CYFIXEDFRAME:
            return kFixedFrame;
        case SM_CXSIZEFRAME:
        case SM_CYSIZEFRAME:
            return kSizeFrame;
        case SM_CXEDGE:
        case SM_CYEDGE:
            return kClientEdge;
        default:
            return 0;
    }
}

}  // extern "C"
