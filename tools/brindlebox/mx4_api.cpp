/*
 * Fills the table of function pointers by looking up each export by name in a loaded library. Bind
 * goes through the whole list and BindOne stores each result, so a failed lookup leaves a null
 * pointer in its own place and makes the overall result false.
 */
#include "tools/brindlebox/mx4_api.h"

namespace brindlebox {
namespace {

// Function is deduced from the member passed in, so the cast takes its type from the table.
// Nothing compares that type with the export itself; a wrong signature in the table would still
// bind.
template <typename Function>
bool BindOne(HMODULE library, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return *function != nullptr;
}

}  // namespace

bool Mx4Api::Bind(HMODULE library) {
    bool ok = true;
    // &= evaluates its right side even when ok is already false, where && would stop. If MX4_close
    // were absent, close would be null and Bind false, yet the later members would still be looked
    // up.
    ok &= BindOne(library, "MX4_open", &open);
    ok &= BindOne(library, "MX4_close", &close);
    ok &= BindOne(library, "MX4_get_vendor_id", &getVendorId);
    ok &= BindOne(library, "MX4_get_product_id", &getProductId);
    ok &= BindOne(library, "MX4_get_api_version", &getApiVersion);
    ok &= BindOne(library, "MX4_get_driver_version", &getDriverVersion);
    ok &= BindOne(library, "MX4_get_firmware_version", &getFirmwareVersion);
    ok &= BindOne(library, "MX4_get_firmware_embedded_version", &getFirmwareEmbeddedVersion);
    ok &= BindOne(library, "MX4_get_usb_port_status", &getUsbPortStatus);
    ok &= BindOne(library, "MX4_set_usb_port_status_callback", &setUsbPortStatusCallback);
    ok &= BindOne(library, "MX4_is_boot_device", &isBootDevice);
    ok &= BindOne(library, "MX4_get_is_device_available", &isDeviceAvailable);
    ok &= BindOne(library, "MX4_get_all_controls", &getAllControls);
    ok &= BindOne(library, "MX4_set_hidimsg_callback", &setHidimsgCallback);
    ok &= BindOne(library, "MX4_send_control_change", &sendControlChange);
    ok &= BindOne(library, "MX4_flush_hidi_queue", &flushHidiQueue);
    ok &= BindOne(library, "MX4_set_update_firmware", &updateFirmware);
    ok &= BindOne(library, "MX4_set_update_firmware_from_embedded", &updateFirmwareFromEmbedded);
    ok &= BindOne(library, "MX4_get_buffer_millisecs", &getBufferMillisecs);
    ok &= BindOne(library, "MX4_set_buffer_millisecs", &setBufferMillisecs);
    ok &= BindOne(library, "MX4_get_midi_beat_clock", &getMidiBeatClock);
    ok &= BindOne(library, "MX4_set_midi_beat_clock", &setMidiBeatClock);
    return ok;
}

}  // namespace brindlebox
