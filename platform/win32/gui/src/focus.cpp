// Mouse capture and keyboard focus, each per thread.
#include "platform/win32/gui/src/window_system.h"

using namespace gui::win;

extern "C" {

// Only a window of the calling thread takes the capture.
HWND WINAPI SetCapture(HWND window) {
    HWND previous = nullptr;
    {
        Locked guard;
        const Window* w = FindOrFail(window);
        if (!w) return nullptr;
        if (w->queue->threadId != CurrentThreadId()) {
            SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
            return nullptr;
        }
        ThreadQueue& queue = *w->queue;
        previous = queue.capture;
        queue.capture = window;
    }
    if (previous && previous != window)
        SendMessageA(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(window));
    return previous;
}

BOOL WINAPI ReleaseCapture() {
    HWND previous = nullptr;
    {
        Locked guard;
        const QueueRef& queue = CurrentQueue();
        previous = queue->capture;
        queue->capture = nullptr;
    }
    if (previous) SendMessageA(previous, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND WINAPI GetCapture() {
    Locked guard;
    return CurrentQueue()->capture;
}

// Null takes the focus away. A window of another thread or a disabled one takes no focus.
HWND WINAPI SetFocus(HWND window) {
    HWND previous = nullptr;
    {
        Locked guard;
        const QueueRef& queue = CurrentQueue();
        if (window) {
            const Window* w = FindOrFail(window);
            if (!w) return nullptr;
            if (w->queue != queue) {
                SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
                return nullptr;
            }
            if (w->style & WS_DISABLED) return nullptr;
        }
        previous = queue->focus;
        if (previous == window) return previous;
        queue->focus = window;
    }
    if (previous) SendMessageA(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    if (window) SendMessageA(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    return previous;
}

HWND WINAPI GetFocus() {
    Locked guard;
    return CurrentQueue()->focus;
}

}  // extern "C"
