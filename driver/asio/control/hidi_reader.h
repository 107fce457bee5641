// HidiMessageReader: a cursor over one HIDI message that finds status bytes and takes the
// two bytes behind them.
//
// Readers need every status byte present (no running status). A status byte counts only
// where the message still holds two bytes behind it; a system-exclusive message needs its
// identifier, command and argument bytes behind its status. Every failure is logged; a
// malformed message never reads past its count.
#pragma once

#include <cstdint>

#include "driver/asio/include/mx4.h"

class HidiMessageReader {
public:
    static constexpr std::uint32_t kNoStatus = 255;

    // Attaches to a message: position 0, no status. An empty message, or one whose count is
    // above 58 (read as 58 bytes), is logged.
    void Start(const MX4_hidimsg_data_t* message);
    // The next status byte from the position (the position moves to it), or kNoStatus.
    std::uint32_t CurrentStatus();
    // Moves one byte on and forgets the current status.
    void Skip();
    // The two bytes behind the next status byte when it is `expected` (behind its identifier
    // byte for 0xF0): 0 and the position moves past them; otherwise 1, logged.
    int Extract(std::uint8_t expected, std::uint8_t* first, std::uint8_t* second);
    int NoteOn(std::uint8_t* note, std::uint8_t* velocity);
    int NoteOff(std::uint8_t* note, std::uint8_t* velocity);
    int ControlChange(std::uint8_t* controller, std::uint8_t* value);
    // A system-exclusive command and its argument: 1, logged, when fewer than four bytes are
    // left from the status on.
    int SystemExclusive(std::uint8_t* command, std::uint8_t* argument);

    std::uint32_t position() const { return position_; }
    std::uint32_t count() const { return count_; }

private:
    bool FindStatus();
    void LogExtractFailure(bool found, std::uint8_t expected) const;

    const MX4_hidimsg_data_t* message_ = nullptr;
    std::uint32_t currentStatus_ = kNoStatus;
    std::uint32_t position_ = 0;
    std::uint32_t count_ = 0;  // the message's count, read as at most 58
};
