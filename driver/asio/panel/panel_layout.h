// Where the control panel puts things: knob and tick positions, hit rectangles, the lamps,
// and the rectangles a change makes the window redraw.
//
// Coordinates of drawn things are floats (the drawing operations place text and images at
// fractional positions); hit and invalidation rectangles are whole pixels.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "driver/asio/include/mx4.h"
#include "driver/asio/panel/panel_geometry.h"
#include "driver/asio/panel/panel_state.h"
#include "driver/asio/panel/panel_tables.h"

struct PanelPosition {
    float x;
    float y;
    friend bool operator==(const PanelPosition&, const PanelPosition&) = default;
};

// Page title (large font, centred) and page-button label (large font, starting there).
inline constexpr PanelPosition kTitleCentre{332, 24};
inline constexpr PanelPosition kPageButtonLabelStart{20, 25};
// A click here moves to the next page.
inline constexpr PanelRect kPageButtonRect{9, 7, 165, 43};

// The view without a mixer.
inline constexpr PanelPosition kNotConnectedTextCentre{248, 123};
inline constexpr PanelPosition kSearchingTextCentre{248, 272};

// The firmware strip of page 0.
inline constexpr PanelPosition kFirmwareHeadingCentre{253, 250};
inline constexpr PanelPosition kFirmwareButtonTopLeft{27, 286};
inline constexpr PanelPosition kFirmwareLeftTextStart{36, 269};
inline constexpr PanelPosition kFirmwareRightTextEnd{469, 269};

// Heading rows.
inline constexpr float kPreferencesHeadingY = 68;
inline constexpr float kEffectsHeadingY = 73;

// The USB port rows of page 0: symbol, letter and lamp centres.
inline constexpr float kPortSymbolX = 385;
inline constexpr float kPortLetterX = 406;
inline constexpr float kPortLampX = 428;

// The buffer-size scale (right-aligned numbers) and the value label under the fader.
inline constexpr float kScaleRightX = 543;
inline constexpr PanelPosition kBufferSizeLabelCentre{580, 298};

// The deck columns of page 1, relative to the column's centre x.
inline constexpr float kDeckTitleY = 66;
inline constexpr float kDeckHeadingY = 79;
inline constexpr float kDeckInputTextDx = -65;
inline constexpr float kDeckInputY = 95;
inline constexpr float kDeckInputSymbolDx = 31;
inline constexpr float kPhonoSensTextY = 121;
inline constexpr float kDropdownDx = 10;  // left edge of the dropdown box
inline constexpr float kDropdownTop = 111;
inline constexpr float kDropdownWidth = 62;
inline constexpr float kDropdownHeight = 20;
inline constexpr float kDropdownValueY = 121;
// The dropdown hosts' lists: 16 entries shown at once, the list as tall as the host allows.
inline constexpr std::int32_t kDropdownVisibleItems = 16;
inline constexpr std::int32_t kDropdownListHeight = 999;
inline constexpr float kResonanceTextDx = -55;
inline constexpr float kResonanceTextY = 145;
inline constexpr float kRecordLabelDx = -45;
inline constexpr float kRecordLabelY = 231;

// A radio button's label starts this far right of the button's centre.
inline constexpr float kRadioLabelDx = 11;

// The checkboxes of page 3.
inline constexpr float kCheckboxX = 189;
inline constexpr float kCheckboxLabelX = 202;
inline constexpr std::int32_t kCheckboxHitLeft = 177;
inline constexpr std::int32_t kCheckboxHitRight = 325;

// Knobs, ticks and tracks of the faders.
// The centre of a fader's knob for a value; a value outside the fader's range (the mixer may
// report any) puts the knob at the nearer end, so it never leaves its track.
PanelPosition KnobCentre(const PanelFader& fader, std::int32_t value);
// Where the knob image is centred: offset from the knob centre to match the artwork.
PanelPosition KnobImageCentre(const PanelFader& fader, std::int32_t value);
PanelImage KnobImage(const PanelFader& fader);
// x of tick i (0 to 8) of a horizontal fader.
inline constexpr std::int32_t kFaderTickCount = 9;
float FaderTickX(const PanelFader& fader, std::int32_t tick);

// The pixels an image drawn centred at (x, y) may touch, anti-aliasing included.
PanelRect CentredImageRect(PanelImage image, float x, float y);

// Hit rectangles.
// The track widened by 32 pixels at both ends along the fader's axis.
PanelRect FaderHitRect(const PanelFader& fader);
// From 15 pixels left of and above the button's centre to the end of its label and 15 pixels
// below; each coordinate cut to an integer.
PanelRect RadioHitRect(const PanelRadioButton& button, float labelWidth);
// The closed field of a deck column's dropdown box.
PanelRect DropdownRect(const DeckColumn& column);
PanelRect CheckboxHitRect(const PanelCheckbox& checkbox);
// The firmware button: at its top-left corner, the size of the "updating" image.
PanelRect FirmwareButtonRect();

// What a drag must have redrawn when a fader's value changes: its hit rectangle, its knob at
// both values and, for the buffer-size fader, the value label under it (the knobs reach
// beyond the hit rectangles).
PanelRect FaderInvalidRect(const PanelFader& fader, std::int32_t oldValue, std::int32_t newValue);
// Room for the buffer-size label ("1 ms" to "50 ms", large font) with the measuring margin.
inline constexpr PanelRect kBufferSizeLabelBox{540, 286, 620, 311};

// The lamp row: 19 lamps from x 144 to 477 when connected, 14 from 144 to 372 when not, at
// y 296. Without a mixer lamp searchStep is green; during an update lamp i is green when
// i <= updateProgress * 19 / 100; otherwise all are grey.
struct PanelLamp {
    float x;
    float y;
    PanelImage image;
    friend bool operator==(const PanelLamp&, const PanelLamp&) = default;
};
std::vector<PanelLamp> LampRow(const PanelState& state);

// A USB port's lamp: blue when the port is this host's or the other host's, else grey.
PanelImage PortLampImage(const MX4_usb_port_status_t& status, std::uint32_t port);

// The numbers beside the buffer-size fader: 1, 5, 10, ... 50 (the larger of v and 1 for
// v = 0, 5, ... 50), at the height where the knob stands for v.
struct PanelScaleLabel {
    std::int32_t number;
    float y;
};
std::array<PanelScaleLabel, 11> BufferSizeScale();
