// What the control panel's model asks the window to do: each event handler of the model
// returns a list of these, and the window carries them out in order.
//
// The model changes the window's own record (PanelWindowState) itself; everything beyond it
// (the shared panel state, the decoder's values, the mixer, the settings store, the timer, the
// window's invalidation and the log) comes back as one of these records.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "driver/asio/panel/panel_geometry.h"

// Send a control change on the panel's handle (MX4_send_control_change); the result is not
// looked at.
struct PanelSendControlChange {
    std::int32_t controller;
    std::int32_t value;
    friend bool operator==(const PanelSendControlChange&, const PanelSendControlChange&) = default;
};

// Set the decoder's control value of a controller.
struct PanelSetControlValue {
    std::uint8_t controller;
    std::uint8_t value;
    friend bool operator==(const PanelSetControlValue&, const PanelSetControlValue&) = default;
};

// Set the decoder's separate value at an index of kSeparateValueControllers (a fader 1 to 6).
struct PanelSetLevelValue {
    std::int32_t level;
    std::int32_t value;
    friend bool operator==(const PanelSetLevelValue&, const PanelSetLevelValue&) = default;
};

// Set currentPage.
struct PanelSetPage {
    std::int32_t page;
    friend bool operator==(const PanelSetPage&, const PanelSetPage&) = default;
};

// Open the dropdown list of a deck column (its host is 300 + column).
struct PanelOpenDropdown {
    std::int32_t column;
    friend bool operator==(const PanelOpenDropdown&, const PanelOpenDropdown&) = default;
};

// Store a beat-clock switch in the settings store.
struct PanelStoreBeatClockReceive {
    bool on;
    friend bool operator==(const PanelStoreBeatClockReceive&,
                           const PanelStoreBeatClockReceive&) = default;
};
struct PanelStoreBeatClockSend {
    bool on;
    friend bool operator==(const PanelStoreBeatClockSend&,
                           const PanelStoreBeatClockSend&) = default;
};

// Set updateProgress to 0, then isUpdating; the panel thread runs the update.
struct PanelStartFirmwareUpdate {
    friend bool operator==(const PanelStartFirmwareUpdate&,
                           const PanelStartFirmwareUpdate&) = default;
};

// Read the stored BufferSizeMillisecs and carry out PanelApplyFaders (panel_drag.h) now.
struct PanelApplyFadersNow {
    friend bool operator==(const PanelApplyFadersNow&, const PanelApplyFadersNow&) = default;
};

// Start timer 1 with this period, or start it afresh if it runs; stop it.
struct PanelStartFaderTimer {
    std::uint32_t periodMs;
    friend bool operator==(const PanelStartFaderTimer&, const PanelStartFaderTimer&) = default;
};
struct PanelStopFaderTimer {
    friend bool operator==(const PanelStopFaderTimer&, const PanelStopFaderTimer&) = default;
};

// MX4_set_buffer_millisecs on the panel's handle.
struct PanelSetBufferMillisecs {
    std::int32_t milliseconds;
    friend bool operator==(const PanelSetBufferMillisecs&,
                           const PanelSetBufferMillisecs&) = default;
};

// Store the BufferSizeMillisecs setting (0 included).
struct PanelStoreBufferSize {
    std::uint32_t milliseconds;
    friend bool operator==(const PanelStoreBufferSize&, const PanelStoreBufferSize&) = default;
};

// Invalidate part of the window without erasing; the whole window.
struct PanelInvalidateRect {
    PanelRect rect;
    friend bool operator==(const PanelInvalidateRect&, const PanelInvalidateRect&) = default;
};
struct PanelInvalidateWindow {
    friend bool operator==(const PanelInvalidateWindow&, const PanelInvalidateWindow&) = default;
};

// Write a line to the diagnostic log.
struct PanelLog {
    std::int32_t level;
    std::string text;
    friend bool operator==(const PanelLog&, const PanelLog&) = default;
};

using PanelAction =
    std::variant<PanelSendControlChange, PanelSetControlValue, PanelSetLevelValue, PanelSetPage,
                 PanelOpenDropdown, PanelStoreBeatClockReceive, PanelStoreBeatClockSend,
                 PanelStartFirmwareUpdate, PanelApplyFadersNow, PanelStartFaderTimer,
                 PanelStopFaderTimer, PanelSetBufferMillisecs, PanelStoreBufferSize,
                 PanelInvalidateRect, PanelInvalidateWindow, PanelLog>;
using PanelActions = std::vector<PanelAction>;
