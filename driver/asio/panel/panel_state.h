// The records the control panel's model works on: what the window reads from the shared
// records for one event, and what the window keeps for itself.
#pragma once

#include <array>
#include <cstdint>

#include "driver/asio/control/panel_decoder.h"
#include "driver/asio/include/mx4.h"
#include "driver/asio/panel/panel_geometry.h"
#include "driver/asio/panel/panel_tables.h"

// The process-wide panel state, the decoder's values and the two beat-clock settings, as the
// window reads them for one paint, click, mouse move or timer. The panel thread and the monitor
// thread write the originals without locks; a copy may be one event late, which only delays a
// picture by one repaint.
struct PanelState {
    bool isConnected = false;
    std::int32_t currentPage = kPagePreferences;
    bool isUpdating = false;
    std::int32_t updateProgress = 0;
    bool isUpdateAvailable = false;
    MX4_version_t deviceFirmwareVersion{};
    MX4_version_t embeddedFirmwareVersion{};
    MX4_usb_port_status_t portStatus{};
    std::int32_t searchStep = 0;

    // The decoder's control values and its separate level values (the values of faders 1 to
    // 6), in the order of kSeparateValueControllers.
    std::array<std::uint8_t, 256> controlValues{};
    std::array<std::int32_t, kSeparateValueControllers.size()> separateValues{};

    // The settings store's beat-clock switches; only painting and clicks look at them.
    bool beatClockPassThroughReceive = true;
    bool beatClockPassThroughSend = false;
};

// Copies the decoder's control and separate values into the state.
void ReadDecoderValues(const ControlPanelHidiState& decoder, PanelState& state);

// What the window keeps for itself (it alone reads and writes it, on its own thread).
struct PanelWindowState {
    // The buffer-size fader (fader 0); faders 1 to 6 show the decoder's separate values.
    std::int32_t bufferSize = 0;
    // A drag has moved the buffer-size fader since the window opened.
    bool bufferSizeMoved = false;
    // The faders that follow the mouse while the left button stays down.
    std::array<bool, FaderTable.size()> pressed{};
    // Each radio button's hit rectangle as its last painting left it; empty until then, so a
    // button that has not been painted takes no clicks.
    std::array<PanelRect, RadioButtonTable.size()> radioHitRects{};
};

// The page to show: currentPage, or page 0 should it ever hold anything but 0 to 3.
std::int32_t ShownPage(const PanelState& state);

// The index of a fader's controller in kSeparateValueControllers; -1 for fader 0.
std::int32_t LevelIndex(const PanelFader& fader);

// A fader's value: fader 0 from the window, the others from the decoder.
std::int32_t FaderValue(const PanelFader& fader, const PanelWindowState& window,
                        const PanelState& state);
