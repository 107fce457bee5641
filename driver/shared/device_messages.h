// The device messages carried by kIoCtlSendDeviceMessage: identifiers, modes, which
// combinations exist and how much of the 64-byte reply each one answers.
//
// A message either answers from the driver's own knowledge or exchanges one HIDI packet with
// the mixer. Numbers in the payload and the reply are little-endian u32 at byte 0.
#pragma once

#include <array>
#include <cstdint>

#include "driver/shared/hidi_packet.h"

namespace isopump {

inline constexpr std::uint32_t kModeGet = 0;
inline constexpr std::uint32_t kModeSet = 1;

inline constexpr std::uint32_t kMsgClientStreaming = 8;
inline constexpr std::uint32_t kMsgHidiOut = 32;
inline constexpr std::uint32_t kMsgBridgePacket = 33;
inline constexpr std::uint32_t kMsgUsbPortStatus = 34;
inline constexpr std::uint32_t kMsgBootDevice = 35;
inline constexpr std::uint32_t kMsgFlash = 36;
inline constexpr std::uint32_t kMsgFirmwareUpdateFinished = 37;
inline constexpr std::uint32_t kMsgProductId = 64;
inline constexpr std::uint32_t kMsgVendorId = 65;
inline constexpr std::uint32_t kMsgDriverVersion = 66;
inline constexpr std::uint32_t kMsgUsbSpeed = 67;
inline constexpr std::uint32_t kMsgFirmwareVersion = 69;
inline constexpr std::uint32_t kMsgAltProductId = 71;
inline constexpr std::uint32_t kMsgBlockFrames = 72;
inline constexpr std::uint32_t kMsgPlaybackDelay = 73;

// Version 1.2.0: major in the top byte, then minor, then build.
inline constexpr std::uint32_t kDriverVersion = 0x01020000u;

// Answers of kMsgUsbSpeed.
inline constexpr std::uint32_t kUsbSpeedHigh = 2;
inline constexpr std::uint32_t kUsbSpeedFull = 1;  // any speed other than high

// kMsgPlaybackDelay stores 0 to this many USB frames; a larger value is ignored.
inline constexpr std::uint32_t kMaxPlaybackDelayFrames = 2;

// One message and mode that the driver serves, and the number of bytes at the start of reply
// that carry its answer (0: no answer). Every combination not listed fails.
struct DeviceMessageKind {
    std::uint32_t messageId;
    std::uint32_t mode;
    std::uint32_t replyBytes;
};

inline constexpr std::array<DeviceMessageKind, 18> kDeviceMessageKinds = {{
    {kMsgClientStreaming, kModeSet, 0},
    {kMsgClientStreaming, kModeGet, 1},  // the connection's streaming flag, 0 or 1
    {kMsgHidiOut, kModeSet, 0},
    {kMsgBridgePacket, kModeSet, 0},  // the mixer's reply is awaited and discarded
    {kMsgUsbPortStatus, kModeGet, kUsbPortStatusReplyBytes},
    {kMsgBootDevice, kModeGet, 1},  // 1 when the mixer is in boot-device mode
    {kMsgBootDevice, kModeSet, 0},
    {kMsgFlash, kModeGet, kFlashReplyBytes},
    // Answered only for a write to an address whose low byte is kFlashAcknowledgedAddressLow.
    {kMsgFlash, kModeSet, kFlashReplyBytes},
    {kMsgFirmwareUpdateFinished, kModeSet, 0},
    {kMsgProductId, kModeGet, 4},
    {kMsgVendorId, kModeGet, 4},
    {kMsgDriverVersion, kModeGet, 4},
    {kMsgUsbSpeed, kModeGet, 4},
    {kMsgFirmwareVersion, kModeGet, kFirmwareVersionReplyBytes},
    {kMsgAltProductId, kModeSet, 0},  // the mixer's reply is awaited but not required
    {kMsgBlockFrames, kModeSet, 0},
    {kMsgPlaybackDelay, kModeSet, 0},
}};

// The entry for a message and mode, or nullptr when the driver fails that combination.
constexpr const DeviceMessageKind* FindDeviceMessageKind(std::uint32_t messageId,
                                                         std::uint32_t mode) {
    for (const DeviceMessageKind& entry : kDeviceMessageKinds) {
        if (entry.messageId == messageId && entry.mode == mode) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace isopump
