// The firmware update through a device wrapper: check the image, switch the mixer to its boot
// loader, read its summary table, write the sections that differ (firmware_sections.h), mark
// the update finished and give the mixer time to restart.
//
// The update runs on the calling thread. While it runs, FirmwareUpdateInProgress keeps this
// process's status monitor idle, and lastFirmwareUpdate in the shared status block (refreshed
// at every chunk written) keeps every process from starting another update for 10 s.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/asio/control/device_wrapper.h"
#include "driver/asio/include/mx4.h"
#include "platform/win32/types.h"

// After the switch to boot-device mode the loader takes this long to be ready.
inline constexpr DWORD kBootSwitchWaitMs = 3000;
// After the update has been marked finished the mixer restarts (and comes back) within this.
inline constexpr DWORD kFirmwareRestartWaitMs = 8000;

// Updates the mixer from an image of `length` bytes. True when every section that needed it was
// written and the update was marked finished; the progress callback (may be null) then last
// receives 100.
bool uUpdateFirmware(DeviceWrapper* wrapper, const std::uint8_t* image, std::size_t length,
                     MX4_progress_callback_t callback);
