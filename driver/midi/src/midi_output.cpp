/*
 * Turns MIDI output, either one packed short message or a buffer of raw bytes, into HIDI messages
 * for a MidiOutputTarget. SendBuffer walks the bytes, sends real-time and system-exclusive data
 * itself and passes three-byte channel messages through SendShortMessage. Real-time bytes go out
 * only when the target's beat-clock switches can be read and their receive switch is on.
 */
#include "driver/midi/midi_output.h"

#include <cstring>

#include "driver/midi/midi_input.h"
#include "driver/midi/midi_log.h"

namespace marlmidi {
namespace {

constexpr std::uint8_t kRealTimeFirst = 0xF8;
constexpr std::uint8_t kSysExStart = 0xF0;
constexpr std::uint8_t kSysExEnd = 0xF7;

// The high half of the status decides: 0x95 gives 0x9 and passes, 0xC5 gives 0xC and does not.
bool IsPassedChannelStatus(std::uint8_t b) {
    const std::uint8_t kind = b >> 4;
    return kind == 0x8 || kind == 0x9 || kind == 0xB;
}

// A message whose data bytes begin with the four bytes of the value, least significant first.
void SendValue(std::uint32_t value, std::uint8_t count, MidiOutputTarget& target) {
    // With value 0x643C90 and count 3, the data begins 0x90, 0x3C, 0x64, which undoes the packing
    // in SendBuffer.
    MX4_hidimsg_data_t message{};
    message.count = count;
    for (int i = 0; i < 4; ++i) message.data[i] = static_cast<std::uint8_t>(value >> (8 * i));
    target.Send(message);
}

}  // namespace

void SendShortMessage(std::uint32_t value, MidiOutputTarget& target) {
    MIDI_TRACE(2, "\nMIDI: 0x%04lx", static_cast<unsigned long>(value));
    const auto status = static_cast<std::uint8_t>(value);
    if (status >= kRealTimeFirst) {
        MX4_midi_beat_clock_t clock{};
        // When the query fails, control goes on to the channel check, which no status from 0xF8 up
        // passes, so nothing is sent.
        if (target.QuerySwitches(&clock)) {
            if (!clock.receive) return;
            MIDI_TRACE(3, "(BEAT:%llx)", static_cast<unsigned long long>(value));
            SendValue(value, 1, target);
            return;
        }
    }
    if (IsPassedChannelStatus(status)) SendValue(value, 3, target);
}

void SendBuffer(const std::uint8_t* data, std::size_t length, MidiOutputTarget& target) {
    MX4_midi_beat_clock_t clock{};
    // Read once, so one answer holds for the whole buffer.
    const bool realTime = target.QuerySwitches(&clock) && clock.receive;
    MIDI_LOG(2, "\nMidiOut: sending long MIDI data of length %d\n", static_cast<int>(length));
    std::size_t i = 0;
    while (i < length) {
        const std::uint8_t b = data[i];
        if (b >= kRealTimeFirst) {
            if (realTime) {
                MIDI_TRACE(3, "(BEAT:%llx)", static_cast<unsigned long long>(b));
                SendValue(b, 1, target);
            }
            ++i;
        } else if (b == kSysExStart) {
            MX4_hidimsg_data_t message{};
            std::size_t n = 0;
            // The body runs before the test, so the 0xF0 is already stored and n - 1 is a valid
            // index.
            do {
                message.data[n++] = data[i++];
            } while (n < kHidiBytes && i < length && message.data[n - 1] != kSysExEnd);
            message.count = static_cast<std::uint8_t>(n);
            MIDI_TRACE(2, "\nMidiOut: Sending sysex consisting of: ");
            for (std::size_t k = 0; k < n; ++k) MIDI_TRACE(2, "0x%02x, ", message.data[k]);
            MIDI_TRACE(2, "\n");
            target.Send(message);
        } else if (IsPassedChannelStatus(b) && i + 2 < length) {
            SendShortMessage(
                b | (std::uint32_t{data[i + 1]} << 8) | (std::uint32_t{data[i + 2]} << 16), target);
            i += 3;
        } else {
            // Data bytes without a status of their own end up here: of 0x90, 0x3C, 0x64, 0x3E,
            // 0x64 the first three are sent and the last two skipped.
            ++i;
        }
    }
    MIDI_LOG(2, "\nEnd long MIDI data\n");
}

}  // namespace marlmidi
