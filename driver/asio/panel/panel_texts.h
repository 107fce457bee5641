// The texts the control panel shows that depend on the state: the firmware strip, the
// buffer-size label, the phono sensitivity and the deck inputs.
#pragma once

#include <cstdint>
#include <string>

#include "driver/asio/include/mx4.h"
#include "driver/asio/panel/panel_state.h"
#include "driver/asio/panel/panel_tables.h"

inline constexpr char kNotConnectedText[] = "Brindlebox is not connected";
inline constexpr char kSearchingText[] = "SEARCHING...";
inline constexpr char kFirmwareHeadingText[] = "Update Device Firmware";
inline constexpr char kFirmwareButtonText[] = "Update Firmware";
inline constexpr char kPhonoSensText[] = "Phono Sens:";
inline constexpr char kFilterResonanceText[] = "Filter Resonance";

// The firmware strip: the left text, the right text (empty for none) and the button image.
struct FirmwareStripTexts {
    std::string left;
    std::string right;
    PanelImage button;
};
FirmwareStripTexts FirmwareStrip(const PanelState& state);

// "major.minor" as the panel shows versions: 1.3 reads "1.03".
std::string VersionText(const MX4_version_t& version);

// "%d ms" of the larger of the buffer-size fader's value and 1 (0 and 1 both mean 1 ms).
std::string BufferSizeText(std::int32_t value);

// "%.1f mV" of 2.5 + 0.5 * value: the text of a phono-sensitivity value and of its entry in
// the dropdown list.
std::string PhonoSensitivityText(std::int32_t value);

// A deck input's text: "Phono Input" for 0, "Line Input" for 1, none (empty) for any other
// value; and its symbol, the phono one only for 0.
const char* DeckInputText(std::uint8_t inputValue);
PanelImage DeckInputSymbol(std::uint8_t inputValue);
