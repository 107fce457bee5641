// The machine's screen and the frames of windows: where a window's client area lies.
#pragma once

#include "platform/win32/gui/src/window_system.h"

namespace gui::win {

constexpr LONG kScreenWidth = 1920;
constexpr LONG kScreenHeight = 1080;
constexpr LONG kCaptionHeight = 20;
constexpr LONG kToolCaptionHeight = 16;
constexpr LONG kSizeFrame = 4;
constexpr LONG kFixedFrame = 3;
constexpr LONG kBorder = 1;
constexpr LONG kClientEdge = 2;
constexpr LONG kStaticEdge = 1;
constexpr LONG kCloseBoxWidth = 18;
constexpr LONG kCloseBoxHeight = 14;

// The width of the frame on each side (the caption counted in `top`).
RECT FrameInsets(DWORD style, DWORD exStyle);

// The following run under System().lock.

SIZE ClientSize(const Window* window);
// The screen position of the client area's top-left corner.
POINT ClientOrigin(const Window* window);
// The window rectangle in screen coordinates.
RECT ScreenRect(const Window* window);
// The client area of `window` in the client coordinates of its top-level window.
RECT ClientRectInTopLevel(const Window* window);
// The part of the window's client area that can be seen within its parents, in its own client
// coordinates (empty when it or a parent is hidden).
RECT VisibleClientRect(const Window* window);
// The close box in screen coordinates (empty when the window has no caption or system menu).
RECT CloseBoxRect(const Window* window);
// Places the window in its z-order: HWND_TOP, HWND_BOTTOM, HWND_TOPMOST, HWND_NOTOPMOST or
// after a sibling (top-level windows with WS_EX_TOPMOST stay above the others).
void MoveInZOrder(Window* window, HWND insertAfter);
// The deepest shown child of `window` under a screen point, or `window` itself.
Window* ChildAtScreenPoint(Window* window, POINT screen);

}  // namespace gui::win
