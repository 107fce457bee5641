// The machine's screen, for tests and tools: the top-level windows there are, what their client
// areas show, and the mouse and keyboard of the machine.
//
// Input goes into the queue of the window's thread in the order it is given, as the system
// delivers it: mouse input to the deepest visible, enabled child under the point (or to the
// window that holds the thread's mouse capture), keys to the thread's open drop-down list, else
// to its focus window within the window, else to the window itself. Input for a disabled window
// is dropped. Nothing here runs window code on the caller's thread; WaitUntilIdle lets a caller
// act and then look without sleeping.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/gui/winuser.h"

namespace gui::screen {

struct WindowInfo {
    HWND window = nullptr;
    std::string title;
    SIZE clientSize{};
    RECT windowRect{};  // screen coordinates
    DWORD threadId = 0;
    bool visible = false;
    bool dropDownList = false;  // the list of a combo box
    HICON smallIcon = nullptr;  // WM_SETICON ICON_SMALL
};

// The machine's top-level windows, top of the z-order first.
std::vector<WindowInfo> ListWindows();

struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Straight (not premultiplied) RGBA pixels, rows top down.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgba> pixels;
    Rgba At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// What the window's client area shows now (a child's part of its top-level window's picture).
// False for a window that is gone, or when its picture is drawn on for longer than `timeoutMs`
// of machine time.
bool Capture(HWND window, Image* image, DWORD timeoutMs = 10000);
// The same, written as a PNG file (a host path).
bool WritePng(HWND window, const std::string& path, DWORD timeoutMs = 10000);

enum class Button { Left, Right };

// The cursor to a point of the window's client area (WM_MOUSEMOVE with the buttons held).
bool MouseMove(HWND window, POINT client);
// A press (WM_LBUTTONDOWN or WM_RBUTTONDOWN with MK_LBUTTON or MK_RBUTTON) or release there.
bool MouseDown(HWND window, POINT client, Button button = Button::Left);
bool MouseUp(HWND window, POINT client, Button button = Button::Left);
// Move, press and release.
bool Click(HWND window, POINT client);
// A key press: WM_KEYDOWN then WM_KEYUP with the virtual key.
bool KeyPress(HWND window, UINT virtualKey);
// A click on the window's close box (WM_NCLBUTTONDOWN on HTCLOSE); false without one.
bool PressCloseBox(HWND window);
// A click on an item that an open drop-down list shows; false when it is not showing.
bool ChooseListItem(HWND list, int item);

// Waits, through the machine, until the window's thread has handled everything queued for it
// (posted and sent messages, input, painting) and waits for messages again. False when the
// window is gone or the time (of the machine) runs out first.
bool WaitUntilIdle(HWND window, DWORD timeoutMs = 10000);

}  // namespace gui::screen
