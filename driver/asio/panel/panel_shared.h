// The control panel's process-wide state: what the window, the panel thread and the callbacks
// on the monitor thread share without locks, and the panel's one device-control handle.
//
// Single values are atomics; the window may see a change one repaint late, so most of them are
// read and written relaxed. A record (a version, the port status) is kept field by field: a
// reader may see one field new and the other old for one repaint.
#pragma once

#include <atomic>
#include <cstdint>

#include "driver/asio/control/device_wrapper.h"
#include "driver/asio/include/mx4.h"
#include "driver/asio/panel/panel_state.h"

struct PanelSharedVersion {
    std::atomic<std::uint32_t> major{0};
    std::atomic<std::uint32_t> minor{0};
    std::atomic<std::uint32_t> patch{0};
    std::atomic<std::uint32_t> build{0};

    void Store(const MX4_version_t& v);
    MX4_version_t Load() const;
};

struct PanelSharedPortStatus {
    std::atomic<std::uint32_t> port{0};
    std::atomic<std::uint32_t> otherPort{0};

    void Store(const MX4_usb_port_status_t& s);
    MX4_usb_port_status_t Load() const;
};

struct PanelSharedState {
    // The mixer is present and answered the boot-mode query (the panel thread's pass).
    std::atomic<bool> isConnected{false};
    // The page shown, 0 to 3 (the window).
    std::atomic<std::int32_t> currentPage{kPagePreferences};
    // A firmware update has been asked for or runs. Whoever sets it stores updateProgress
    // first and then sets this with release order; the panel thread clears it after the update.
    std::atomic<bool> isUpdating{false};
    // 0 to 100, reported by the running update.
    std::atomic<std::int32_t> updateProgress{0};
    // The built-in firmware is newer than the mixer's, or the mixer waits in boot mode.
    std::atomic<bool> isUpdateAvailable{false};
    PanelSharedVersion deviceFirmwareVersion;
    PanelSharedVersion embeddedFirmwareVersion;
    PanelSharedPortStatus portStatus;
    // The lit lamp of the searching animation, 0 to 13.
    std::atomic<std::int32_t> searchStep{0};
    // Asks the panel thread to end (release order; the thread reads it with acquire).
    std::atomic<bool> stopPanelThread{false};
    // Set by the port-status callback once the mixer has reported a control point: the panel
    // thread refreshes its handle's status block on its next turn. The callback itself never
    // touches the device, since the panel thread may be closing that handle meanwhile.
    std::atomic<bool> statusBlockRefreshWanted{false};
    // A panel thread has been started and has not yet finished (set by its start, cleared as
    // the thread's last act).
    std::atomic<bool> panelThreadLive{false};
};

// The one copy of the process.
PanelSharedState& uPanelSharedState();
// Frees it (at the library's shut-down).
void uFreePanelSharedState();

// Copies the shared state, the decoder's values and the settings store's beat-clock switches
// into the record the window's model reads for one paint or input event.
void ReadPanelSharedState(PanelState& state);

// The panel's device-control handle: opened ("MX_open") on first use and kept while a panel
// shows (uShowPanelInProcess releases it when its window has closed), so the window, the panel
// thread and its callbacks use the same registered wrapper. Null when it cannot be opened
// (tried again at the next call). May be called from any thread; calls that meet wait for the
// one that opens.
DeviceWrapper* uPanelDeviceHandle();
// The handle if it is open, without opening it.
DeviceWrapper* uPanelDeviceHandleIfOpen();
// Closes the panel's handle, when a panel has closed or for a test machine's end. FALSE (and
// nothing closed) while a panel thread is live, since it uses the handle.
BOOL uReleasePanelDeviceHandle();
