// The machine's screen: its windows listed and captured, and the mouse and keyboard worked,
// over the window system's screen interface.
#include <cstring>
#include <string>

#include "platform/win32/gui/screen.h"
#include "sim/api/src/api_internal.h"

using bbsim::Fail;
using bbsim::Ok;

namespace {

HWND Handle(bbsim_window window) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}

std::string Name(bbsim_window window) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(window));
    return text;
}

int Gone(bbsim_window window) {
    return Fail(BBSIM_E_GONE, "no window " + Name(window) + " on the machine's screen");
}

// The common checks; BBSIM_OK when the machine is given and the window exists.
int Check(bbsim_machine* machine, bbsim_window window) {
    if (!machine) return Fail(BBSIM_E_INVALID, "no machine");
    if (window == 0) return Fail(BBSIM_E_INVALID, "no window");
    if (!IsWindow(Handle(window))) return Gone(window);
    return BBSIM_OK;
}

// Why input for an existing window was not taken.
int Refused(bbsim_window window, const char* what) {
    const HWND w = Handle(window);
    if (!IsWindow(w)) return Gone(window);
    if (!IsWindowVisible(w))
        return Fail(BBSIM_E_STATE, std::string(what) + ": window " + Name(window) + " is hidden");
    return Fail(BBSIM_E_STATE, std::string(what) + ": window " + Name(window) +
                                   " is disabled or the point lies outside it");
}

int Mouse(bbsim_machine* machine, bbsim_window window, int32_t x, int32_t y, int button,
          bool down) {
    if (const int failed = Check(machine, window)) return failed;
    if (button != BBSIM_BUTTON_LEFT && button != BBSIM_BUTTON_RIGHT)
        return Fail(BBSIM_E_INVALID, "unknown mouse button " + std::to_string(button));
    const auto which =
        button == BBSIM_BUTTON_LEFT ? gui::screen::Button::Left : gui::screen::Button::Right;
    const POINT point{x, y};
    const bool taken = down ? gui::screen::MouseDown(Handle(window), point, which)
                            : gui::screen::MouseUp(Handle(window), point, which);
    return taken ? Ok() : Refused(window, down ? "button press" : "button release");
}

// A failed capture: the window went, or its picture stayed busy.
int CaptureFailed(bbsim_window window, uint32_t timeoutMs) {
    if (!IsWindow(Handle(window))) return Gone(window);
    return Fail(BBSIM_E_TIMEOUT, "the picture of window " + Name(window) + " was drawn on for " +
                                     std::to_string(timeoutMs) + " ms");
}

}  // namespace

extern "C" {

int bbsim_screen_list_windows(bbsim_machine* machine, bbsim_window_info* windows, size_t max,
                              size_t* count) {
    if (!machine) return Fail(BBSIM_E_INVALID, "no machine");
    if (!count || (!windows && max != 0))
        return Fail(BBSIM_E_INVALID, "no place for the windows or their number");
    const std::vector<gui::screen::WindowInfo> list = gui::screen::ListWindows();
    *count = list.size();
    for (size_t i = 0; i < list.size() && i < max; ++i) {
        const gui::screen::WindowInfo& in = list[i];
        bbsim_window_info& out = windows[i];
        out = {};
        out.window = reinterpret_cast<std::uintptr_t>(in.window);
        const size_t length = std::min(in.title.size(), sizeof out.title - 1);
        std::memcpy(out.title, in.title.data(), length);
        out.title[length] = 0;
        out.client_width = in.clientSize.cx;
        out.client_height = in.clientSize.cy;
        POINT origin{0, 0};
        if (ClientToScreen(in.window, &origin)) {
            out.client_x = origin.x;
            out.client_y = origin.y;
        }
        out.thread_id = in.threadId;
        out.visible = in.visible ? 1 : 0;
        out.drop_down_list = in.dropDownList ? 1 : 0;
    }
    return Ok();
}

int bbsim_screen_capture(bbsim_machine* machine, bbsim_window window, uint8_t* pixels,
                         size_t capacity, int32_t* width, int32_t* height, uint32_t timeout_ms) {
    if (const int failed = Check(machine, window)) return failed;
    if (!width || !height || (!pixels && capacity != 0))
        return Fail(BBSIM_E_INVALID, "no place for the pixels or the picture's size");
    gui::screen::Image image;
    if (!gui::screen::Capture(Handle(window), &image, timeout_ms))
        return CaptureFailed(window, timeout_ms);
    *width = image.width;
    *height = image.height;
    const size_t size = image.pixels.size() * 4;
    if (!pixels) return Ok();
    if (capacity < size)
        return Fail(BBSIM_E_INVALID, "the picture needs " + std::to_string(size) + " bytes, " +
                                         std::to_string(capacity) + " given");
    static_assert(sizeof(gui::screen::Rgba) == 4);
    if (size != 0) std::memcpy(pixels, image.pixels.data(), size);
    return Ok();
}

int bbsim_screen_write_png(bbsim_machine* machine, bbsim_window window, const char* path,
                           uint32_t timeout_ms) {
    if (const int failed = Check(machine, window)) return failed;
    if (!path || !*path) return Fail(BBSIM_E_INVALID, "no file path");
    gui::screen::Image image;
    if (!gui::screen::Capture(Handle(window), &image, timeout_ms))
        return CaptureFailed(window, timeout_ms);
    // The picture was free a moment ago: what fails now is the file (or the window went).
    if (!gui::screen::WritePng(Handle(window), path, timeout_ms)) {
        if (!IsWindow(Handle(window))) return Gone(window);
        return Fail(BBSIM_E_FILE, std::string("cannot write the PNG file ") + path);
    }
    return Ok();
}

int bbsim_screen_mouse_move(bbsim_machine* machine, bbsim_window window, int32_t x, int32_t y) {
    if (const int failed = Check(machine, window)) return failed;
    return gui::screen::MouseMove(Handle(window), POINT{x, y}) ? Ok()
                                                               : Refused(window, "mouse move");
}

int bbsim_screen_mouse_down(bbsim_machine* machine, bbsim_window window, int32_t x, int32_t y,
                            int button) {
    return Mouse(machine, window, x, y, button, true);
}

int bbsim_screen_mouse_up(bbsim_machine* machine, bbsim_window window, int32_t x, int32_t y,
                          int button) {
    return Mouse(machine, window, x, y, button, false);
}

int bbsim_screen_click(bbsim_machine* machine, bbsim_window window, int32_t x, int32_t y) {
    if (const int failed = Check(machine, window)) return failed;
    return gui::screen::Click(Handle(window), POINT{x, y}) ? Ok() : Refused(window, "click");
}

int bbsim_screen_key_press(bbsim_machine* machine, bbsim_window window, int key) {
    if (const int failed = Check(machine, window)) return failed;
    if (key < 1 || key > 254) return Fail(BBSIM_E_INVALID, "no key " + std::to_string(key));
    return gui::screen::KeyPress(Handle(window), static_cast<UINT>(key))
               ? Ok()
               : Refused(window, "key press");
}

int bbsim_screen_press_close_box(bbsim_machine* machine, bbsim_window window) {
    if (const int failed = Check(machine, window)) return failed;
    if (gui::screen::PressCloseBox(Handle(window))) return Ok();
    if (!IsWindow(Handle(window))) return Gone(window);
    return Fail(BBSIM_E_STATE, "window " + Name(window) +
                                   " shows no close box to press (a child, hidden, disabled, or "
                                   "without a system menu)");
}

int bbsim_screen_choose_list_item(bbsim_machine* machine, bbsim_window list, int item) {
    if (const int failed = Check(machine, list)) return failed;
    if (item < 0) return Fail(BBSIM_E_INVALID, "no item " + std::to_string(item));
    if (gui::screen::ChooseListItem(Handle(list), item)) return Ok();
    if (!IsWindow(Handle(list))) return Gone(list);
    return Fail(BBSIM_E_STATE, "window " + Name(list) + " is not an open list showing item " +
                                   std::to_string(item));
}

int bbsim_screen_wait_until_idle(bbsim_machine* machine, bbsim_window window, uint32_t timeout_ms) {
    if (const int failed = Check(machine, window)) return failed;
    if (gui::screen::WaitUntilIdle(Handle(window), timeout_ms)) return Ok();
    if (!IsWindow(Handle(window))) return Gone(window);
    return Fail(BBSIM_E_TIMEOUT, "the thread of window " + Name(window) + " was not idle within " +
                                     std::to_string(timeout_ms) + " ms");
}

}  // extern "C"
