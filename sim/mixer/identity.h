// The mixer's USB identity: the identifiers in its device descriptor, which the firmware image
// header repeats and the firmware check compares byte for byte.
#pragma once

#include <cstdint>

namespace mixer {

inline constexpr std::uint16_t kVendorId = 0xFB1D;
inline constexpr std::uint16_t kProductId = 0x0B0C;
// The product identifier the mixer presents once the host has asked for the alternative one
// (HIDI kind 0x1B), from its next enumeration on.
inline constexpr std::uint16_t kAltProductId = 0x0B0D;
// bcdDevice: the hardware release. It does not change with the firmware, so an image made for
// this release matches every mixer of it whatever firmware the mixer runs.
inline constexpr std::uint16_t kDeviceRelease = 0x0100;

}  // namespace mixer
