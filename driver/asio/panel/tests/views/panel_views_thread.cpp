// The panel's background thread as the views program has it: no device and no thread. The
// program sets the state the window paints; starting, stopping and the end are bookkeeping.
#include <atomic>

#include "driver/asio/panel/panel_shared.h"
#include "driver/asio/panel/panel_thread.h"

namespace {
std::atomic<LONG>* gLiveObjects = nullptr;
}  // namespace

BOOL uStartPanelThread(const PanelThreadStart& start) {
    PanelSharedState& shared = uPanelSharedState();
    if (shared.panelThreadLive.exchange(true)) return FALSE;
    shared.stopPanelThread.store(false);
    gLiveObjects = start.liveObjects;
    if (gLiveObjects) gLiveObjects->fetch_add(1);
    return TRUE;
}

void uRequestPanelThreadStop() {
    uPanelSharedState().stopPanelThread.store(true);
}

BOOL uWaitForPanelThreadEnd(DWORD) {
    PanelSharedState& shared = uPanelSharedState();
    if (shared.panelThreadLive.exchange(false) && gLiveObjects) gLiveObjects->fetch_sub(1);
    return TRUE;
}

bool uIsPanelThreadLive() {
    return uPanelSharedState().panelThreadLive.load();
}

bool uIsPanelUpdateRunning() {
    return false;
}
