// Starting the panel thread, asking it to stop and waiting for its end.
#include <new>

#include "driver/asio/control/diag_log.h"
#include "driver/asio/control/library_object.h"
#include "driver/asio/control/library_thread.h"
#include "driver/asio/panel/panel_shared.h"
#include "driver/asio/panel/panel_thread.h"
#include "platform/win32/errors.h"
#include "platform/win32/last_error.h"
#include "platform/win32/sync.h"

namespace {

// How often a wait for the thread looks whether a firmware update runs.
constexpr DWORD kWaitSliceMs = 100;

// Guards the thread's handle; held across the waits for the thread, which never takes it.
ALibraryObject<ALibraryLock> gThreadLock;

CRITICAL_SECTION& ThreadLock() {
    return gThreadLock.Get().section;
}

HANDLE gThread = nullptr;

class AThreadLockGuard {
public:
    AThreadLockGuard() { EnterCriticalSection(&ThreadLock()); }
    ~AThreadLockGuard() { LeaveCriticalSection(&ThreadLock()); }
    AThreadLockGuard(const AThreadLockGuard&) = delete;
    AThreadLockGuard& operator=(const AThreadLockGuard&) = delete;
};

void ForgetThreadLocked() {
    CloseHandle(gThread);
    gThread = nullptr;
}

BOOL WaitLocked(DWORD timeoutMs) {
    if (!gThread) return TRUE;
    DWORD since = GetTickCount();
    for (;;) {
        const DWORD result = WaitForSingleObject(gThread, kWaitSliceMs);
        if (result == WAIT_OBJECT_0) {
            ForgetThreadLocked();
            return TRUE;
        }
        if (result != WAIT_TIMEOUT) {
            uDebugLog(1, "Failed to wait for the control panel thread, error %u",
                      static_cast<unsigned>(GetLastError()));
            return FALSE;
        }
        // An update is waited for to its end: the mixer must not lose its panel thread (and
        // the window its progress) halfway through a flash write.
        if (uIsPanelUpdateRunning()) {
            since = GetTickCount();
            continue;
        }
        if (GetTickCount() - since >= timeoutMs) {
            uDebugLog(1, "Control panel thread did not end within %u ms",
                      static_cast<unsigned>(timeoutMs));
            return FALSE;
        }
    }
}

}  // namespace

BOOL uStartPanelThread(const PanelThreadStart& start) {
    PanelSharedState& shared = uPanelSharedState();
    AThreadLockGuard guard;
    if (gThread && WaitForSingleObject(gThread, 0) == WAIT_OBJECT_0) ForgetThreadLocked();
    if (gThread && shared.stopPanelThread.load(std::memory_order_acquire))
        WaitLocked(kPanelThreadStopWaitMs);  // an earlier window's thread is still ending
    if (gThread) {
        uDebugLog(1, "Control panel thread not started: another one still runs");
        return FALSE;
    }
    auto* parameter = new (std::nothrow) PanelThreadStart(start);
    if (!parameter) {
        uDebugLog(1, "Control panel thread not started: out of memory");
        return FALSE;
    }
    shared.stopPanelThread.store(false, std::memory_order_release);
    shared.panelThreadLive.store(true, std::memory_order_release);
    if (start.liveObjects) start.liveObjects->fetch_add(1);
    DWORD id = 0;
    HANDLE thread = uCreateLibraryThread(PanelMonitorThread, parameter, &id);
    if (!thread) {
        uDebugLog(1, "Failed to start the control panel thread, error %u",
                  static_cast<unsigned>(GetLastError()));
        if (start.liveObjects) start.liveObjects->fetch_sub(1);
        shared.panelThreadLive.store(false, std::memory_order_release);
        delete parameter;
        return FALSE;
    }
    gThread = thread;
    return TRUE;
}

void uRequestPanelThreadStop() {
    uPanelSharedState().stopPanelThread.store(true, std::memory_order_release);
}

BOOL uWaitForPanelThreadEnd(DWORD timeoutMs) {
    AThreadLockGuard guard;
    return WaitLocked(timeoutMs);
}

bool uIsPanelThreadLive() {
    return uPanelSharedState().panelThreadLive.load(std::memory_order_acquire);
}

void uFreePanelThreadState() {
    gThreadLock.Free();
}
