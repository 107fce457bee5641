// The window the panel thread serves, and the callbacks the thread registers on the panel's
// handle besides the decoder.
//
// The thread and the callbacks reach the window only through its handle and the invalidation
// that whoever starts the thread chooses (the dialog's calls the window system's
// InvalidateRect(window, nullptr, FALSE)); they never paint and never hold the dialog object.
// While no window is set, every callback does nothing.
#pragma once

#include <cstdint>

#include "driver/asio/include/mx4.h"
#include "platform/win32/types.h"

// Invalidates the whole window without erasing. Called on the panel thread and on the status
// monitor's thread (inside a callback, holding wrapperListLock): it must not wait for anything.
using PanelInvalidateFunction = void (*)(void* context, HWND window);

// Sets the window (the panel thread's start) and clears it (its end, after both callbacks have
// been removed from the handle). The context stays valid until the window is cleared.
void uSetPanelWindow(HWND window, PanelInvalidateFunction invalidate, void* context);
void uClearPanelWindow();
bool uHasPanelWindow();
// Invalidates the window, if one is set.
void uInvalidatePanelWindow();

// The USB port-status callback (monitor thread): copies both values into portStatus, asks the
// panel thread to refresh its status block once a control point has been reported, and
// invalidates. It never touches the device: the panel thread may be closing the handle.
void MX4_CALLBACK uPanelPortStatusCallback(const MX4_usb_port_status_t* status);
// The firmware progress callback (the panel thread, during an update): stores a percentage
// that differs from updateProgress and invalidates.
void MX4_CALLBACK uPanelProgressCallback(const std::uint8_t* percent);
