// Showing the control panel in the calling process: the driver object's controlPanel runs it
// modally on the calling thread. One panel per process at a time.
#pragma once

#include <atomic>

#include "platform/win32/types.h"

// Runs the panel's window modally, without a parent, and returns when it has closed. TRUE
// when it ran; FALSE (logged) when a panel is already open in the process, which it leaves
// alone, or when the window could not be made. liveObjects: the library's live-object count
// (DllCanUnloadNow), which the open panel and its thread each count themselves in; may be null.
BOOL uShowPanelInProcess(std::atomic<LONG>* liveObjects);
// A panel window runs in the process.
bool uIsPanelShowing();
