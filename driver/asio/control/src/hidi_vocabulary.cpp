#include "driver/asio/control/hidi_vocabulary.h"

#include <cstring>

#include "driver/asio/control/hidi_output_queue.h"

namespace {

MX4_hidimsg_data_t ThreeBytes(std::uint8_t status, std::int32_t first, std::int32_t second) {
    MX4_hidimsg_data_t message{};
    message.count = 3;
    message.data[0] = status;
    message.data[1] = static_cast<std::uint8_t>(first & 0xFF);
    message.data[2] = static_cast<std::uint8_t>(second & 0xFF);
    return message;
}

}  // namespace

MX4_hidimsg_data_t BuildNoteOn(std::int32_t note, std::int32_t velocity) {
    return ThreeBytes(kHidiNoteOn, note, velocity);
}

MX4_hidimsg_data_t BuildNoteOff(std::int32_t note) {
    return ThreeBytes(kHidiNoteOff, note, 0);
}

MX4_hidimsg_data_t BuildControlChange(std::int32_t controller, std::int32_t value) {
    return ThreeBytes(kHidiControlChange, controller, value);
}

bool BuildSysEx(const std::uint8_t* bytes, unsigned length, MX4_hidimsg_data_t* message) {
    if (!bytes || length == 0 || length > MX4_SYSEX_MAX_BYTES) return false;
    *message = MX4_hidimsg_data_t{};
    message->count = static_cast<std::uint8_t>(length + 3);
    message->data[0] = kHidiSysExStart;
    message->data[1] = kHidiSysExId;
    std::memcpy(message->data + 2, bytes, length);
    message->data[2 + length] = kHidiSysExEnd;
    return true;
}

MX4_hidimsg_data_t BuildAllControlsRequest() {
    MX4_hidimsg_data_t message{};
    message.count = 4;
    message.data[0] = kHidiSysExStart;
    message.data[1] = kHidiSysExId;
    message.data[2] = kHidiSysExAllControls;
    message.data[3] = kHidiSysExEnd;
    return message;
}

int SpliceFlagForMessage(const MX4_hidimsg_data_t& message) {
    const unsigned count =
        message.count > MX4_HIDIMSG_MAX_BYTES ? MX4_HIDIMSG_MAX_BYTES : message.count;
    unsigned i = 0;
    while (i < count) {
        const std::uint8_t status = message.data[i];
        if (status == kHidiBeatClock) {
            ++i;
            continue;
        }
        const std::uint8_t kind = status & 0xF0;
        const bool shortChannelMessage =
            kind == kHidiNoteOff || kind == kHidiNoteOn || kind == kHidiControlChange;
        if (!shortChannelMessage || i + 2 >= count || message.data[i + 1] >= 0x80 ||
            message.data[i + 2] >= 0x80)
            return kSpliceOwnPacket;
        i += 3;
    }
    return kSpliceAllowed;
}

std::int32_t uSendNoteOn(DeviceWrapper* wrapper, std::int32_t note, std::int32_t velocity) {
    MX4_hidimsg_data_t message = BuildNoteOn(note, velocity);
    return uEnqueueHidiPacketToDevice(wrapper, &message, kSpliceAllowed);
}

std::int32_t uSendNoteOff(DeviceWrapper* wrapper, std::int32_t note) {
    MX4_hidimsg_data_t message = BuildNoteOff(note);
    return uEnqueueHidiPacketToDevice(wrapper, &message, kSpliceAllowed);
}

std::int32_t uSendControlChange(DeviceWrapper* wrapper, std::int32_t controller,
                                std::int32_t value) {
    MX4_hidimsg_data_t message = BuildControlChange(controller, value);
    return uEnqueueHidiPacketToDevice(wrapper, &message, kSpliceAllowed);
}

std::int32_t uSendSysEx(DeviceWrapper* wrapper, const std::uint8_t* bytes, unsigned length) {
    MX4_hidimsg_data_t message;
    if (!BuildSysEx(bytes, length, &message)) return kHidiResultInvalidParameter;
    return uEnqueueHidiPacketToDevice(wrapper, &message, kSpliceOwnPacket);
}

std::int32_t uSendAllControlsRequest(DeviceWrapper* wrapper) {
    MX4_hidimsg_data_t message = BuildAllControlsRequest();
    return uEnqueueHidiPacketToDevice(wrapper, &message, kSpliceOwnPacket);
}

std::int32_t uSendHidiMessage(DeviceWrapper* wrapper, const MX4_hidimsg_data_t* message) {
    if (!message || message->count == 0 || message->count > MX4_HIDIMSG_MAX_BYTES)
        return uEnqueueHidiPacketToDevice(wrapper, message, kSpliceOwnPacket);  // logs, 8
    return uEnqueueHidiPacketToDevice(wrapper, message, SpliceFlagForMessage(*message));
}
