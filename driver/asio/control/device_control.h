// The operations behind the MX4_ exports that the rest of the library also uses: opening a
// registered handle, the boot-mode query, the USB port-status query, the buffer-size
// operation, and the decoding of the version and port-status answers.
#pragma once

#include <cstdint>

#include "driver/asio/control/device_wrapper.h"
#include "driver/asio/include/mx4.h"

inline constexpr MX4_version_t kApiVersion = {0, 17, 0, 0};
inline constexpr MX4_version_t kEmbeddedFirmwareVersion = {1, 3, 0, 0};

// A registered wrapper ("uMarlAudioOpen()"), and the control panel's way to it ("MX_open").
DeviceWrapper* uMarlAudioOpen();
DeviceWrapper* uMxOpen();

// Boot-mode query: 0 with *isBootDevice set, 1 on failure, 8 for a null pointer.
std::int32_t uIsBootDevice(DeviceWrapper* wrapper, std::int32_t* isBootDevice);
// Port-status query: 0 (also when the message failed: {0, 0}), 8 for a null pointer. Refreshes
// the shared portInUse flags from the answer.
std::int32_t uGetUsbPortStatus(DeviceWrapper* wrapper, MX4_usb_port_status_t* status);
// Buffer-size operation: stores the setting, then asks the kernel for the block size and
// playback delay; 0 when both messages succeeded, else 1.
std::int32_t uSetKernelBufferMillisecs(DeviceWrapper* wrapper, std::int32_t millisecs);

// The kMsgUsbPortStatus answer v: port 2 when bit 0 is set, else 1; the other port's number
// when bit 8 is set, else 0.
MX4_usb_port_status_t DecodeUsbPortStatus(std::uint32_t reply);
// The kMsgDriverVersion answer: major in bits 24-31, minor in 16-23, build in 8-15.
MX4_version_t DecodeDriverVersion(std::uint32_t reply);
// The kMsgFirmwareVersion answer: major, minor, then the build as a big-endian u32.
MX4_version_t DecodeFirmwareVersion(const std::uint8_t* reply);
// The extra playback delay for a buffer size: 0 below 4 ms, else ms mod 3.
std::uint32_t PlaybackDelayForBufferMillisecs(std::int32_t millisecs);
