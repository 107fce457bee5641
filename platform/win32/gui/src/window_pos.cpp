// Moving, sizing, ordering, showing and hiding windows.
#include <algorithm>

#include "platform/win32/gui/src/geometry.h"
#include "platform/win32/gui/src/painting.h"

namespace gui::win {
namespace {

bool Topmost(HWND handle) {
    const Window* w = Find(handle);
    return w && (w->exStyle & WS_EX_TOPMOST);
}

void ReleaseCaptureWithin(Window* window) {
    ThreadQueue& queue = *window->queue;
    if (queue.capture && IsSelfOrDescendant(window, queue.capture)) queue.capture = nullptr;
}

bool Activates(int command) {
    return command != SW_SHOWNA && command != SW_SHOWNOACTIVATE && command != SW_SHOWMINNOACTIVE;
}

}  // namespace

void MoveInZOrder(Window* window, HWND insertAfter) {
    WindowSystem& system = System();
    const bool child = (window->style & WS_CHILD) != 0;
    Window* parent = child ? Find(window->parent) : nullptr;
    if (child && !parent) return;
    std::vector<HWND>& order = child ? parent->children : system.topLevel;
    const HWND self = window->hwnd;
    order.erase(std::remove(order.begin(), order.end(), self), order.end());

    if (!child) {
        if (insertAfter == HWND_TOPMOST) window->exStyle |= WS_EX_TOPMOST;
        if (insertAfter == HWND_NOTOPMOST || insertAfter == HWND_BOTTOM)
            window->exStyle &= ~static_cast<DWORD>(WS_EX_TOPMOST);
    }
    auto position = order.begin();
    if (insertAfter == HWND_BOTTOM) {
        position = order.end();
    } else if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST ||
               insertAfter == HWND_NOTOPMOST) {
        if (!child && !(window->exStyle & WS_EX_TOPMOST))
            position = std::find_if(order.begin(), order.end(), [](HWND h) { return !Topmost(h); });
    } else {
        auto after = std::find(order.begin(), order.end(), insertAfter);
        if (after != order.end()) position = after + 1;
    }
    order.insert(position, self);
}

}  // namespace gui::win

using namespace gui::win;

extern "C" {

BOOL WINAPI SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    WINDOWPOS pos{window, insertAfter, x, y, cx, cy, flags};
    {
        Locked guard;
        const Window* w = FindOrFail(window);
        if (!w) return FALSE;
        if (flags & SWP_NOMOVE) {
            pos.x = w->rect.left;
            pos.y = w->rect.top;
        }
        if (flags & SWP_NOSIZE) {
            pos.cx = w->rect.right - w->rect.left;
            pos.cy = w->rect.bottom - w->rect.top;
        }
    }
    if (!(flags & SWP_NOSENDCHANGING))
        SendMessageA(window, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));

    bool moved = false;
    bool sized = false;
    bool shown = false;
    bool hidden = false;
    bool topLevel = false;
    RECT oldRect{};
    SIZE oldClient{};
    {
        Locked guard;
        Window* w = FindOrFail(window);
        if (!w) return FALSE;
        oldRect = w->rect;
        oldClient = ClientSize(w);
        RECT r = oldRect;
        if (!(pos.flags & SWP_NOMOVE)) {
            r.right += pos.x - r.left;
            r.bottom += pos.y - r.top;
            r.left = pos.x;
            r.top = pos.y;
        }
        if (!(pos.flags & SWP_NOSIZE)) {
            r.right = r.left + std::max(pos.cx, 0);
            r.bottom = r.top + std::max(pos.cy, 0);
        }
        moved = r.left != oldRect.left || r.top != oldRect.top;
        sized = r.right - r.left != oldRect.right - oldRect.left ||
                r.bottom - r.top != oldRect.bottom - oldRect.top;
        w->rect = r;
        if (!(pos.flags & SWP_NOZORDER)) MoveInZOrder(w, pos.hwndInsertAfter);
        if ((pos.flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE)) {
            w->style |= WS_VISIBLE;
            shown = true;
        }
        if ((pos.flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE)) {
            w->style &= ~static_cast<DWORD>(WS_VISIBLE);
            hidden = true;
            ReleaseCaptureWithin(w);
        }
        topLevel = !(w->style & WS_CHILD);
    }
    // The picture first, so that what the change uncovers is painted on the new one.
    if (sized && topLevel) ResizeSurface(window);
    {
        Locked guard;
        Window* w = Find(window);
        if (!w) return TRUE;
        Window* parent = topLevel ? nullptr : Find(w->parent);
        const bool redraw = !(pos.flags & SWP_NOREDRAW);
        if (shown) {
            Invalidate(w, nullptr, true);
        } else if (redraw && (moved || sized) && (w->style & WS_VISIBLE)) {
            if (!topLevel) {
                Invalidate(w, nullptr, true);
            } else if (sized) {
                const SIZE now = ClientSize(w);
                const UINT classStyle = w->cls->style;
                if (((classStyle & CS_HREDRAW) && now.cx != oldClient.cx) ||
                    ((classStyle & CS_VREDRAW) && now.cy != oldClient.cy)) {
                    Invalidate(w, nullptr, true);
                } else {
                    const RECT right{oldClient.cx, 0, now.cx, now.cy};
                    const RECT below{0, oldClient.cy, now.cx, now.cy};
                    Invalidate(w, &right, true);
                    Invalidate(w, &below, true);
                }
            }
        }
        if (parent && (hidden || (redraw && (moved || sized) && (w->style & WS_VISIBLE))))
            Invalidate(parent, &oldRect, true);
    }
    pos.flags |= (moved ? 0 : SWP_NOMOVE) | (sized ? 0 : SWP_NOSIZE);
    SendMessageA(window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    return TRUE;
}

BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(window, nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL WINAPI ShowWindow(HWND window, int command) {
    const bool show = command != SW_HIDE;
    bool was = false;
    {
        Locked guard;
        const Window* w = FindOrFail(window);
        if (!w) return FALSE;
        was = (w->style & WS_VISIBLE) != 0;
    }
    if (was == show) return was ? TRUE : FALSE;
    SendMessageA(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    Locked guard;
    Window* w = Find(window);
    if (!w) return was ? TRUE : FALSE;
    if (show) {
        w->style |= WS_VISIBLE;
        if (!(w->style & WS_CHILD) && Activates(command)) MoveInZOrder(w, HWND_TOP);
        Invalidate(w, nullptr, true);
    } else {
        w->style &= ~static_cast<DWORD>(WS_VISIBLE);
        ReleaseCaptureWithin(w);
        if (w->style & WS_CHILD)
            if (Window* parent = Find(w->parent)) Invalidate(parent, &w->rect, true);
    }
    return was ? TRUE : FALSE;
}

}  // extern "C"
