// The control panel's HIDI decoder: a HIDI callback, registered by the control panel on its
// own handle, that keeps the control state the panel draws.
//
// It runs on the monitor thread, one record at a time. The state is written there and read
// by the panel's threads without a lock (single bytes and 32-bit values; a reader may see a
// change one repaint late).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "driver/asio/control/hidi_reader.h"
#include "driver/asio/include/mx4.h"
#include "platform/win32/types.h"

// Controllers whose values the panel also keeps apart, in this order.
inline constexpr std::array<std::uint8_t, 6> kSeparateValueControllers = {22, 25, 28, 31, 42, 43};
inline constexpr std::uint8_t kControlPointUnknown = 2;

struct ControlPanelHidiState {
    // Last value received per controller, after quantising.
    std::array<std::atomic<std::uint8_t>, 256> controlValues{};
    // The values of kSeparateValueControllers.
    std::array<std::atomic<std::int32_t>, kSeparateValueControllers.size()> separateValues{};
    // 1 after a note on, 0 after a note off.
    std::array<std::atomic<std::uint8_t>, 256> noteStates{};
    // 0 or 1 from the last control-point message; 2 until one has arrived.
    std::atomic<std::uint8_t> currentControlPoint{kControlPointUnknown};
    // Tick count of the last all-controls request; 0 once a control change has arrived since.
    std::atomic<std::uint32_t> allControlsRequestTime{0};
    // Set with the time of the first change when anything changed; the panel repaints and
    // clears it.
    std::atomic<bool> repaintPending{false};
    std::atomic<std::uint32_t> firstChangeTime{0};
};

// The process's control-panel state, and whether the panel's window is open (the decoder
// ignores records while it is not).
ControlPanelHidiState& uControlPanelHidiState();
// Frees it (at the library's shut-down).
void uFreeControlPanelHidiState();
void uSetControlPanelWindowOpen(bool open);
bool uIsControlPanelWindowOpen();

// The value the panel keeps for a control change: 39 is 64 or 0; 40 and 41 fall to 0, 32,
// 64 or 96; 47 and 49 are 127 or 0; 42 and 43 are limited to 127; others stay.
std::uint8_t QuantiseControlValue(std::uint8_t controller, std::uint8_t value);
// The index of a controller in kSeparateValueControllers, or -1.
constexpr int SeparateValueIndex(std::uint8_t controller) {
    for (std::size_t i = 0; i < kSeparateValueControllers.size(); ++i)
        if (kSeparateValueControllers[i] == controller) return static_cast<int>(i);
    return -1;
}

// Decodes one record into the state with the given reader, at tick count `now`.
void DecodeControlPanelRecord(const HidiInputRecord& record, HidiMessageReader& reader,
                              ControlPanelHidiState& state, DWORD now);

// The HIDI callback the control panel registers (MX4_set_hidimsg_callback).
void MX4_CALLBACK uControlPanelHidiCallback(const HidiInputRecord* record);
