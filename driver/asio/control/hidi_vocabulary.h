// The HIDI messages the host builds and sends: note on, note off, control change, system
// exclusive and the all-controls request, and the rule that decides whether a caller's own
// message may share a packet.
//
// Message bytes follow MIDI: channel-voice messages on the first channel, system-exclusive
// commands with the identifier byte 0x17, real-time bytes. Notes, velocities, controllers and
// values are taken as the low 8 bits of the caller's numbers; they are not limited to 7 bits.
#pragma once

#include <cstdint>

#include "driver/asio/control/device_wrapper.h"
#include "driver/asio/include/mx4.h"

inline constexpr std::uint8_t kHidiNoteOff = 0x80;
inline constexpr std::uint8_t kHidiNoteOn = 0x90;
inline constexpr std::uint8_t kHidiControlChange = 0xB0;
inline constexpr std::uint8_t kHidiSysExStart = 0xF0;
inline constexpr std::uint8_t kHidiSysExEnd = 0xF7;
inline constexpr std::uint8_t kHidiSysExId = 0x17;
inline constexpr std::uint8_t kHidiBeatClock = 0xF8;
inline constexpr std::uint8_t kHidiSysExAllControls = 0x04;
inline constexpr std::uint8_t kHidiSysExControlPoint = 0x52;

// Builders: each starts from a zeroed message.
MX4_hidimsg_data_t BuildNoteOn(std::int32_t note, std::int32_t velocity);
MX4_hidimsg_data_t BuildNoteOff(std::int32_t note);
MX4_hidimsg_data_t BuildControlChange(std::int32_t controller, std::int32_t value);
// F0 17 <bytes> F7; false (nothing built) for null bytes or a length outside 1 to 55.
bool BuildSysEx(const std::uint8_t* bytes, unsigned length, MX4_hidimsg_data_t* message);
MX4_hidimsg_data_t BuildAllControlsRequest();

// The splice flag for a caller's message: 0 when it is made only of beat-clock bytes (0xF8) and
// whole note-off, note-on and control-change messages (any channel, two data bytes below 0x80),
// the same kinds the note and control senders let share a packet; else 1 (system-exclusive
// data, partial messages and anything the mixer might read across a packet's messages).
int SpliceFlagForMessage(const MX4_hidimsg_data_t& message);

// Build and enqueue on the process's output queue; the enqueue's result code (8 for a bad
// system-exclusive length or a bad caller message).
std::int32_t uSendNoteOn(DeviceWrapper* wrapper, std::int32_t note, std::int32_t velocity);
std::int32_t uSendNoteOff(DeviceWrapper* wrapper, std::int32_t note);
std::int32_t uSendControlChange(DeviceWrapper* wrapper, std::int32_t controller,
                                std::int32_t value);
std::int32_t uSendSysEx(DeviceWrapper* wrapper, const std::uint8_t* bytes, unsigned length);
std::int32_t uSendAllControlsRequest(DeviceWrapper* wrapper);
std::int32_t uSendHidiMessage(DeviceWrapper* wrapper, const MX4_hidimsg_data_t* message);
