#include "driver/asio/control/all_controls.h"

#include "driver/asio/control/device_control.h"
#include "driver/asio/control/diag_log.h"
#include "driver/asio/control/hidi_vocabulary.h"
#include "driver/asio/control/monitor.h"
#include "platform/win32/sync.h"

bool AAllControlsRequester::IsRequestDue(bool connected, bool afterFirmwareUpdate, DWORD now,
                                         DWORD requestTime) {
    if (!connected || afterFirmwareUpdate) requested_ = false;
    if (!connected) return false;
    if (!requested_) return true;
    return requestTime != 0 && now - requestTime > kAllControlsRepeatMs;
}

void AAllControlsRequester::RequestSent(bool succeeded, DWORD now, ControlPanelHidiState& state) {
    if (!succeeded) return;  // tried again at the next tick
    requested_ = true;
    // 0 means "answered"; a request at tick 0 is recorded as 1.
    state.allControlsRequestTime.store(now != 0 ? now : 1, std::memory_order_relaxed);
}

bool uIsMixerConnectedForPanel(DeviceWrapper* wrapper) {
    if (MonitorDeviceMissing.load(std::memory_order_acquire)) return false;
    std::int32_t isBootDevice = 0;
    return uIsBootDevice(wrapper, &isBootDevice) == MX4_SUCCESS;
}

void uAllControlsTick(AAllControlsRequester& requester, DeviceWrapper* wrapper,
                      bool afterFirmwareUpdate) {
    ControlPanelHidiState& state = uControlPanelHidiState();
    const bool connected = uIsMixerConnectedForPanel(wrapper);
    const DWORD now = GetTickCount();
    if (!requester.IsRequestDue(connected, afterFirmwareUpdate, now,
                                state.allControlsRequestTime.load(std::memory_order_relaxed)))
        return;
    uDebugLog(2, "Requesting all controls");
    const bool sent = uSendAllControlsRequest(wrapper) == MX4_SUCCESS;
    if (!sent) uDebugLog(1, "Failed to request all controls");
    requester.RequestSent(sent, now, state);
}
