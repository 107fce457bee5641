// The control panel's background thread, PanelMonitorThread: while the panel's window is open it
// keeps the panel's picture of the mixer current.
//
// Every 400 ms it takes a turn: it binds the panel's handle and callbacks (the decoder and the
// port-status callback) once, makes the pass of panel_pass.h when more than 1000 ms have passed
// (connection, boot mode, the automatic update, versions and port status), requests the state
// of all controls, paces the window's repaints and runs a firmware update that has been asked
// for, with its progress callback. It reaches the window only by invalidating it
// (panel_callbacks.h) and keeps no dialog object.
//
// One panel thread per process at a time. The window starts it from its initialisation and, when
// it closes, asks it to stop and waits for its end:
//
//     uStartPanelThread({hwnd, InvalidateWholeWindow, nullptr, &liveObjectCount});
//     ...
//     uRequestPanelThreadStop();
//     uWaitForPanelThreadEnd(kPanelThreadStopWaitMs);
#pragma once

#include <atomic>

#include "driver/asio/panel/panel_callbacks.h"
#include "platform/win32/types.h"

// How long the window's close waits for the thread, beyond any firmware update that runs.
inline constexpr DWORD kPanelThreadStopWaitMs = 10000;

struct PanelThreadStart {
    // The window to invalidate, and how (with a context that stays valid until the thread has
    // ended).
    HWND window = nullptr;
    PanelInvalidateFunction invalidate = nullptr;
    void* invalidateContext = nullptr;
    // The library's count of live objects, which DllCanUnloadNow reads, or null: the thread
    // counts as one live object from its start until its very end.
    std::atomic<LONG>* liveObjects = nullptr;
};

// Clears stopPanelThread and starts the thread. If the thread of an earlier window is still
// ending, waits for it first (as uWaitForPanelThreadEnd does). FALSE, logged, when a panel
// thread still runs or the thread cannot be created.
BOOL uStartPanelThread(const PanelThreadStart& start);
// Sets stopPanelThread: the thread ends after its current turn (a boot-mode pause or a firmware
// update that runs is finished first; an update asked for but not yet begun is not begun).
void uRequestPanelThreadStop();
// Waits until the thread has ended: TRUE once it has, or when none was started. Gives up (FALSE,
// logged) only after timeoutMs in which no firmware update ran: while an update runs it waits
// for the update's end however long it takes, and the time-out starts afresh after it.
BOOL uWaitForPanelThreadEnd(DWORD timeoutMs);
// A panel thread has been started and has not yet ended.
bool uIsPanelThreadLive();
// Frees the panel thread's lasting state (the library's shut-down, with no thread of it left).
void uFreePanelThreadState();
// The panel thread is inside a firmware update.
bool uIsPanelUpdateRunning();

// The thread procedure; its parameter is a PanelThreadStart made with new, which it deletes.
DWORD WINAPI PanelMonitorThread(LPVOID parameter);
