// The faders: opening the buffer-size fader, following the mouse, applying the values to the
// mixer and the settings, and what closing the window stores.
//
// The buffer-size fader (fader 0) stands for 1 to 50 ms, where 0 and 1 both mean 1 ms. Its
// value reaches the kernel 100 ms after the last move of a drag (timer 1, started afresh by
// every move), so the block size changes once per drag rather than at every pixel; faders 1 to
// 6 send their control changes at once.
#pragma once

#include <cstdint>
#include <optional>

#include "driver/asio/panel/panel_actions.h"
#include "driver/asio/panel/panel_geometry.h"
#include "driver/asio/panel/panel_state.h"
#include "driver/asio/panel/panel_tables.h"

inline constexpr std::uint32_t kFaderTimerId = 1;
inline constexpr std::uint32_t kFaderTimerPeriodMs = 100;
// A pressed fader follows the mouse while it stays less than this far beyond the track's ends.
inline constexpr float kFaderFollowBand = 50;

// The buffer-size fader's value for the stored BufferSizeMillisecs setting: a stored 1 opens
// as 0, anything else as it is.
std::int32_t BufferSizeFaderFromStored(std::uint32_t storedMillisecs);

// The window's record when it opens, with the stored BufferSizeMillisecs setting.
PanelWindowState OpenPanelWindow(std::uint32_t storedBufferSizeMillisecs);

// The value a pressed fader takes with the mouse at p, from the value it had (oldValue); none
// when p is outside the band along the fader's axis (the value then stays). Horizontal:
// minimum + (px - x0) * (maximum - minimum) / (x1 - x0); vertical: maximum - (py - y0) *
// (maximum - minimum) / (y1 - y0); the quotient cut toward zero, then limited to the range.
// The buffer-size fader also turns a value below 2 into 0 when the old one was below 2.
std::optional<std::int32_t> FaderDragValue(const PanelFader& fader, PanelPoint p,
                                           std::int32_t oldValue);

// A mouse move at p. Nothing without a mixer or during an update. Without the left button the
// faders are released; with it every pressed fader of the shown page follows the mouse, and a
// changed value is stored, its knob's area redrawn and the value applied (faders 1 to 6 at
// once, the buffer size by timer 1).
PanelActions PanelMouseMove(PanelWindowState& window, const PanelState& state, PanelPoint p,
                            bool leftButtonDown);

// Applies the fader values (after a change of faders 1 to 6, and when timer 1 fires): the
// buffer size when it differs from the stored setting (the larger of fader 0's value and 1),
// then each of faders 1 to 6 whose value (its low 8 bits) differs from its controller's
// control value; then stops timer 1.
PanelActions PanelApplyFaders(const PanelWindowState& window, const PanelState& state,
                              std::uint32_t storedBufferSizeMillisecs);

// Closing the window: stops timer 1 and stores the buffer-size fader's value, 0 included, as
// the BufferSizeMillisecs setting, but only when it was moved in this window (so a value
// another program stored meanwhile is not overwritten by the one this window opened with).
// The settings store is enough: the status monitor passes a changed setting to the kernel.
PanelActions PanelClose(const PanelWindowState& window);
