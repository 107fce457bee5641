// The machine's screen: listing, capturing and driving the windows.
#include "platform/win32/gui/screen.h"

#include <algorithm>

#include "platform/clock/clock.h"
#include "platform/win32/gui/src/geometry.h"

using namespace gui::win;

namespace gui::screen {
namespace {

machine::Time Timeout(DWORD milliseconds) {
    return milliseconds == INFINITE ? machine::kNever
                                    : machine::Time(milliseconds) * machine::kTicksPerMillisecond;
}

void Queue(Window* target, UINT message, WPARAM wParam, LPARAM lParam) {
    ThreadQueue& queue = *target->queue;
    queue.input.push_back(StampedMessage(target->hwnd, message, wParam, lParam));
    Wake(queue);
}

bool Disabled(Window* window) {
    for (Window* w = window; w; w = (w->style & WS_CHILD) ? Find(w->parent) : nullptr)
        if (w->style & WS_DISABLED) return true;
    return false;
}

LPARAM ClientPoint(const Window* target, POINT screen) {
    const POINT origin = ClientOrigin(target);
    return MAKELPARAM(static_cast<WORD>(screen.x - origin.x),
                      static_cast<WORD>(screen.y - origin.y));
}

WPARAM ButtonFlags() {
    const WindowSystem& system = System();
    return (system.leftDown ? MK_LBUTTON : 0) | (system.rightDown ? MK_RBUTTON : 0);
}

// Under the lock: the window that takes mouse input at a point of `window`'s client area.
Window* MouseTarget(HWND window, POINT client, POINT* screen) {
    Window* w = Find(window);
    if (!w || !IsShown(w)) return nullptr;
    const POINT origin = ClientOrigin(w);
    *screen = POINT{origin.x + client.x, origin.y + client.y};
    Window* top = TopLevelOf(w);
    if (Window* capture = Find(top->queue->capture)) return capture;
    const POINT topOrigin = ClientOrigin(top);
    const SIZE size = ClientSize(top);
    if (screen->x < topOrigin.x || screen->y < topOrigin.y || screen->x >= topOrigin.x + size.cx ||
        screen->y >= topOrigin.y + size.cy)
        return nullptr;
    return ChildAtScreenPoint(top, *screen);
}

bool Mouse(HWND window, POINT client, UINT message, Button button, int pressed) {
    WindowSystem& system = System();
    Locked guard;
    POINT screen{};
    Window* target = MouseTarget(window, client, &screen);
    if (!target) return false;
    system.cursor = screen;
    if (pressed >= 0) (button == Button::Left ? system.leftDown : system.rightDown) = pressed != 0;
    if (Disabled(target)) return false;
    Queue(target, message, ButtonFlags(), ClientPoint(target, screen));
    return true;
}

BYTE ScanCode(UINT key) {
    switch (key) {
        case VK_ESCAPE:
            return 0x01;
        case VK_BACK:
            return 0x0E;
        case VK_TAB:
            return 0x0F;
        case VK_RETURN:
            return 0x1C;
        case VK_SPACE:
            return 0x39;
        default:
            return 0;
    }
}

Rgba Straight(std::uint32_t pixel) {
    const std::uint32_t a = pixel >> 24;
    if (a == 0) return Rgba{};
    auto channel = [a](std::uint32_t v) {
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (v * 255 + a / 2) / a));
    };
    return Rgba{channel((pixel >> 16) & 0xFF), channel((pixel >> 8) & 0xFF), channel(pixel & 0xFF),
                static_cast<std::uint8_t>(a)};
}

}  // namespace

std::vector<WindowInfo> ListWindows() {
    Locked guard;
    std::vector<WindowInfo> windows;
    for (HWND handle : System().topLevel) {
        const Window* w = Find(handle);
        if (!w) continue;
        WindowInfo info;
        info.window = handle;
        info.title = w->text;
        info.clientSize = ClientSize(w);
        info.windowRect = ScreenRect(w);
        info.threadId = w->queue->threadId;
        info.visible = (w->style & WS_VISIBLE) != 0;
        info.dropDownList = w->builtin == Builtin::ComboList;
        info.smallIcon = w->iconSmall;
        windows.push_back(std::move(info));
    }
    return windows;
}

bool Capture(HWND window, Image* image, DWORD timeoutMs) {
    if (!image) return false;
    std::shared_ptr<Surface> surface;
    RECT area{};
    {
        Locked guard;
        Window* w = Find(window);
        if (!w) return false;
        surface = TopLevelOf(w)->surface;
        area = TopLevelOf(w) == w ? RECT{0, 0, ClientSize(w).cx, ClientSize(w).cy}
                                  : ClientRectInTopLevel(w);
    }
    if (!surface) return false;
    machine::Waitable* objects[] = {surface->lock.get()};
    if (machine::WaitForObjects(objects, 1, false, Timeout(timeoutMs)).kind !=
        machine::WaitResult::kObject)
        return false;
    cairo_surface_t* picture = surface->image;
    cairo_surface_flush(picture);
    const int width = cairo_image_surface_get_width(picture);
    const int height = cairo_image_surface_get_height(picture);
    const int stride = cairo_image_surface_get_stride(picture);
    const unsigned char* data = cairo_image_surface_get_data(picture);
    image->width = std::max<LONG>(0, area.right - area.left);
    image->height = std::max<LONG>(0, area.bottom - area.top);
    image->pixels.assign(static_cast<std::size_t>(image->width) * image->height, Rgba{});
    for (int y = 0; y < image->height; ++y) {
        const int sy = area.top + y;
        if (sy < 0 || sy >= height) continue;
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + sy * stride);
        for (int x = 0; x < image->width; ++x) {
            const int sx = area.left + x;
            if (sx < 0 || sx >= width) continue;
            image->pixels[static_cast<std::size_t>(y * image->width + x)] = Straight(row[sx]);
        }
    }
    surface->lock->Release();
    return true;
}

bool WritePng(HWND window, const std::string& path, DWORD timeoutMs) {
    Image image;
    if (!Capture(window, &image, timeoutMs)) return false;
    cairo_surface_t* png =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
    cairo_surface_flush(png);
    unsigned char* data = cairo_image_surface_get_data(png);
    const int stride = cairo_image_surface_get_stride(png);
    for (int y = 0; y < image.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
        for (int x = 0; x < image.width; ++x) {
            const Rgba p = image.At(x, y);
            auto pre = [&p](std::uint8_t v) {
                return static_cast<std::uint32_t>((v * p.a + 127) / 255);
            };
            row[x] = (static_cast<std::uint32_t>(p.a) << 24) | (pre(p.r) << 16) | (pre(p.g) << 8) |
                     pre(p.b);
        }
    }
    cairo_surface_mark_dirty(png);
    const bool written = cairo_surface_write_to_png(png, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(png);
    return written;
}

bool MouseMove(HWND window, POINT client) {
    return Mouse(window, client, WM_MOUSEMOVE, Button::Left, -1);
}

bool MouseDown(HWND window, POINT client, Button button) {
    return Mouse(window, client, button == Button::Left ? WM_LBUTTONDOWN : WM_RBUTTONDOWN, button,
                 1);
}

bool MouseUp(HWND window, POINT client, Button button) {
    return Mouse(window, client, button == Button::Left ? WM_LBUTTONUP : WM_RBUTTONUP, button, 0);
}

bool Click(HWND window, POINT client) {
    return MouseMove(window, client) && MouseDown(window, client) && MouseUp(window, client);
}

bool KeyPress(HWND window, UINT virtualKey) {
    Locked guard;
    Window* w = Find(window);
    if (!w || !IsShown(w)) return false;
    Window* top = TopLevelOf(w);
    const ThreadQueue& queue = *top->queue;
    Window* target = w;
    Window* capture = Find(queue.capture);
    Window* focus = Find(queue.focus);
    if (capture && capture->builtin == Builtin::ComboList)
        target = capture;
    else if (focus && IsSelfOrDescendant(w, queue.focus))
        target = focus;
    if (Disabled(target)) return false;
    const LPARAM down = 1 | (static_cast<LPARAM>(ScanCode(virtualKey)) << 16);
    const LPARAM up = down | (LPARAM{1} << 30) | (LPARAM{1} << 31);
    Queue(target, WM_KEYDOWN, virtualKey, down);
    Queue(target, WM_KEYUP, virtualKey, up);
    return true;
}

bool PressCloseBox(HWND window) {
    WindowSystem& system = System();
    Locked guard;
    Window* w = Find(window);
    if (!w || !IsShown(w) || (w->style & WS_CHILD)) return false;
    const RECT box = CloseBoxRect(w);
    if (RectEmpty(box)) return false;
    const POINT screen{(box.left + box.right) / 2, (box.top + box.bottom) / 2};
    system.cursor = screen;
    if (Window* capture = Find(w->queue->capture)) {
        // The window holding the capture sees a click outside itself.
        Queue(capture, WM_LBUTTONDOWN, MK_LBUTTON, ClientPoint(capture, screen));
        Queue(capture, WM_LBUTTONUP, 0, ClientPoint(capture, screen));
        return true;
    }
    if (Disabled(w)) return false;
    Queue(w, WM_NCLBUTTONDOWN, HTCLOSE,
          MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y)));
    return true;
}

bool ChooseListItem(HWND list, int item) {
    POINT point{};
    {
        Locked guard;
        const Window* w = Find(list);
        if (!w || w->builtin != Builtin::ComboList || !IsShown(w)) return false;
        const Window::ListLayout& layout = w->listLayout;
        if (item < layout.first || item >= layout.first + layout.rows || item >= layout.count)
            return false;
        point = POINT{ClientSize(w).cx / 2,
                      (item - layout.first) * layout.itemHeight + layout.itemHeight / 2};
    }
    return Click(list, point);
}

bool WaitUntilIdle(HWND window, DWORD timeoutMs) {
    std::shared_ptr<machine::Event> idle;
    {
        Locked guard;
        const Window* w = Find(window);
        if (!w) return false;
        idle = w->queue->idle;
    }
    machine::Waitable* objects[] = {idle.get()};
    return machine::WaitForObjects(objects, 1, false, Timeout(timeoutMs)).kind ==
           machine::WaitResult::kObject;
}

}  // namespace gui::screen
