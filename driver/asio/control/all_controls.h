// The all-controls protocol of the control panel: while the mixer is connected, ask it once
// for the value of every control, and again about every 2 s for as long as no control change
// has answered.
//
// The panel's background thread drives it every 400 ms while the panel is open. The mixer
// counts as connected when the monitor holds a device and the boot-mode query succeeds;
// whenever it is found not connected, or after a firmware update, the protocol forgets that
// controls were requested. The mixer's answer arrives as control changes through the panel's
// decoder, whose first control change clears the request time and so stops the repeats.
#pragma once

#include <cstdint>

#include "driver/asio/control/device_wrapper.h"
#include "driver/asio/control/panel_decoder.h"
#include "platform/win32/types.h"

inline constexpr DWORD kAllControlsRepeatMs = 2000;
inline constexpr DWORD kAllControlsTickMs = 400;

class AAllControlsRequester {
public:
    // Whether a request is due at tick count `now`. requestTime is the state's request time
    // (0: a control change has arrived since the last request, or there was none).
    bool IsRequestDue(bool connected, bool afterFirmwareUpdate, DWORD now, DWORD requestTime);
    // The outcome of a request sent at `now`: on success, controls count as requested and the
    // request time is recorded in the state.
    void RequestSent(bool succeeded, DWORD now, ControlPanelHidiState& state);
    bool requested() const { return requested_; }

private:
    bool requested_ = false;
};

// Whether the panel considers the mixer connected through its handle.
bool uIsMixerConnectedForPanel(DeviceWrapper* wrapper);
// One tick of the protocol on the panel's handle: logs "Requesting all controls" and sends the
// request when it is due.
void uAllControlsTick(AAllControlsRequester& requester, DeviceWrapper* wrapper,
                      bool afterFirmwareUpdate);
