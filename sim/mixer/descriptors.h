// The mixer's descriptors: the device descriptor and its two configurations.
//
// Normal configuration (value 1), four interfaces:
//   0  control: no endpoints (the mixer's controls travel as HIDI packets on interface 3)
//   1  playback: setting 0 zero-bandwidth; setting 1 isochronous OUT 0x01, 280 bytes
//      (10 channels x 4 bytes x 7 frames), bInterval 1
//   2  capture: setting 0 zero-bandwidth; setting 1 isochronous IN 0x82, 336 bytes
//      (7 frames of 48 bytes), bInterval 1
//   3  HIDI: setting 0, interrupt IN 0x83 first, interrupt OUT 0x03 second, 64 bytes,
//      bInterval 1
// Single-interface configuration (value 1 as well): the recovery state of a mixer whose
// firmware loader runs without its USB functions. One interface 0 with settings 0 and 1 and no
// endpoints: the host can see the mixer and select it, nothing more.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kernel/usb_types.h"

namespace mixer {

enum class ConfigurationKind { kNormal, kSingleInterface };

inline constexpr std::uint8_t kConfigurationValue = 1;

inline constexpr std::uint8_t kControlInterface = 0;
inline constexpr std::uint8_t kPlaybackInterface = 1;
inline constexpr std::uint8_t kCaptureInterface = 2;
inline constexpr std::uint8_t kHidiInterface = 3;
inline constexpr std::uint8_t kInterfaceCount = 4;

inline constexpr std::uint8_t kPlaybackEndpoint = 0x01;
inline constexpr std::uint8_t kCaptureEndpoint = 0x82;
inline constexpr std::uint8_t kHidiInEndpoint = 0x83;
inline constexpr std::uint8_t kHidiOutEndpoint = 0x03;

inline constexpr std::uint16_t kPlaybackMaxPacket = 280;
inline constexpr std::uint16_t kCaptureMaxPacket = 336;
inline constexpr std::uint16_t kHidiMaxPacket = 64;

USB_DEVICE_DESCRIPTOR MakeDeviceDescriptor(std::uint16_t productId);
std::vector<std::uint8_t> MakeConfigurationDescriptor(ConfigurationKind kind);

}  // namespace mixer
