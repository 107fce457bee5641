#include "driver/asio/control/hidi_reader.h"

#include "driver/asio/control/diag_log.h"
#include "driver/asio/control/hidi_vocabulary.h"

namespace {

// Bytes a status needs behind it: two data bytes, and before them the identifier byte of a
// system-exclusive message.
std::uint32_t BytesBehind(std::uint32_t status) {
    return status == kHidiSysExStart ? 3 : 2;
}

}  // namespace

void HidiMessageReader::Start(const MX4_hidimsg_data_t* message) {
    message_ = message;
    position_ = 0;
    currentStatus_ = kNoStatus;
    count_ = message ? message->count : 0;
    if (count_ == 0) {
        uDebugLog(1, "Unexpected empty HIDI packet length");
    } else if (count_ > MX4_HIDIMSG_MAX_BYTES) {
        uDebugLog(1, "Unexpected HIDI packet length: %d > %d", static_cast<int>(count_),
                  MX4_HIDIMSG_MAX_BYTES);
        count_ = MX4_HIDIMSG_MAX_BYTES;
    }
}

bool HidiMessageReader::FindStatus() {
    currentStatus_ = kNoStatus;
    while (message_ && position_ + 3 <= count_) {
        const std::uint8_t byte = message_->data[position_];
        if (byte & 0x80) {
            currentStatus_ = byte;
            return true;
        }
        ++position_;
    }
    return false;
}

std::uint32_t HidiMessageReader::CurrentStatus() {
    FindStatus();
    return currentStatus_;
}

void HidiMessageReader::Skip() {
    ++position_;
    currentStatus_ = kNoStatus;
}

void HidiMessageReader::LogExtractFailure(bool found, std::uint8_t expected) const {
    uDebugLog(1,
              "Failed to extract expected note Id and velocity at index %d.  (isValid=%d, "
              "cmd=%d, req=%d)  Packet: ",
              static_cast<int>(position_), found ? 1 : 0, static_cast<int>(currentStatus_),
              static_cast<int>(expected));
    if (!message_) return;
    for (std::uint32_t i = 0; i < count_; ++i) uDebugLogBare(1, "%02x,", message_->data[i]);
}

int HidiMessageReader::Extract(std::uint8_t expected, std::uint8_t* first, std::uint8_t* second) {
    const bool found = FindStatus();
    // A system-exclusive status found in the last three positions has no room for its
    // identifier, command and argument: no byte past the count is read.
    if (!found || currentStatus_ != expected ||
        position_ + 1 + BytesBehind(currentStatus_) > count_) {
        LogExtractFailure(found, expected);
        return 1;
    }
    ++position_;
    if (currentStatus_ == kHidiSysExStart) ++position_;  // the identifier, whatever its value
    currentStatus_ = kNoStatus;
    *first = message_->data[position_];
    *second = message_->data[position_ + 1];
    position_ += 2;
    return 0;
}

int HidiMessageReader::NoteOn(std::uint8_t* note, std::uint8_t* velocity) {
    return Extract(kHidiNoteOn, note, velocity);
}

int HidiMessageReader::NoteOff(std::uint8_t* note, std::uint8_t* velocity) {
    return Extract(kHidiNoteOff, note, velocity);
}

int HidiMessageReader::ControlChange(std::uint8_t* controller, std::uint8_t* value) {
    return Extract(kHidiControlChange, controller, value);
}

int HidiMessageReader::SystemExclusive(std::uint8_t* command, std::uint8_t* argument) {
    // The check counts from the status on (from the position when there is none).
    const std::uint32_t start = position_;
    const std::uint32_t at = FindStatus() ? position_ : start;
    if (count_ < at + 4) {
        uDebugLog(1, "Out of space parsing sysex");
        return 1;
    }
    return Extract(kHidiSysExStart, command, argument);
}
