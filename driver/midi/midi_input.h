// MIDI input: cutting the mixer's HIDI input records into MIDI messages.
//
// A record carries up to 58 raw MIDI bytes. What passes: note off, note on and control change
// (three bytes each, no running status), system-exclusive messages (F0 to F7, also across two
// records when the unfinished end of the first is at most 16 bytes long) and the real-time
// bytes under the receive pass-through switch, beat clock (F8) first: every beat-clock byte of
// a record is handed out before any other message of it. Everything else is passed over.
//
// Carried bytes come first, the record's bytes follow, and the working buffer holds 58; what
// does not fit is set aside and joins the working buffer as its bytes are parsed, so no byte
// is parsed twice or lost before the record is finished.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/asio/include/mx4.h"

namespace marlmidi {

inline constexpr std::size_t kHidiBytes = MX4_HIDIMSG_MAX_BYTES;  // 58
inline constexpr std::uint8_t kMaxCarryOver = 16;

// The unfinished end of a system-exclusive message from the previous record.
struct MidiCarryOver {
    std::uint8_t count = 0;  // above 16: out of range, dropped at the next record
    std::uint8_t bytes[kHidiBytes] = {};
};

// Where the messages of a record go.
class MidiInputTarget {
public:
    // Whether the mixer's real-time bytes go to the clients (asked once per record).
    virtual bool RealTimeInputOn() = 0;
    // `count` beat-clock bytes of a record that arrived at `arrivalTime` (ms since start).
    virtual void BeatClock(unsigned count, std::uint32_t arrivalTime) = 0;
    // A channel message (status lowest) or a real-time byte other than beat clock.
    virtual void ShortMessage(std::uint32_t value) = 0;
    // A complete system-exclusive message, F0 to F7.
    virtual void LongData(const std::uint8_t* bytes, std::size_t count) = 0;
    // Open port instances, for the record trace.
    virtual std::size_t OpenInstances() = 0;

protected:
    ~MidiInputTarget() = default;
};

// Parses one record (called for the records in arrival order).
void ParseHidiRecord(const HidiInputRecord& record, MidiCarryOver& carry, MidiInputTarget& target);

}  // namespace marlmidi
