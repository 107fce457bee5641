// Invalidation and the painting calls. Invalidation only changes regions and wakes the
// window's thread; painting happens on that thread, when it asks for messages.
#include "platform/win32/gui/src/painting.h"

#include "platform/win32/gui/src/geometry.h"

namespace gui::win {
namespace {

// An update region of more pieces than this is repainted as its bounding box.
constexpr std::size_t kMaxUpdateRects = 32;

}  // namespace

void Invalidate(Window* window, const RECT* rect, bool erase) {
    const SIZE size = ClientSize(window);
    const RECT client{0, 0, size.cx, size.cy};
    const RECT area = rect ? RectIntersection(*rect, client) : client;
    if (RectEmpty(area)) return;
    window->update.Add(area);
    window->update.Simplify(kMaxUpdateRects);
    if (erase) window->erase = true;
    if (!(window->style & WS_CLIPCHILDREN)) {
        for (HWND handle : window->children) {
            Window* child = Find(handle);
            if (!child || !(child->style & WS_VISIBLE)) continue;
            const RECT insets = FrameInsets(child->style, child->exStyle);
            const LONG dx = child->rect.left + insets.left;
            const LONG dy = child->rect.top + insets.top;
            RECT part = RectIntersection(area, child->rect);
            if (RectEmpty(part)) continue;
            part = RECT{part.left - dx, part.top - dy, part.right - dx, part.bottom - dy};
            Invalidate(child, &part, erase);
        }
    }
    if (IsShown(window)) Wake(*window->queue);
}

bool TakePaintMessage(const ThreadQueue& queue, HWND filter, UINT filterMin, UINT filterMax,
                      MSG* msg) {
    for (HWND handle : queue.windows) {
        const Window* w = Find(handle);
        if (!w || w->update.Empty() || !IsShown(w)) continue;
        const MSG paint = StampedMessage(handle, WM_PAINT, 0, 0);
        if (!PassesFilter(paint, filter, filterMin, filterMax)) continue;
        *msg = paint;
        return true;
    }
    return false;
}

}  // namespace gui::win

using namespace gui::win;

extern "C" {

// A null window invalidates every top-level window (and so their children).
BOOL WINAPI InvalidateRect(HWND window, const RECT* rect, BOOL erase) {
    WindowSystem& system = System();
    Locked guard;
    if (!window) {
        for (HWND top : system.topLevel)
            if (Window* w = Find(top)) Invalidate(w, nullptr, erase != FALSE);
        return TRUE;
    }
    Window* w = FindOrFail(window);
    if (!w) return FALSE;
    Invalidate(w, rect, erase != FALSE);
    return TRUE;
}

BOOL WINAPI ValidateRect(HWND window, const RECT* rect) {
    Locked guard;
    Window* w = FindOrFail(window);
    if (!w) return FALSE;
    if (rect)
        w->update.Subtract(*rect);
    else
        w->update.Clear();
    if (w->update.Empty()) w->erase = false;
    return TRUE;
}

BOOL WINAPI UpdateWindow(HWND window) {
    bool needed = false;
    {
        Locked guard;
        const Window* w = FindOrFail(window);
        if (!w) return FALSE;
        needed = IsShown(w) && !w->update.Empty();
    }
    if (needed) SendMessageA(window, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND window, LPRECT rect, BOOL erase) {
    Region region;
    bool pendingErase = false;
    {
        Locked guard;
        const Window* w = FindOrFail(window);
        if (!w) return FALSE;
        const SIZE size = ClientSize(w);
        region = w->update;
        region.Intersect(RECT{0, 0, size.cx, size.cy});
        pendingErase = w->erase;
    }
    if (rect) *rect = region.Bounds();
    if (region.Empty()) return FALSE;
    if (erase && pendingErase) {
        if (HDC dc = OpenWindowDC(window, &region)) {
            const LRESULT erased =
                SendMessageA(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
            CloseWindowDC(dc);
            Locked guard;
            if (Window* w = Find(window); w && erased) w->erase = false;
        }
    }
    return TRUE;
}

HDC WINAPI BeginPaint(HWND window, LPPAINTSTRUCT paint) {
    Region region;
    bool erase = false;
    {
        Locked guard;
        Window* w = FindOrFail(window);
        if (!w) return nullptr;
        if (!paint) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        const SIZE size = ClientSize(w);
        region = w->update;
        region.Intersect(RECT{0, 0, size.cx, size.cy});
        erase = w->erase;
        w->update.Clear();
        w->erase = false;
    }
    HDC dc = OpenWindowDC(window, &region);
    if (!dc) return nullptr;
    *paint = PAINTSTRUCT{};
    paint->hdc = dc;
    paint->rcPaint = region.Bounds();
    if (erase) {
        const LRESULT erased = SendMessageA(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        paint->fErase = erased ? FALSE : TRUE;
    }
    return dc;
}

BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT* paint) {
    if (!paint || !paint->hdc) return FALSE;
    CloseWindowDC(paint->hdc);
    return TRUE;
}

}  // extern "C"
