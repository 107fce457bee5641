// The firmware image built into the library and the update from it.
//
// The image (firmware 1.3 for our mixer, kEmbeddedFirmwareVersion) is laid out at build time
// from embedded/firmware_1_3.sections and stored scrambled (embedded/firmware_key.h). An
// update unscrambles the stored copy in place, updates from it and scrambles it again,
// whatever the outcome.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/asio/control/device_wrapper.h"
#include "driver/asio/include/mx4.h"

inline constexpr std::size_t kEmbeddedFirmwareBytes = 324672;

// The stored copy, scrambled except while an update from it runs (generated source).
extern std::uint8_t gEmbeddedFirmwareStore[kEmbeddedFirmwareBytes];

// Scrambles or unscrambles `count` bytes of an image copy that starts at image offset 0.
void uApplyEmbeddedFirmwareKey(std::uint8_t* bytes, std::size_t count);

// The firmware update from the stored image. One such update at a time in a process: while one
// runs, the stored copy is plain, and a second is refused before it touches the copy (with the
// line of an update refused for being too recent).
bool uUpdateFirmwareFromEmbedded(DeviceWrapper* wrapper, MX4_progress_callback_t callback);
