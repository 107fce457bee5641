#include "tools/midi-client/midi_messages.h"

#include <algorithm>

#include "tools/midi-client/midi_bytes.h"

namespace midiclient {
namespace {

constexpr std::uint8_t kSysExStart = 0xF0;
constexpr std::uint8_t kSysExEnd = 0xF7;
constexpr std::uint8_t kRealTimeFirst = 0xF8;

bool IsStatus(std::uint8_t b) {
    return b >= 0x80;
}

// The data bytes a status other than F0 takes.
std::size_t DataBytes(std::uint8_t status) {
    switch (status >> 4) {
        case 0xC:
        case 0xD:
            return 1;
        case 0xF:
            return status == 0xF2 ? 2 : (status == 0xF1 || status == 0xF3) ? 1 : 0;
        default:
            return 2;
    }
}

// "C0 (program change)".
std::string Named(std::uint8_t status) {
    return FormatBytes(&status, 1) + " (" + MessageName(status) + ")";
}

// "byte 3 (00)".
std::string At(const Bytes& bytes, std::size_t index) {
    return "byte " + std::to_string(index + 1) + " (" + FormatBytes(&bytes[index], 1) + ")";
}

}  // namespace

std::string MessageName(std::uint8_t status) {
    if (!IsStatus(status)) return "data byte";
    switch (status >> 4) {
        case 0x8:
            return "note off";
        case 0x9:
            return "note on";
        case 0xA:
            return "key pressure";
        case 0xB:
            return "control change";
        case 0xC:
            return "program change";
        case 0xD:
            return "channel pressure";
        case 0xE:
            return "pitch bend";
        default:
            break;
    }
    switch (status) {
        case 0xF0:
            return "system exclusive";
        case 0xF1:
            return "time code quarter frame";
        case 0xF2:
            return "song position";
        case 0xF3:
            return "song select";
        case 0xF6:
            return "tune request";
        case 0xF7:
            return "end of system exclusive";
        case 0xF8:
            return "timing clock";
        case 0xFA:
            return "start";
        case 0xFB:
            return "continue";
        case 0xFC:
            return "stop";
        case 0xFE:
            return "active sensing";
        case 0xFF:
            return "system reset";
        default:
            break;
    }
    return status < kRealTimeFirst ? "undefined system common" : "undefined real-time";
}

bool SplitMessages(const Bytes& bytes, Carrier carrier, std::vector<Bytes>* messages,
                   std::string* error) {
    messages->clear();
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t status = bytes[i];
        if (!IsStatus(status)) {
            *error = At(bytes, i) + " is a data byte where a message begins: ";
            if (messages->empty()) {
                *error += "a message begins with a status byte, 80 to FF";
            } else {
                const std::uint8_t previous = messages->back().front();
                const std::size_t data = DataBytes(previous);
                *error += Named(previous) + " takes " + Counted(data, "data byte", "data bytes") +
                          ", and running status is not taken";
            }
            return false;
        }
        if (status == kSysExEnd) {
            *error = At(bytes, i) + " ends a system-exclusive message that was not begun (F0)";
            return false;
        }
        std::size_t end = i + 1;
        if (status == kSysExStart) {
            if (carrier == Carrier::kShortMessage) {
                *error = At(bytes, i) +
                         " begins a system-exclusive message, which goes as long data (--sysex)";
                return false;
            }
            // Real-time bytes may come between its data bytes.
            while (end < bytes.size() && bytes[end] != kSysExEnd) {
                if (IsStatus(bytes[end]) && bytes[end] < kRealTimeFirst) {
                    *error = At(bytes, end) + " inside the system-exclusive message begun at " +
                             At(bytes, i) + ": its data bytes are 00 to 7F, and F7 ends it";
                    return false;
                }
                ++end;
            }
            if (end == bytes.size()) {
                *error = "the system-exclusive message begun at " + At(bytes, i) +
                         " has no end: F7 ends it";
                return false;
            }
            ++end;
        } else {
            const std::size_t data = DataBytes(status);
            for (std::size_t k = 1; k <= data; ++k, ++end) {
                if (end == bytes.size()) {
                    *error = Named(status) + " at byte " + std::to_string(i + 1) + " takes " +
                             Counted(data, "data byte", "data bytes") + ", " +
                             std::to_string(k - 1) + " given";
                    return false;
                }
                if (IsStatus(bytes[end])) {
                    *error = At(bytes, end) + " where " + Named(status) + " at byte " +
                             std::to_string(i + 1) + " takes a data byte, 00 to 7F";
                    return false;
                }
            }
        }
        messages->emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                               bytes.begin() + static_cast<std::ptrdiff_t>(end));
        i = end;
    }
    if (messages->empty()) {
        *error = "no bytes";
        return false;
    }
    return true;
}

bool ParseMessages(const std::string& text, Carrier carrier, std::vector<Bytes>* messages,
                   std::string* error) {
    Bytes bytes;
    if (!ParseBytes(text, &bytes)) {
        *error = "not hex bytes (write them as \"90 3C 7F\")";
        return false;
    }
    return SplitMessages(bytes, carrier, messages, error);
}

DriverOutcome DriverOutput(const Bytes& message, bool realTimeToMixer) {
    DriverOutcome outcome;
    outcome.message = message;
    if (message.empty()) return outcome;
    const std::uint8_t status = message.front();
    const std::uint8_t kind = status >> 4;
    if (status >= kRealTimeFirst) {
        if (realTimeToMixer)
            outcome.toMixer = {status};
        else
            outcome.passedOver = PassedOver::kRealTimeOff;
    } else if (kind == 0x8 || kind == 0x9 || kind == 0xB) {
        outcome.toMixer = message;
    } else if (status == kSysExStart) {
        // One HIDI message of its first bytes; of the rest, the driver passes on the real-time
        // bytes alone.
        const std::size_t chunk = std::min(message.size(), kSysExBytesToMixer);
        outcome.toMixer.assign(message.begin(),
                               message.begin() + static_cast<std::ptrdiff_t>(chunk));
        if (chunk < message.size()) {
            outcome.passedOver = PassedOver::kSysExCut;
            if (realTimeToMixer)
                for (std::size_t i = chunk; i < message.size(); ++i)
                    if (message[i] >= kRealTimeFirst) outcome.toMixer.push_back(message[i]);
        }
    } else {
        outcome.passedOver = PassedOver::kNotCarried;
    }
    return outcome;
}

std::string PassedOverText(const DriverOutcome& outcome, const std::string& howToTurnOn) {
    switch (outcome.passedOver) {
        case PassedOver::kNothing:
            return {};
        case PassedOver::kNotCarried:
            return "passed over by the MIDI driver, which takes only notes, control changes, "
                   "system-exclusive messages and real-time bytes to the mixer";
        case PassedOver::kRealTimeOff:
            return "passed over by the MIDI driver: BeatClockPassThroughReceive is off, so no "
                   "real-time byte goes to the mixer (" +
                   howToTurnOn + ")";
        case PassedOver::kSysExCut:
            return "the mixer receives its first " + std::to_string(kSysExBytesToMixer) +
                   " bytes of " + std::to_string(outcome.message.size()) +
                   ": the MIDI driver sends no more of a system-exclusive message";
    }
    return {};
}

}  // namespace midiclient
