// MIDI messages as a client hands them to the MIDI driver, and what of them reaches the mixer.
//
// The driver passes on to the mixer note off (8n), note on (9n) and control change (Bn), every
// status present; system-exclusive messages, at most their first 58 bytes each (one HIDI
// message); and real-time bytes (F8 to FF) while the "BeatClockPassThroughReceive" switch is on
// (it is when nothing is stored). Everything else (key and channel pressure, program change,
// pitch bend, system common) it passes over by design, without an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace midiclient {

using Bytes = std::vector<std::uint8_t>;

// How a message goes to the output port: midiOutShortMsg, or inside a midiOutLongMsg buffer.
enum class Carrier { kShortMessage, kLongData };

// The most bytes of one system-exclusive message that reach the mixer.
inline constexpr std::size_t kSysExBytesToMixer = 58;

// What a status byte begins, in words ("note on", "program change", "timing clock").
std::string MessageName(std::uint8_t status);

// Cuts bytes into whole MIDI messages: a status byte (80 to FF) and the data bytes (00 to 7F)
// it takes, with no running status. A system-exclusive message runs from F0 to F7 and may hold
// real-time bytes; it only goes as long data. False with the reason (the byte at fault, by
// position from 1, and what was expected) when the bytes are not whole messages.
bool SplitMessages(const Bytes& bytes, Carrier carrier, std::vector<Bytes>* messages,
                   std::string* error);
// Hex text ("90 3C 7F", "F0 7E 7F 06 01 F7") read and cut into whole messages; the reason when
// it is not hex bytes or not whole messages.
bool ParseMessages(const std::string& text, Carrier carrier, std::vector<Bytes>* messages,
                   std::string* error);

// Why (part of) a message does not reach the mixer.
enum class PassedOver {
    kNothing,      // all of it goes
    kNotCarried,   // a kind of message the driver does not carry
    kRealTimeOff,  // a real-time byte while "BeatClockPassThroughReceive" is off
    kSysExCut,     // a system-exclusive message longer than the mixer takes
};

struct DriverOutcome {
    Bytes message;
    Bytes toMixer;  // the bytes of it the mixer receives, in order
    PassedOver passedOver = PassedOver::kNothing;
};

// What the driver sends to the mixer for one whole message, with the receive pass-through
// switch as given.
DriverOutcome DriverOutput(const Bytes& message, bool realTimeToMixer);

// The reason in words, ending in `howToTurnOn` where a switch is at fault ("" when nothing was
// passed over).
std::string PassedOverText(const DriverOutcome& outcome, const std::string& howToTurnOn);

}  // namespace midiclient
