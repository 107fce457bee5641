// MIDI output: turning the clients' short messages and buffers into HIDI messages.
//
// What passes is what input passes: note off, note on and control change (three bytes, every
// status present), system-exclusive messages (at most their first 58 bytes, one HIDI message
// each) and real-time bytes while the receive pass-through switch is on (or absent). The
// switches are asked afresh for every real-time short message and every buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/asio/include/mx4.h"

namespace marlmidi {

class MidiOutputTarget {
public:
    // The pass-through switches; false when they could not be read.
    virtual bool QuerySwitches(MX4_midi_beat_clock_t* clock) = 0;
    virtual void Send(const MX4_hidimsg_data_t& message) = 0;

protected:
    ~MidiOutputTarget() = default;
};

// A short message: status in the low byte, then the two data bytes.
void SendShortMessage(std::uint32_t value, MidiOutputTarget& target);
// A buffer of MIDI bytes. A channel status among the last two bytes has no data bytes in the
// buffer: it is passed over (nothing beyond the buffer is read).
void SendBuffer(const std::uint8_t* data, std::size_t length, MidiOutputTarget& target);

}  // namespace marlmidi
