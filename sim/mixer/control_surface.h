// The mixer's control surface: its controls (controllers with 7-bit values), its buttons
// (notes, pressed by the user) and button lamps (notes the host lights), and the HIDI messages
// in both directions.
//
// Controls, with the value each has when the mixer leaves the factory:
//   21 24 27 30   phono sensitivity of the deck columns 0 to 3, 0 to 15 (2.5 to 10 mV)  6
//   22 25 28 31   filter resonance of the deck columns                                 64
//   23 26 29 32   record source of the deck columns: 1 PH/CD, 2 POST                    1
//   33            source of USB record channels 11-12: 1 main mix, 2 mic 1, 3 mic 2     1
//   39            flanger feedback: 64 positive, 0 negative                            64
//   40            echo mode (0, 32, 64, 96)                                             0
//   41            filter mode (0, 32, 64, 96)                                           0
//   42 43         the two echo faders                                                  64
//   46            user button lighting (127 on, 0 off)                                127
//   47            analog insert level: 0 +4 dBu, 127 -10 dBV                            0
//   49            main out: 0 stereo, 127 mono                                          0
//   112 to 115    input switch of the deck columns: 0 phono, 1 line (set on the panel
//                 only; the host cannot change it)                                      0
// The host sets a control with a control change; the mixer keeps the value limited to the
// control's range (data bytes above 127 are not MIDI data and are limited too). Changes of
// unknown controllers are ignored.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "driver/shared/hidi_packet.h"

namespace mixer {

struct ControlInfo {
    std::uint8_t controller;
    std::uint8_t initial;
    std::uint8_t maximum;
    bool hostWritable;
};

inline constexpr std::array<ControlInfo, 25> kControls = {{
    {21, 6, 15, true},   {22, 64, 127, true}, {23, 1, 127, true},   {24, 6, 15, true},
    {25, 64, 127, true}, {26, 1, 127, true},  {27, 6, 15, true},    {28, 64, 127, true},
    {29, 1, 127, true},  {30, 6, 15, true},   {31, 64, 127, true},  {32, 1, 127, true},
    {33, 1, 127, true},  {39, 64, 127, true}, {40, 0, 127, true},   {41, 0, 127, true},
    {42, 64, 127, true}, {43, 64, 127, true}, {46, 127, 127, true}, {47, 0, 127, true},
    {49, 0, 127, true},  {112, 0, 1, false},  {113, 0, 1, false},   {114, 0, 1, false},
    {115, 0, 1, false},
}};
inline constexpr std::uint8_t kDeckInputController = 112;  // + deck column 0 to 3
inline constexpr unsigned kDeckColumns = 4;

// HIDI message bytes.
inline constexpr std::uint8_t kNoteOff = 0x80;
inline constexpr std::uint8_t kNoteOn = 0x90;
inline constexpr std::uint8_t kControlChange = 0xB0;
inline constexpr std::uint8_t kSysExStart = 0xF0;
inline constexpr std::uint8_t kSysExEnd = 0xF7;
inline constexpr std::uint8_t kSysExId = 0x17;
inline constexpr std::uint8_t kSysExAllControls = 0x04;
inline constexpr std::uint8_t kSysExControlPoint = 0x52;
inline constexpr std::uint8_t kClockTick = 0xF8;
inline constexpr std::uint8_t kClockStart = 0xFA;
inline constexpr std::uint8_t kClockStop = 0xFC;
inline constexpr std::size_t kMaxMessageBytes = 58;

class ControlSurface {
public:
    ControlSurface();

    static const ControlInfo* Find(std::uint8_t controller);
    // The control's value, or nothing for an unknown controller.
    std::optional<std::uint8_t> Value(std::uint8_t controller) const;
    // Sets a control as the host asks: false (nothing changes) for an unknown or read-only one.
    bool SetFromHost(std::uint8_t controller, std::uint8_t value);
    // Sets a control as the user moves it: false for an unknown controller or a value out of
    // its range.
    bool SetFromUser(std::uint8_t controller, std::uint8_t value);

    bool ButtonPressed(std::uint8_t note) const { return buttons_[note & 0x7F]; }
    void SetButton(std::uint8_t note, bool pressed) { buttons_[note & 0x7F] = pressed; }
    bool LampLit(std::uint8_t note) const { return lamps_[note & 0x7F]; }
    void SetLamp(std::uint8_t note, bool lit) { lamps_[note & 0x7F] = lit; }

    // The answer to the all-controls request: one control change per control, packed into as
    // few HIDI messages as whole control changes fit (19 per message).
    std::vector<std::vector<std::uint8_t>> AllControlsMessages() const;

private:
    std::array<std::uint8_t, 128> values_{};
    std::array<bool, 128> buttons_{};
    std::array<bool, 128> lamps_{};
};

// The 59 data bytes of a HIDI packet carrying one message: count, then the bytes.
std::array<std::uint8_t, isopump::kHidiDataBytes> MakeHidiMessage(
    std::span<const std::uint8_t> bytes);

// One message read from the host's HIDI output.
struct HostMessage {
    enum class Kind { kNoteOn, kNoteOff, kControlChange, kSysEx, kRealTime } kind;
    std::uint8_t first = 0;           // note, controller, real-time byte, or sysex command
    std::uint8_t second = 0;          // velocity, value, or sysex argument
    std::vector<std::uint8_t> sysex;  // for kSysEx: the bytes between 0x17 and 0xF7
};

// Reads the messages of a HIDI output packet's data (count, then the bytes). A count above 58
// is read as 58; data bytes without a status, other statuses, a channel message cut short and
// system-exclusive messages without the mixer's identifier or their end byte are passed over.
std::vector<HostMessage> ParseHostMessages(std::span<const std::uint8_t> data);

}  // namespace mixer
