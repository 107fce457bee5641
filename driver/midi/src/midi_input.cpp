/*
 * Splits one HIDI input record into MIDI messages and hands them to a target as a beat-clock
 * count, packed short messages and complete system-exclusive messages. ParseHidiRecord works on a
 * copy, with the tail an earlier record left in the caller's MidiCarryOver placed in front. A
 * system-exclusive message that lacks its end byte goes back into that carry-over, so the records
 * of one stream must arrive in order and with the same MidiCarryOver.
 */
#include "driver/midi/midi_input.h"

#include <algorithm>
#include <cstring>

#include "driver/midi/midi_log.h"

namespace marlmidi {
namespace {

constexpr std::uint8_t kBeatClock = 0xF8;
constexpr std::uint8_t kSysExStart = 0xF0;
constexpr std::uint8_t kSysExEnd = 0xF7;

// Statuses 0xA0 to 0xAF and 0xC0 to 0xEF fail here, so the parser steps over them and their data
// bytes one at a time.
bool IsPassedChannelStatus(std::uint8_t b) {
    return (b >= 0x80 && b <= 0x9F) || (b >= 0xB0 && b <= 0xBF);
}

// The working buffer of one record and the bytes set aside from it.
struct Working {
    std::uint8_t bytes[kHidiBytes];
    std::size_t count = 0;
    std::uint8_t aside[kHidiBytes];
    std::size_t asideCount = 0;

    // Moves the unparsed bytes from `from` to the front and fills up behind them with the
    // oldest set-aside bytes.
    void TakeLeftover(std::size_t from) {
        const std::size_t unparsed = count - from;
        // Source and target can overlap, hence memmove. With count = 5 and from = 3, bytes 3 and 4
        // land at 0 and 1, and the refill starts at index 2.
        std::memmove(bytes, bytes + from, unparsed);
        const std::size_t taken = std::min(asideCount, kHidiBytes - unparsed);
        std::memcpy(bytes + unparsed, aside, taken);
        std::memmove(aside, aside + taken, asideCount - taken);
        asideCount -= taken;
        count = unparsed + taken;
    }
};

// Puts the carried bytes in front of the record's; what does not fit is set aside.
void JoinCarryOver(const std::uint8_t* data, std::size_t n, MidiCarryOver& carry, Working& w) {
    const std::size_t c = carry.count;
    if (c > kMaxCarryOver) {
        MIDI_TRACE(1, "\nHandleHidiMsg: error, unused count out of range\n");
        carry.count = 0;
        return;
    }
    if (c == 0) return;
    if (n + c <= kHidiBytes) {
        MIDI_TRACE(1, "\nHandleHidiMsg: has unused bytes from last time (fits)\n");
    } else {
        MIDI_TRACE(1, "\nHandleHidiMsg: has unused bytes from last time (doesn't fit)\n");
    }
    // Carried bytes take precedence over new ones: with 2 carried and a full record, the record's
    // last 2 bytes go to aside.
    const std::size_t fitting = std::min(n, kHidiBytes - c);
    std::memcpy(w.bytes, carry.bytes, c);
    std::memcpy(w.bytes + c, data, fitting);
    w.count = c + fitting;
    std::memcpy(w.aside, data + fitting, n - fitting);
    w.asideCount = n - fitting;
    carry.count = 0;
}

}  // namespace

void ParseHidiRecord(const HidiInputRecord& record, MidiCarryOver& carry, MidiInputTarget& target) {
    const std::uint8_t* data = record.message.data;
    const std::size_t n = record.message.count;
    const std::size_t present = std::min(n, kHidiBytes);

    MIDI_TRACE(3, "\n");
    for (std::size_t i = 0; i < present; ++i)
        if (data[i] == kBeatClock)
            MIDI_TRACE(1, "0x%02x\t%lu\n", data[i], static_cast<unsigned long>(record.arrivalTime));
    MIDI_TRACE(3, "\n");
    MIDI_TRACE(3, "[MDIN:%02x:len=%d;c=%d]", data[0], static_cast<int>(n),
               static_cast<int>(target.OpenInstances()));
    if (n > kHidiBytes) return;  // not a record: dropped, the carried bytes wait for the next

    Working w;
    std::memcpy(w.bytes, data, n);
    // This content stands when nothing is carried or the carried count is out of range; otherwise
    // JoinCarryOver rebuilds it.
    w.count = n;
    JoinCarryOver(data, n, carry, w);

    // Asked once, so that the beat-clock count and the real-time bytes in the loop follow the same
    // answer for the whole record.
    const bool realTime = target.RealTimeInputOn();
    if (realTime) {
        // The record's own beat-clock bytes; carried ones went out with the record they came in.
        const auto beats = static_cast<unsigned>(std::count(data, data + n, kBeatClock));
        if (beats > 0) target.BeatClock(beats, record.arrivalTime);
    }

    std::size_t f = 0;
    while (f < w.count) {
        // Refilling comes before the byte at f is read, so that a message reaching past the window
        // can be seen whole. The move puts that byte at index 0, hence the reset of f.
        if (w.asideCount > 0 && w.count - f < kHidiBytes) {
            MIDI_TRACE(1, "\nHandleHidiMsg: Using leftover data\n");
            w.TakeLeftover(f);
            f = 0;
        }
        const std::uint8_t b = w.bytes[f];
        MIDI_TRACE(3, "0x%02x,", b);
        if (IsPassedChannelStatus(b) && f + 2 < w.count) {
            // The status goes into the lowest byte: 0x90, 0x3C, 0x64 becomes 0x643C90. A channel
            // message cut off by the end of the data fails the length test above and is skipped,
            // not carried.
            const std::uint32_t value =
                b | (std::uint32_t{w.bytes[f + 1]} << 8) | (std::uint32_t{w.bytes[f + 2]} << 16);
            MIDI_TRACE(3, "[%08lx]", static_cast<unsigned long>(value));
            target.ShortMessage(value);
            f += 3;
            continue;
        }
        if (b == kSysExStart) {
            const std::uint8_t* end = std::find(w.bytes + f + 1, w.bytes + w.count, kSysExEnd);
            if (end != w.bytes + w.count) {
                const auto last = static_cast<std::size_t>(end - w.bytes);
                // Both delimiters are included: for 0xF0, 0x01, 0xF7 at f = 0, last is 2, the
                // length is 3 and parsing resumes at 3.
                target.LongData(w.bytes + f, last - f + 1);
                f = last + 1;
                continue;
            }
            MIDI_TRACE(1,
                       "Warning: failed to find sentinel terminator for 0xF0..0xF7; starting i "
                       "= %d, total length = %d",
                       static_cast<int>(f), static_cast<int>(w.count));
            // The tail is kept from its 0xF0 on, so the next call searches for the end byte from
            // the message's start again.
            std::memcpy(carry.bytes, w.bytes + f, w.count - f);
            carry.count = static_cast<std::uint8_t>(w.count - f);
            ++f;  // the unfinished message's data bytes are passed over below
            continue;
        }
        // Strictly greater, because beat-clock bytes were already reported as a count before the
        // loop.
        if (realTime && b > kBeatClock) {
            MIDI_TRACE(3, "[%08lx]", static_cast<unsigned long>(b));
            target.ShortMessage(b);
        }
        ++f;
    }
}

}  // namespace marlmidi
