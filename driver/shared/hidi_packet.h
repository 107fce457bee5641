// Framing of the 64-byte HIDI packets exchanged with the mixer over its interrupt pipes, the
// packet kinds, and the length of the reply the mixer gives to each kind the host sends.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "the packet marker is read in place as a little-endian u32");

namespace isopump {

inline constexpr std::size_t kHidiPacketBytes = 64;
inline constexpr std::size_t kHidiDataBytes = 59;

// Byte 0 is the kind, bytes 1 to 4 the marker, bytes 5 to 63 the data.
inline constexpr std::size_t kHidiKindOffset = 0;
inline constexpr std::size_t kHidiMarkerOffset = 1;
inline constexpr std::size_t kHidiDataOffset = 5;

// Every packet the host sends and every reply it accepts carries this marker (bytes 1C C5 00 17).
// The kinds the driver sorts on arrival carry other bytes there.
inline constexpr std::uint32_t kHidiMarker = 0x1700C51Cu;

// In the port-status kinds bit 0 of byte 4 (the marker's last byte) names the USB port.
inline constexpr std::size_t kHidiPortByteOffset = 4;
inline constexpr std::uint8_t kHidiPortMask = 0x01;

#pragma pack(push, 1)
// A packet as it travels. The marker sits at offset 1; read it by value (never through a
// reference or pointer to the member), or copy the bytes out with std::memcpy.
struct HidiPacket {
    std::uint8_t kind;
    std::uint32_t marker;
    std::uint8_t data[kHidiDataBytes];
};
#pragma pack(pop)

static_assert(offsetof(HidiPacket, kind) == kHidiKindOffset);
static_assert(offsetof(HidiPacket, marker) == kHidiMarkerOffset);
static_assert(offsetof(HidiPacket, data) == kHidiDataOffset);
static_assert(sizeof(HidiPacket) == kHidiPacketBytes);

// ---- Kinds the mixer sends on its own ----
inline constexpr std::uint8_t kHidiKindInput = 0x40;            // '@': HIDI messages from the mixer
inline constexpr std::uint8_t kHidiKindCPacket = 0x43;          // 'C'
inline constexpr std::uint8_t kHidiKindPortInUse = 0x49;        // 'I'
inline constexpr std::uint8_t kHidiKindPortFree = 0x46;         // 'F'
inline constexpr std::uint8_t kHidiKindOtherPortStatus = 0xFD;  // control status of the other port

// ---- Kinds the host sends; a reply has the kind of its request and carries the marker ----
inline constexpr std::uint8_t kHidiKindFirmwareVersion = 0x01;
inline constexpr std::uint8_t kHidiKindBootDeviceQuery = 0x13;
inline constexpr std::uint8_t kHidiKindFlashWrite = 0x14;
inline constexpr std::uint8_t kHidiKindFlashRead = 0x15;
inline constexpr std::uint8_t kHidiKindFirmwareUpdateFinished = 0x16;
inline constexpr std::uint8_t kHidiKindEnterBootDevice = 0x17;
inline constexpr std::uint8_t kHidiKindAltProductIdOff = 0x1A;
inline constexpr std::uint8_t kHidiKindAltProductIdOn = 0x1B;
inline constexpr std::uint8_t kHidiKindHostAnnouncement = 0x36;  // data byte 0 = 1, rest 0
inline constexpr std::uint8_t kHidiKindOutput = 0x41;            // 'A': HIDI messages to the mixer
inline constexpr std::uint8_t kHidiKindBridgePacket = 0x42;      // 'B'
inline constexpr std::uint8_t kHidiKindUsbPortStatus = 0x45;     // 'E'

// ---- Reply data lengths (bytes taken from the reply's data, starting at packet byte 5) ----
inline constexpr std::size_t kFirmwareVersionReplyBytes = 6;
inline constexpr std::size_t kBootDeviceQueryReplyBytes = 1;
inline constexpr std::size_t kFlashReplyBytes = kHidiDataBytes;  // read, and acknowledged write
inline constexpr std::size_t kAltProductIdReplyBytes = 2;
inline constexpr std::size_t kBridgePacketReplyBytes = 2;
inline constexpr std::size_t kUsbPortStatusReplyBytes = 2;

// The mixer answers a flash write only when the low byte of its big-endian address (data
// byte 3) is 0xE0; any other write goes unanswered.
inline constexpr std::size_t kFlashAddressLowByte = 3;
inline constexpr std::uint8_t kFlashAcknowledgedAddressLow = 0xE0;

}  // namespace isopump
