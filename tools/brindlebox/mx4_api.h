// The device-control interface of the installed ASIO library, bound through its exports as an
// application binds them.
#pragma once

#include "driver/asio/include/mx4.h"
#include "platform/win32/windows.h"

namespace brindlebox {

// The pointers start null and are usable only after Bind has returned true and while the library
// stays loaded. Each signature must match its export exactly, because the lookup is by name alone.
struct Mx4Api {
    // The handle returned here is the first argument of the other calls, apart from getApiVersion,
    // which takes none.
    MX4_handle_t (*open)() = nullptr;
    std::int32_t (*close)(MX4_handle_t) = nullptr;
    std::int32_t (*getVendorId)(MX4_handle_t, std::uint32_t*) = nullptr;
    std::int32_t (*getProductId)(MX4_handle_t, std::uint32_t*) = nullptr;
    std::int32_t (*getApiVersion)(MX4_version_t*) = nullptr;
    std::int32_t (*getDriverVersion)(MX4_handle_t, MX4_version_t*) = nullptr;
    // Results come back through the pointer and the return value is a status, so compare it with
    // MX4_SUCCESS before using the version.
    std::int32_t (*getFirmwareVersion)(MX4_handle_t, MX4_version_t*) = nullptr;
    std::int32_t (*getFirmwareEmbeddedVersion)(MX4_handle_t, MX4_version_t*) = nullptr;
    std::int32_t (*getUsbPortStatus)(MX4_handle_t, MX4_usb_port_status_t*) = nullptr;
    std::int32_t (*setUsbPortStatusCallback)(MX4_handle_t,
                                             MX4_usb_port_status_callback_t) = nullptr;
    std::int32_t (*isBootDevice)(MX4_handle_t, std::int32_t*) = nullptr;
    // Two separate answers: the return value tells how the call went, the integer written is
    // nonzero when a mixer is there.
    std::int32_t (*isDeviceAvailable)(MX4_handle_t, std::int32_t*) = nullptr;
    std::int32_t (*getAllControls)(MX4_handle_t) = nullptr;
    // The callback is a plain function pointer, so a receiver must be a static or free function
    // that finds its own state, as HidiCollector::OnRecord does.
    std::int32_t (*setHidimsgCallback)(MX4_handle_t, MX4_hidimsg_callback_t) = nullptr;
    std::int32_t (*sendControlChange)(MX4_handle_t, std::int32_t, std::int32_t) = nullptr;
    std::int32_t (*flushHidiQueue)(MX4_handle_t) = nullptr;
    std::int32_t (*updateFirmware)(MX4_handle_t, const std::uint8_t*, std::uint32_t,
                                   MX4_progress_callback_t) = nullptr;
    std::int32_t (*updateFirmwareFromEmbedded)(MX4_handle_t, MX4_progress_callback_t) = nullptr;
    std::int32_t (*getBufferMillisecs)(MX4_handle_t, std::int32_t*) = nullptr;
    std::int32_t (*setBufferMillisecs)(MX4_handle_t, std::int32_t) = nullptr;
    std::int32_t (*getMidiBeatClock)(MX4_handle_t, MX4_midi_beat_clock_t*) = nullptr;
    std::int32_t (*setMidiBeatClock)(MX4_handle_t, const MX4_midi_beat_clock_t*) = nullptr;

    // Binds every function; false when the library lacks one.
    bool Bind(HMODULE library);
};

}  // namespace brindlebox
