// Update regions, WM_PAINT, and device contexts over the windows' pictures.
#pragma once

#include "platform/win32/gui/src/window_system.h"

namespace gui::win {

// Under System().lock.

// Adds a rectangle of the client area (null: all of it) to the update region, and to the
// visible children's beneath it unless the window clips its children; wakes the thread.
void Invalidate(Window* window, const RECT* rect, bool erase);
// WM_PAINT for the first shown window of the queue (in creation order: parents before their
// children) whose update region is not empty and that passes the filter.
bool TakePaintMessage(const ThreadQueue& queue, HWND filter, UINT filterMin, UINT filterMax,
                      MSG* msg);

// Without the lock.

// A device context over the window's picture: clipped to its visible client area and, when
// `clip` is given, to that region (client coordinates). It holds the picture's lock until
// CloseWindowDC. Null with ERROR_INVALID_WINDOW_HANDLE for a window that is gone.
HDC OpenWindowDC(HWND window, const Region* clip);
// False when the handle is not a device context of a window.
bool CloseWindowDC(HDC dc);
// Makes the top-level window's picture its client size, keeping the pixels that still fit.
void ResizeSurface(HWND window);

}  // namespace gui::win
