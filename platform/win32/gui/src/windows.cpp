// Creating and destroying windows, and the window tree.
#include <algorithm>

#include "platform/win32/gui/src/classes.h"
#include "platform/win32/gui/src/geometry.h"
#include "platform/win32/system.h"

namespace gui::win {
namespace {

constexpr LONG kDefaultWidth = 640;
constexpr LONG kDefaultHeight = 480;
constexpr LONG kCascadeStart = 40;
constexpr LONG kCascadeStep = 24;
constexpr int kCascadeSteps = 16;

void MarkDestroying(Window* window) {
    window->destroying = true;
    for (HWND child : window->children)
        if (Window* c = Find(child)) MarkDestroying(c);
}

std::vector<HWND> ChildrenOf(HWND window) {
    Locked guard;
    const Window* w = Find(window);
    return w ? w->children : std::vector<HWND>{};
}

// WM_DESTROY to the window, then to its children.
void SendDestroy(HWND window) {
    SendMessageA(window, WM_DESTROY, 0, 0);
    for (HWND child : ChildrenOf(window)) SendDestroy(child);
}

// WM_NCDESTROY to the children, then to the window.
void SendNcDestroy(HWND window) {
    for (HWND child : ChildrenOf(window)) SendNcDestroy(child);
    SendMessageA(window, WM_NCDESTROY, 0, 0);
}

}  // namespace
}  // namespace gui::win

using namespace gui::win;

extern "C" {

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                            int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param) {
    WindowSystem& system = System();
    HWND hwnd = nullptr;
    {
        Locked guard;
        const ClassRef cls = FindClass(className, instance);
        if (!cls) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        const bool child = (style & WS_CHILD) != 0;
        Window* parentWindow = nullptr;
        HWND owner = nullptr;
        if (child) {
            if (!parent) {
                SetLastError(ERROR_TLW_WITH_WSCHILD);
                return nullptr;
            }
            parentWindow = FindOrFail(parent);
            if (!parentWindow) return nullptr;
        } else {
            if (menu) {  // there are no menus
                SetLastError(ERROR_INVALID_MENU_HANDLE);
                return nullptr;
            }
            if (parent) {
                Window* p = FindOrFail(parent);
                if (!p) return nullptr;
                owner = TopLevelOf(p)->hwnd;
            }
            if (!(style & WS_POPUP)) style |= WS_CAPTION | WS_CLIPSIBLINGS;
        }
        const bool overlapped = !child && !(style & WS_POPUP);
        if (x == CW_USEDEFAULT) {
            if (overlapped) {
                const LONG step = kCascadeStep * (system.cascade++ % kCascadeSteps);
                x = kCascadeStart + step;
                y = kCascadeStart + step;
            } else {
                x = 0;
                y = 0;
            }
        }
        if (width == CW_USEDEFAULT) {
            width = overlapped ? kDefaultWidth : 0;
            height = overlapped ? kDefaultHeight : 0;
        }

        auto w = std::make_shared<Window>();
        hwnd = reinterpret_cast<HWND>(system.nextHandle);
        system.nextHandle += 2;
        w->hwnd = hwnd;
        w->cls = cls;
        w->builtin = BuiltinOf(*cls);
        w->queue = CurrentQueue();
        w->proc = cls->proc;
        w->style = style & ~static_cast<DWORD>(WS_VISIBLE);
        w->exStyle = exStyle;
        w->parent = child ? parent : nullptr;
        w->owner = owner;
        w->id = child ? reinterpret_cast<UINT_PTR>(menu) : 0;
        w->instance = instance;
        w->extra.assign(static_cast<std::size_t>(cls->windowExtra), 0);
        w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
        if (child) {
            parentWindow->children.push_back(hwnd);
        } else {
            w->surface = std::make_shared<Surface>(ClientSize(w.get()));
            system.topLevel.push_back(hwnd);
        }
        ++cls->windows;
        w->queue->windows.push_back(hwnd);
        Window* raw = w.get();
        system.windows.emplace(hwnd, std::move(w));
        if (!child) MoveInZOrder(raw, HWND_TOP);
    }

    CREATESTRUCTA create{
        param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
        windowName, className, exStyle};
    if (!SendMessageA(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) ||
        SendMessageA(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        if (IsWindow(hwnd)) DestroyWindow(hwnd);
        return nullptr;
    }
    SIZE size{};
    POINT origin{};
    {
        Locked guard;
        const Window* w = Find(hwnd);
        if (!w) return nullptr;  // destroyed while it was created
        size = ClientSize(w);
        origin = ClientOrigin(w);
        if (const Window* p = (w->style & WS_CHILD) ? Find(w->parent) : nullptr) {
            const POINT base = ClientOrigin(p);
            origin = POINT{origin.x - base.x, origin.y - base.y};
        }
    }
    SendMessageA(hwnd, WM_SIZE, 0, MAKELPARAM(size.cx, size.cy));
    SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
    if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
    return IsWindow(hwnd) ? hwnd : nullptr;
}

BOOL WINAPI DestroyWindow(HWND window) {
    WindowSystem& system = System();
    std::vector<HWND> owned;
    bool visible = false;
    {
        Locked guard;
        Window* w = FindOrFail(window);
        if (!w) return FALSE;
        if (w->queue->threadId != CurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (w->destroying) return FALSE;
        MarkDestroying(w);
        for (const auto& [handle, other] : system.windows)
            if (other->owner == window && other->queue == w->queue && !other->destroying)
                owned.push_back(handle);
        visible = (w->style & WS_VISIBLE) != 0;
    }
    if (visible)
        SetWindowPos(window, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    for (HWND handle : owned) DestroyWindow(handle);
    SendDestroy(window);
    SendNcDestroy(window);
    std::vector<WindowRef> released;
    {
        Locked guard;
        if (Window* w = Find(window)) Unlink(w, &released);
    }
    return TRUE;
}

BOOL WINAPI IsWindow(HWND window) {
    Locked guard;
    return Find(window) ? TRUE : FALSE;
}

BOOL WINAPI IsWindowVisible(HWND window) {
    Locked guard;
    const Window* w = Find(window);
    return w && IsShown(w) ? TRUE : FALSE;
}

BOOL WINAPI IsWindowEnabled(HWND window) {
    Locked guard;
    const Window* w = FindOrFail(window);
    return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL WINAPI EnableWindow(HWND window, BOOL enable) {
    bool wasDisabled = false;
    {
        Locked guard;
        Window* w = FindOrFail(window);
        if (!w) return FALSE;
        wasDisabled = (w->style & WS_DISABLED) != 0;
        if (wasDisabled == !enable) return wasDisabled;
        if (enable) {
            w->style &= ~static_cast<DWORD>(WS_DISABLED);
        } else {
            w->style |= WS_DISABLED;
            ThreadQueue& queue = *w->queue;
            if (queue.focus && IsSelfOrDescendant(w, queue.focus)) queue.focus = nullptr;
            if (queue.capture && IsSelfOrDescendant(w, queue.capture)) queue.capture = nullptr;
        }
    }
    SendMessageA(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled;
}

BOOL WINAPI IsChild(HWND parent, HWND window) {
    Locked guard;
    const Window* p = Find(parent);
    const Window* w = Find(window);
    if (!p || !w || p == w) return FALSE;
    return IsSelfOrDescendant(p, window) ? TRUE : FALSE;
}

HWND WINAPI GetParent(HWND window) {
    Locked guard;
    const Window* w = FindOrFail(window);
    if (!w) return nullptr;
    if (w->style & WS_CHILD) return w->parent;
    if (w->style & WS_POPUP) return w->owner;
    return nullptr;
}

int WINAPI GetDlgCtrlID(HWND window) {
    Locked guard;
    const Window* w = FindOrFail(window);
    if (!w || !(w->style & WS_CHILD)) return 0;
    return static_cast<int>(w->id);
}

HWND WINAPI GetDlgItem(HWND dialog, int id) {
    Locked guard;
    const Window* d = FindOrFail(dialog);
    if (!d) return nullptr;
    for (HWND child : d->children) {
        const Window* c = Find(child);
        if (c && static_cast<int>(c->id) == id) return child;
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD processId) {
    Locked guard;
    const Window* w = FindOrFail(window);
    if (!w) return 0;
    if (processId) *processId = GetCurrentProcessId();
    return w->queue->threadId;
}

LRESULT WINAPI CallWindowProcA(WNDPROC procedure, HWND window, UINT message, WPARAM wParam,
                               LPARAM lParam) {
    return procedure ? procedure(window, message, wParam, lParam) : 0;
}

BOOL WINAPI SetWindowTextA(HWND window, LPCSTR text) {
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int WINAPI GetWindowTextA(HWND window, LPSTR text, int size) {
    if (!text || size <= 0) return 0;
    text[0] = '\0';
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<int>(SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(size),
                                         reinterpret_cast<LPARAM>(text)));
}

int WINAPI GetWindowTextLengthA(HWND window) {
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<int>(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0));
}

}  // extern "C"
