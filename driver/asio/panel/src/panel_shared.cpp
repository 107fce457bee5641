#include "driver/asio/panel/panel_shared.h"

#include "driver/asio/control/library_object.h"
#include "driver/asio/control/settings.h"

#include "driver/asio/control/device_control.h"
#include "driver/asio/control/diag_log.h"
#include "driver/asio/control/panel_decoder.h"
#include "platform/win32/sync.h"

namespace {

// Serialises opening and releasing the panel's handle. Opening waits for the status monitor's
// first pass, so this is the layer's lock (a wait inside it lets the machine's time go on).
ALibraryObject<ALibraryLock> gHandleLock;

CRITICAL_SECTION& HandleLock() {
    return gHandleLock.Get().section;
}

std::atomic<DeviceWrapper*> gPanelHandle{nullptr};

}  // namespace

void PanelSharedVersion::Store(const MX4_version_t& v) {
    major.store(v.major, std::memory_order_relaxed);
    minor.store(v.minor, std::memory_order_relaxed);
    patch.store(v.patch, std::memory_order_relaxed);
    build.store(v.build, std::memory_order_relaxed);
}

MX4_version_t PanelSharedVersion::Load() const {
    return MX4_version_t{
        major.load(std::memory_order_relaxed), minor.load(std::memory_order_relaxed),
        patch.load(std::memory_order_relaxed), build.load(std::memory_order_relaxed)};
}

void PanelSharedPortStatus::Store(const MX4_usb_port_status_t& s) {
    port.store(s.port, std::memory_order_relaxed);
    otherPort.store(s.other_port, std::memory_order_relaxed);
}

MX4_usb_port_status_t PanelSharedPortStatus::Load() const {
    return MX4_usb_port_status_t{port.load(std::memory_order_relaxed),
                                 otherPort.load(std::memory_order_relaxed)};
}

namespace {

ALibraryObject<PanelSharedState> gPanelSharedState;

}  // namespace

PanelSharedState& uPanelSharedState() {
    return gPanelSharedState.Get();
}

void uFreePanelSharedState() {
    gPanelSharedState.Free();
    gHandleLock.Free();
}

void ReadPanelSharedState(PanelState& state) {
    const PanelSharedState& shared = uPanelSharedState();
    state.isConnected = shared.isConnected.load(std::memory_order_relaxed);
    state.currentPage = shared.currentPage.load(std::memory_order_relaxed);
    state.isUpdating = shared.isUpdating.load(std::memory_order_acquire);
    state.updateProgress = shared.updateProgress.load(std::memory_order_relaxed);
    state.isUpdateAvailable = shared.isUpdateAvailable.load(std::memory_order_relaxed);
    state.deviceFirmwareVersion = shared.deviceFirmwareVersion.Load();
    state.embeddedFirmwareVersion = shared.embeddedFirmwareVersion.Load();
    state.portStatus = shared.portStatus.Load();
    state.searchStep = shared.searchStep.load(std::memory_order_relaxed);
    ReadDecoderValues(uControlPanelHidiState(), state);
    // The beat-clock boxes show what is stored, and a click toggles that.
    state.beatClockPassThroughReceive = uGetBeatClockPassThroughReceive();
    state.beatClockPassThroughSend = uGetBeatClockPassThroughSend();
}

DeviceWrapper* uPanelDeviceHandle() {
    if (DeviceWrapper* open = gPanelHandle.load(std::memory_order_acquire)) return open;
    EnterCriticalSection(&HandleLock());
    DeviceWrapper* handle = gPanelHandle.load(std::memory_order_acquire);
    if (!handle) {
        handle = uMxOpen();
        if (handle)
            gPanelHandle.store(handle, std::memory_order_release);
        else
            uDebugLog(1, "Failed to open the control panel's device handle");
    }
    LeaveCriticalSection(&HandleLock());
    return handle;
}

DeviceWrapper* uPanelDeviceHandleIfOpen() {
    return gPanelHandle.load(std::memory_order_acquire);
}

BOOL uReleasePanelDeviceHandle() {
    EnterCriticalSection(&HandleLock());
    if (uPanelSharedState().panelThreadLive.load(std::memory_order_acquire)) {
        LeaveCriticalSection(&HandleLock());
        uDebugLog(1, "Control panel device handle kept: the panel thread still runs");
        return FALSE;
    }
    DeviceWrapper* handle = gPanelHandle.exchange(nullptr, std::memory_order_acq_rel);
    LeaveCriticalSection(&HandleLock());
    if (handle) MX4_close(handle);
    return TRUE;
}
