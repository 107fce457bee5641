// The default window procedure and the system's colours.
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/win32/gui/src/geometry.h"
#include "platform/win32/gui/wingdi.h"

using namespace gui::win;

namespace {

constexpr int kColourCount = 31;

void SetText(HWND window, const char* text) {
    Locked guard;
    if (Window* w = Find(window)) w->text = text ? text : "";
}

LRESULT CopyText(HWND window, WPARAM size, LPARAM buffer) {
    auto* out = reinterpret_cast<char*>(buffer);
    if (!out || size == 0) return 0;
    Locked guard;
    const Window* w = Find(window);
    const std::size_t n = w ? std::min<std::size_t>(w->text.size(), size - 1) : 0;
    if (n) std::memcpy(out, w->text.data(), n);
    out[n] = '\0';
    return static_cast<LRESULT>(n);
}

LRESULT TextLength(HWND window) {
    Locked guard;
    const Window* w = Find(window);
    return w ? static_cast<LRESULT>(w->text.size()) : 0;
}

LRESULT ExchangeIcon(HWND window, WPARAM kind, HICON icon, bool set) {
    Locked guard;
    Window* w = Find(window);
    if (!w) return 0;
    HICON& slot = kind == ICON_BIG ? w->iconBig : w->iconSmall;
    const HICON previous = slot;
    if (set) slot = icon;
    return reinterpret_cast<LRESULT>(previous);
}

LRESULT EraseWithClassBrush(HWND window, HDC dc) {
    HBRUSH brush = nullptr;
    SIZE size{};
    {
        Locked guard;
        const Window* w = Find(window);
        if (!w) return 0;
        brush = w->cls->background;
        size = ClientSize(w);
    }
    if (!brush) return 0;
    const auto value = reinterpret_cast<ULONG_PTR>(brush);
    if (value <= kColourCount) brush = GetSysColorBrush(static_cast<int>(value) - 1);
    const RECT client{0, 0, size.cx, size.cy};
    FillRect(dc, &client, brush);
    return 1;
}

LRESULT SendPositionMessages(HWND window, const WINDOWPOS* pos) {
    if (!pos) return 0;
    SIZE size{};
    POINT origin{};
    {
        Locked guard;
        const Window* w = Find(window);
        if (!w) return 0;
        size = ClientSize(w);
        origin = ClientOrigin(w);
        if (const Window* p = (w->style & WS_CHILD) ? Find(w->parent) : nullptr) {
            const POINT base = ClientOrigin(p);
            origin = POINT{origin.x - base.x, origin.y - base.y};
        }
    }
    if (!(pos->flags & SWP_NOMOVE))
        SendMessageA(window, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
    if (!(pos->flags & SWP_NOSIZE)) SendMessageA(window, WM_SIZE, 0, MAKELPARAM(size.cx, size.cy));
    return 0;
}

// Edit fields and list boxes are drawn on the window colour, everything else on the face colour.
LRESULT DefaultControlColours(UINT message, HDC dc) {
    const bool onWindow = message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX;
    const int background = onWindow ? COLOR_WINDOW : COLOR_3DFACE;
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(background));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(background));
}

}  // namespace

extern "C" {

LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCCREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
            if (create && create->lpszName &&
                (reinterpret_cast<ULONG_PTR>(create->lpszName) >> 16) != 0)
                SetText(window, create->lpszName);
            return TRUE;
        }
        case WM_SETTEXT:
            SetText(window, reinterpret_cast<const char*>(lParam));
            return TRUE;
        case WM_GETTEXT:
            return CopyText(window, wParam, lParam);
        case WM_GETTEXTLENGTH:
            return TextLength(window);
        case WM_SETICON:
            return ExchangeIcon(window, wParam, reinterpret_cast<HICON>(lParam), true);
        case WM_GETICON:
            return ExchangeIcon(window, wParam, nullptr, false);
        case WM_PAINT: {
            PAINTSTRUCT paint;
            if (BeginPaint(window, &paint)) EndPaint(window, &paint);
            return 0;
        }
        case WM_ERASEBKGND:
            return EraseWithClassBrush(window, reinterpret_cast<HDC>(wParam));
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageA(window, WM_CLOSE, 0, 0);
            return 0;
        case WM_NCLBUTTONDOWN:
            if (wParam == HTCLOSE) SendMessageA(window, WM_SYSCOMMAND, SC_CLOSE, lParam);
            return 0;
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
            return DefaultControlColours(message, reinterpret_cast<HDC>(wParam));
        case WM_WINDOWPOSCHANGED:
            return SendPositionMessages(window, reinterpret_cast<const WINDOWPOS*>(lParam));
        default:
            return 0;
    }
}

DWORD WINAPI GetSysColor(int index) {
    switch (index) {
        case COLOR_WINDOW:
        case COLOR_HIGHLIGHTTEXT:
            return RGB(255, 255, 255);
        case COLOR_WINDOWTEXT:
        case COLOR_BTNTEXT:
            return RGB(0, 0, 0);
        case COLOR_HIGHLIGHT:
            return RGB(0, 120, 215);
        case COLOR_BTNFACE:
            return RGB(240, 240, 240);
        case COLOR_GRAYTEXT:
            return RGB(109, 109, 109);
        default:
            return 0;
    }
}

HBRUSH WINAPI GetSysColorBrush(int index) {
    if (index < 0 || index >= kColourCount) return nullptr;
    static std::mutex lock;
    static std::array<HBRUSH, kColourCount> brushes{};
    std::lock_guard guard(lock);
    if (!brushes[static_cast<std::size_t>(index)])
        brushes[static_cast<std::size_t>(index)] = CreateSolidBrush(GetSysColor(index));
    return brushes[static_cast<std::size_t>(index)];
}

}  // extern "C"
