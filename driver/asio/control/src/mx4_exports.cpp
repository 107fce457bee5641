// The exported device-control interface: thin functions over the device wrapper, the HIDI
// queue and vocabulary, the settings and the firmware updater.
#include <cstring>

#include "driver/asio/control/device_control.h"
#include "driver/asio/control/device_wrapper.h"
#include "driver/asio/control/embedded_firmware.h"
#include "driver/asio/control/firmware_update.h"
#include "driver/asio/control/hidi_output_queue.h"
#include "driver/asio/control/hidi_vocabulary.h"
#include "driver/asio/control/settings.h"
#include "driver/asio/control/wrapper_list.h"
#include "driver/asio/include/mx4.h"
#include "driver/shared/device_messages.h"
#include "platform/win32/sync.h"

namespace {

constexpr DWORD kFlushSettleMs = 500;

DeviceWrapper* Wrapper(void* h) {
    return static_cast<DeviceWrapper*>(h);
}

// Stores a callback slot under wrapperListLock, so that setting it and its first call do not
// race.
template <typename Callback>
std::int32_t SetSlot(void* h, Callback DeviceWrapper::*slot, Callback callback) {
    if (!h) return MX4_FAILURE;
    AWrapperListGuard guard;
    Wrapper(h)->*slot = callback;
    return MX4_SUCCESS;
}

}  // namespace

extern "C" {

MX4_API MX4_handle_t MX4_open(void) {
    return uMarlAudioOpen();
}

MX4_API std::int32_t MX4_close(MX4_handle_t h) {
    if (h) DeleteDeviceWrapper(Wrapper(h));
    return MX4_SUCCESS;
}

MX4_API std::int32_t MX4_flush_hidi_queue(MX4_handle_t h) {
    const std::int32_t result = uFlushHidiOutputQueue(Wrapper(h));
    Sleep(kFlushSettleMs);
    return result;
}

MX4_API std::int32_t MX4_is_boot_device(MX4_handle_t h, std::int32_t* isBootDevice) {
    return uIsBootDevice(Wrapper(h), isBootDevice);
}

MX4_API std::int32_t MX4_get_usb_port_status(MX4_handle_t h, MX4_usb_port_status_t* status) {
    return uGetUsbPortStatus(Wrapper(h), status);
}

MX4_API std::int32_t MX4_set_usb_port_status_callback(MX4_handle_t h,
                                                      MX4_usb_port_status_callback_t callback) {
    return SetSlot(h, &DeviceWrapper::portStatusCallback, callback);
}

MX4_API std::int32_t MX4_get_vendor_id(MX4_handle_t h, std::uint32_t* vendorId) {
    return SendValueMessage(Wrapper(h), isopump::kMsgVendorId, isopump::kModeGet, 0, vendorId)
               ? MX4_SUCCESS
               : MX4_FAILURE;
}

MX4_API std::int32_t MX4_get_product_id(MX4_handle_t h, std::uint32_t* productId) {
    return SendValueMessage(Wrapper(h), isopump::kMsgProductId, isopump::kModeGet, 0, productId)
               ? MX4_SUCCESS
               : MX4_FAILURE;
}

MX4_API std::int32_t MX4_get_api_version(MX4_version_t* version) {
    if (!version) return MX4_FAILURE;
    *version = kApiVersion;
    return MX4_SUCCESS;
}

MX4_API std::int32_t MX4_get_driver_version(MX4_handle_t h, MX4_version_t* version) {
    if (!version) return MX4_FAILURE;
    std::uint32_t reply = 0;
    if (!SendValueMessage(Wrapper(h), isopump::kMsgDriverVersion, isopump::kModeGet, 0, &reply))
        return MX4_FAILURE;
    *version = DecodeDriverVersion(reply);
    return MX4_SUCCESS;
}

MX4_API std::int32_t MX4_get_firmware_version(MX4_handle_t h, MX4_version_t* version) {
    if (!version) return MX4_FAILURE;
    const std::uint8_t payload[isopump::kDeviceMessagePayloadBytes] = {};
    std::uint8_t reply[isopump::kDeviceMessageReplyBytes] = {};
    if (!SendDeviceMessage(Wrapper(h), isopump::kMsgFirmwareVersion, isopump::kModeGet, payload,
                           reply))
        return MX4_FAILURE;
    *version = DecodeFirmwareVersion(reply);
    return MX4_SUCCESS;
}

MX4_API std::int32_t MX4_get_firmware_embedded_version(MX4_handle_t, MX4_version_t* version) {
    if (!version) return MX4_FAILURE;
    *version = kEmbeddedFirmwareVersion;
    return MX4_SUCCESS;
}

MX4_API std::int32_t MX4_get_all_controls(MX4_handle_t h) {
    return uSendAllControlsRequest(Wrapper(h));
}

MX4_API std::int32_t MX4_send_hidimsg(MX4_handle_t h, const MX4_hidimsg_data_t* message) {
    return uSendHidiMessage(Wrapper(h), message);
}

MX4_API std::int32_t MX4_send_note_on(MX4_handle_t h, std::int32_t note, std::int32_t velocity) {
    return uSendNoteOn(Wrapper(h), note, velocity);
}

MX4_API std::int32_t MX4_send_note_off(MX4_handle_t h, std::int32_t note) {
    return uSendNoteOff(Wrapper(h), note);
}

MX4_API std::int32_t MX4_send_control_change(MX4_handle_t h, std::int32_t controller,
                                             std::int32_t value) {
    return uSendControlChange(Wrapper(h), controller, value);
}

MX4_API std::int32_t MX4_send_sys_ex(MX4_handle_t h, const std::uint8_t* bytes,
                                     std::uint8_t length) {
    return uSendSysEx(Wrapper(h), bytes, length);
}

MX4_API std::int32_t MX4_set_hidimsg_callback(MX4_handle_t h, MX4_hidimsg_callback_t callback) {
    return SetSlot(h, &DeviceWrapper::hidiMessageCallback, callback);
}

MX4_API std::int32_t MX4_set_update_firmware(MX4_handle_t h, const std::uint8_t* image,
                                             std::uint32_t length,
                                             MX4_progress_callback_t callback) {
    return uUpdateFirmware(Wrapper(h), image, length, callback) ? MX4_SUCCESS : MX4_FAILURE;
}

MX4_API std::int32_t MX4_set_update_firmware_from_embedded(MX4_handle_t h,
                                                           MX4_progress_callback_t callback) {
    return uUpdateFirmwareFromEmbedded(Wrapper(h), callback) ? MX4_SUCCESS : MX4_FAILURE;
}

MX4_API std::int32_t MX4_get_buffer_millisecs(MX4_handle_t, std::int32_t* millisecs) {
    if (!millisecs) return MX4_FAILURE;
    *millisecs = static_cast<std::int32_t>(uGetBufferSizeMillisecs());
    return MX4_SUCCESS;
}

MX4_API std::int32_t MX4_set_buffer_millisecs(MX4_handle_t h, std::int32_t millisecs) {
    return uSetKernelBufferMillisecs(Wrapper(h), millisecs);
}

MX4_API std::int32_t MX4_get_midi_beat_clock(MX4_handle_t, MX4_midi_beat_clock_t* clock) {
    if (!clock) return MX4_INVALID_PARAMETER;
    clock->send = uGetBeatClockPassThroughSend() ? 1 : 0;
    clock->receive = uGetBeatClockPassThroughReceive() ? 1 : 0;
    return MX4_SUCCESS;
}

MX4_API std::int32_t MX4_set_midi_beat_clock(MX4_handle_t, const MX4_midi_beat_clock_t* clock) {
    if (!clock) return MX4_INVALID_PARAMETER;
    uSetBeatClockPassThroughReceive(clock->receive != 0);
    uSetBeatClockPassThroughSend(clock->send != 0);
    return MX4_SUCCESS;
}

MX4_API std::int32_t MX4_set_midi_beat_clock_callback(MX4_handle_t h,
                                                      MX4_midi_beat_clock_callback_t callback) {
    return SetSlot(h, &DeviceWrapper::beatClockCallback, callback);
}

MX4_API std::int32_t MX4_get_is_device_available(MX4_handle_t h, std::int32_t* available) {
    if (!h) return MX4_NULL_HANDLE;
    if (!available) return MX4_INVALID_PARAMETER;
    // The mixer's presence now: a connection to a device instance that has gone does not count,
    // and a mixer that came back is connected to.
    *available = uCheckDeviceConnection(Wrapper(h)) ? 1 : 0;
    return MX4_SUCCESS;
}

MX4_API std::int32_t uMarlAudioIsDeviceAvailable(void) {
    return OpenUsbDevice(kMarlDeviceInterfaceGuid, true) == nullptr ? 1 : 0;
}

}  // extern "C"

// Exported under their decorated names.
MX4_API std::int32_t MX4_send_bridge_packet(void* h, MX4_bridgepacket_data_t* packet) {
    if (!packet) return MX4_INVALID_PARAMETER;
    std::uint8_t payload[isopump::kDeviceMessagePayloadBytes] = {};
    std::memcpy(payload, packet->data, sizeof packet->data);
    return SendDeviceMessage(Wrapper(h), isopump::kMsgBridgePacket, isopump::kModeSet, payload,
                             nullptr)
               ? MX4_SUCCESS
               : MX4_FAILURE;
}

MX4_API std::int32_t MX4_set_alt_product_id(void* h) {
    return SendValueMessage(Wrapper(h), isopump::kMsgAltProductId, isopump::kModeSet, 0, nullptr)
               ? MX4_SUCCESS
               : MX4_FAILURE;
}

MX4_API std::int32_t MX4_set_bridgepacket_callback(void* h, MX4_bridgepacket_callback_t callback) {
    return SetSlot(h, &DeviceWrapper::bridgePacketCallback, callback);
}
