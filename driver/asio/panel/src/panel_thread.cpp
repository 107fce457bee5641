// The panel thread's turns: it gathers the facts, lets panel_pass.h and the all-controls
// requester decide, and carries out what they decided.
#include "driver/asio/panel/panel_thread.h"

#include <utility>

#include "driver/asio/control/all_controls.h"
#include "driver/asio/control/device_control.h"
#include "driver/asio/control/diag_log.h"
#include "driver/asio/control/monitor.h"
#include "driver/asio/control/panel_decoder.h"
#include "driver/asio/include/mx4.h"
#include "driver/asio/panel/panel_pass.h"
#include "driver/asio/panel/panel_shared.h"
#include "platform/win32/sync.h"

namespace {

std::atomic<bool> gUpdateRunning{false};

// What the thread keeps between turns.
struct PanelThreadLocal {
    DeviceWrapper* handle = nullptr;
    PanelPassState pass;
    AAllControlsRequester requester;
    // A firmware update ended since the last all-controls step: ask for the controls again.
    bool afterFirmwareUpdate = false;
};

bool StopRequested() {
    return uPanelSharedState().stopPanelThread.load(std::memory_order_acquire);
}

// Takes the panel's handle and registers the decoder and the port-status callback on it; an
// empty handle is tried again at the next turn.
void BindHandle(PanelThreadLocal& local) {
    if (local.handle) return;
    local.handle = uPanelDeviceHandle();
    if (!local.handle) return;
    MX4_set_hidimsg_callback(local.handle, uControlPanelHidiCallback);
    MX4_set_usb_port_status_callback(local.handle, uPanelPortStatusCallback);
}

// Removes both callbacks. Slots are set under wrapperListLock, which the monitor holds while it
// calls them: once this returns, neither callback runs any more.
void UnbindHandle(PanelThreadLocal& local) {
    if (!local.handle) return;
    MX4_set_hidimsg_callback(local.handle, nullptr);
    MX4_set_usb_port_status_callback(local.handle, nullptr);
}

// The port-status callback asked for the status block to be refreshed (it may not touch the
// device itself).
void RefreshStatusBlockIfWanted(const PanelThreadLocal& local) {
    if (!local.handle) return;
    if (!uPanelSharedState().statusBlockRefreshWanted.exchange(false, std::memory_order_acq_rel))
        return;
    GetAsioInfo(local.handle);
}

PanelPassFacts GatherFacts(DeviceWrapper* handle) {
    PanelPassFacts facts;
    facts.monitorHasDevice = !MonitorDeviceMissing.load(std::memory_order_acquire);
    if (facts.monitorHasDevice && handle) {
        std::int32_t isBootDevice = 0;
        facts.bootQuerySucceeded = uIsBootDevice(handle, &isBootDevice) == MX4_SUCCESS;
        facts.isBootDevice = isBootDevice != 0;
    }
    if (facts.bootQuerySucceeded) {
        // GetAsioInfo checks the cached view against its device instance on every call, so
        // getting the block is also its refresh.
        if (AsioInfoView info = GetAsioInfo(handle)) {
            facts.blockSeen = true;
            facts.lastOtherPortControlStatus = SharedView(info)->lastOtherPortControlStatus;
            facts.lastFirmwareUpdate = SharedView(info)->lastFirmwareUpdate;
        }
    }
    facts.now = GetTickCount();
    return facts;
}

// After the first boot-mode pause: the handle was closed, so the block is fetched again (the
// old view went with it), and the times a restart of the mixer wiped are written back where the
// plan says.
void WriteBackTimes(const PanelThreadLocal& local) {
    AsioInfoView info = GetAsioInfo(local.handle);
    const PanelTimesWriteBack w = PlanTimesWriteBack(
        local.pass, static_cast<bool>(info), info ? SharedView(info)->lastOtherPortControlStatus : 0,
        info ? SharedView(info)->lastFirmwareUpdate : 0);
    if (w.writeOtherPortTime)
        SharedView(info)->lastOtherPortControlStatus = w.lastOtherPortControlStatus;
    if (w.writeFirmwareTime) SharedView(info)->lastFirmwareUpdate = w.lastFirmwareUpdate;
}

void ReadVersions(DeviceWrapper* handle, const PanelPassPlan& plan) {
    PanelSharedState& shared = uPanelSharedState();
    PanelVersionReads reads;
    reads.deviceRead = MX4_get_firmware_version(handle, &reads.device) == MX4_SUCCESS;
    reads.embeddedRead = MX4_get_firmware_embedded_version(handle, &reads.embedded) == MX4_SUCCESS;
    PanelVersions shown;
    shown.deviceFirmwareVersion = shared.deviceFirmwareVersion.Load();
    shown.embeddedFirmwareVersion = shared.embeddedFirmwareVersion.Load();
    shown.isUpdateAvailable = shared.isUpdateAvailable.load(std::memory_order_relaxed);
    const PanelVersions v = DecideVersions(shown, plan, reads);
    shared.deviceFirmwareVersion.Store(v.deviceFirmwareVersion);
    shared.embeddedFirmwareVersion.Store(v.embeddedFirmwareVersion);
    shared.isUpdateAvailable.store(v.isUpdateAvailable, std::memory_order_relaxed);
}

// The once-a-second pass. True when the rest of the turn is to be skipped (boot mode seen for
// the first time: the next turn starts at once).
bool RunPass(PanelThreadLocal& local) {
    PanelSharedState& shared = uPanelSharedState();
    shared.searchStep.store(NextSearchStep(shared.searchStep.load(std::memory_order_relaxed)),
                            std::memory_order_relaxed);
    const PanelPassFacts facts = GatherFacts(local.handle);
    const PanelPassPlan plan = PlanPanelPass(local.pass, facts);
    shared.isConnected.store(plan.isConnected, std::memory_order_relaxed);
    if (!plan.isConnected) return false;
    if (facts.blockSeen)
        uDebugLog(2, "asioinfo lastotherportcontrolstatus: %d, last fwup: %d",
                  static_cast<int>(facts.lastOtherPortControlStatus),
                  static_cast<int>(facts.lastFirmwareUpdate));
    if (plan.closeAndSleepMs != 0) {
        CloseDeviceHandle(local.handle);
        Sleep(plan.closeAndSleepMs);
    }
    if (plan.bootModeFirstSeen) {
        WriteBackTimes(local);
        return true;
    }
    if (plan.readPortStatus) {
        MX4_usb_port_status_t status{};
        MX4_get_usb_port_status(local.handle, &status);
        shared.portStatus.Store(status);
    }
    if (plan.startAutomaticUpdate) {
        shared.updateProgress.store(0, std::memory_order_relaxed);
        shared.isUpdating.store(true, std::memory_order_release);
    }
    if (plan.readVersions) ReadVersions(local.handle, plan);
    return false;
}

// The all-controls protocol, on the connection state of the last pass. True when this turn
// made a request.
bool RequestAllControls(PanelThreadLocal& local, DWORD now) {
    ControlPanelHidiState& decoder = uControlPanelHidiState();
    const bool connected = uPanelSharedState().isConnected.load(std::memory_order_relaxed);
    if (!local.requester.IsRequestDue(
            connected, std::exchange(local.afterFirmwareUpdate, false), now,
            decoder.allControlsRequestTime.load(std::memory_order_relaxed)))
        return false;
    uDebugLog(2, "Requesting all controls");
    const bool sent = MX4_get_all_controls(local.handle) == MX4_SUCCESS;
    if (!sent) uDebugLog(1, "Failed to request all controls");
    local.requester.RequestSent(sent, now, decoder);
    return true;
}

// The repaint pacing. True when the thread is to sleep a turn's time and start the next turn.
bool PaceRepaint(bool passMade, bool controlsRequested, DWORD now) {
    const PanelSharedState& shared = uPanelSharedState();
    ControlPanelHidiState& decoder = uControlPanelHidiState();
    PanelRepaintFacts facts;
    facts.now = now;
    facts.repaintPending = decoder.repaintPending.load(std::memory_order_acquire);
    facts.firstChangeTime = decoder.firstChangeTime.load(std::memory_order_relaxed);
    facts.passMade = passMade;
    facts.controlsRequested = controlsRequested;
    facts.isConnected = shared.isConnected.load(std::memory_order_relaxed);
    facts.isUpdating = shared.isUpdating.load(std::memory_order_acquire);
    const PanelRepaintDecision d = DecideRepaint(facts);
    if (d.clearPending) {
        // Cleared before the invalidation: a change the decoder notes after this gets a
        // repaint of its own, one noted before it is in the picture painted next.
        decoder.firstChangeTime.store(now, std::memory_order_relaxed);
        decoder.repaintPending.store(false, std::memory_order_release);
    }
    if (d.invalidate) uInvalidatePanelWindow();
    return d.sleepAndNextTurn;
}

// The update asked for by the firmware button or by the boot-mode rule, on this thread.
void RunUpdate(PanelThreadLocal& local) {
    PanelSharedState& shared = uPanelSharedState();
    gUpdateRunning.store(true, std::memory_order_release);
    const bool ok =
        MX4_set_update_firmware_from_embedded(local.handle, uPanelProgressCallback) == MX4_SUCCESS;
    gUpdateRunning.store(false, std::memory_order_release);
    shared.isUpdating.store(false, std::memory_order_release);
    if (!ok) Sleep(kFailedUpdateSleepMs);
    local.afterFirmwareUpdate = true;
    // The monitor reopens its handle on the mixer as it came back.
    MonitorCloseRequest.store(true, std::memory_order_release);
}

void Turn(PanelThreadLocal& local) {
    BindHandle(local);
    RefreshStatusBlockIfWanted(local);
    const bool passMade = StartPanelPass(local.pass, GetTickCount());
    if (passMade && RunPass(local)) return;
    const DWORD now = GetTickCount();
    const bool controlsRequested = RequestAllControls(local, now);
    if (PaceRepaint(passMade, controlsRequested, now)) {
        Sleep(kPanelTurnSleepMs);
        return;
    }
    if (uPanelSharedState().isUpdating.load(std::memory_order_acquire) && !StopRequested())
        RunUpdate(local);
    Sleep(kPanelTurnSleepMs);
}

}  // namespace

bool uIsPanelUpdateRunning() {
    return gUpdateRunning.load(std::memory_order_acquire);
}

DWORD WINAPI PanelMonitorThread(LPVOID parameter) {
    PanelThreadStart start;
    if (auto* given = static_cast<PanelThreadStart*>(parameter)) {
        start = *given;
        delete given;
    }
    PanelSharedState& shared = uPanelSharedState();
    uSetPanelWindow(start.window, start.invalidate, start.invalidateContext);
    uSetControlPanelWindowOpen(true);

    PanelThreadLocal local;
    while (!StopRequested()) Turn(local);

    UnbindHandle(local);
    uClearPanelWindow();
    uSetControlPanelWindowOpen(false);
    if (shared.isUpdating.exchange(false, std::memory_order_acq_rel))
        uDebugLog(1, "Firmware update not started: the control panel closed");
    // The last acts: from here on nothing of the panel is touched.
    if (start.liveObjects) start.liveObjects->fetch_sub(1);
    shared.panelThreadLive.store(false, std::memory_order_release);
    return 0;
}
