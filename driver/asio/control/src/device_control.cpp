#include "driver/asio/control/device_control.h"

#include "driver/asio/control/buffer_size.h"
#include "driver/asio/control/diag_log.h"
#include "driver/asio/control/settings.h"
#include "driver/asio/control/wrapper_list.h"
#include "driver/shared/device_messages.h"

DeviceWrapper* uMarlAudioOpen() {
    uDebugLog(2, "uMarlAudioOpen()");
    return uCreateMarlAudioDeviceInterfaceWrapper(true);
}

DeviceWrapper* uMxOpen() {
    uDebugLog(2, "MX_open");
    return uMarlAudioOpen();
}

std::int32_t uIsBootDevice(DeviceWrapper* wrapper, std::int32_t* isBootDevice) {
    if (!isBootDevice) return MX4_INVALID_PARAMETER;
    AsioInfoView info = GetAsioInfo(wrapper);
    if (!info) {
        uDebugLog(1, "ASIO info not retrieved in MX_is_boot_device for handle 0x%x",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(wrapper)));
        return MX4_FAILURE;
    }
    if (SharedView(info)->bootDeviceFlagValid == 0 &&
        !SendValueMessage(wrapper, isopump::kMsgBootDevice, isopump::kModeGet, 0, nullptr)) {
        uDebugLog(1, "IOCTL failed in MX_is_boot_device");
        return MX4_FAILURE;
    }
    info = GetAsioInfo(wrapper);
    if (!info) return MX4_FAILURE;
    *isBootDevice = SharedView(info)->bootDeviceFlag != 0 ? 1 : 0;
    if (SharedView(info)->bootDeviceFlagValid == 0) {
        uDebugLog(1, "Expected flag not set in MX_is_boot_device");
        return MX4_FAILURE;
    }
    return MX4_SUCCESS;
}

MX4_usb_port_status_t DecodeUsbPortStatus(std::uint32_t reply) {
    MX4_usb_port_status_t status{};
    status.port = (reply & 0x1) ? 2 : 1;
    status.other_port = (reply & 0x100) == 0 ? 0 : status.port == 2 ? 1 : 2;
    return status;
}

std::int32_t uGetUsbPortStatus(DeviceWrapper* wrapper, MX4_usb_port_status_t* status) {
    if (!status) return MX4_INVALID_PARAMETER;
    std::uint32_t reply = 0;
    if (!SendValueMessage(wrapper, isopump::kMsgUsbPortStatus, isopump::kModeGet, 0, &reply)) {
        *status = MX4_usb_port_status_t{0, 0};
        return MX4_SUCCESS;
    }
    *status = DecodeUsbPortStatus(reply);
    if (AsioInfoView info = GetAsioInfo(wrapper)) {
        const std::uint8_t first = status->port == 1 || status->other_port == 1 ? 1 : 0;
        const std::uint8_t second = status->port == 2 || status->other_port == 2 ? 1 : 0;
        SharedView(info)->portInUse[0] = first;
        SharedView(info)->portInUse[1] = second;
        uDebugLog(2, "Refreshed connected state to %d, %d", first, second);
    }
    return MX4_SUCCESS;
}

std::uint32_t PlaybackDelayForBufferMillisecs(std::int32_t millisecs) {
    return millisecs < 4 ? 0 : static_cast<std::uint32_t>(millisecs % 3);
}

std::int32_t uSetKernelBufferMillisecs(DeviceWrapper* wrapper, std::int32_t millisecs) {
    uDebugLog(2, "Setting kernel driver buffer millisecs to %d", static_cast<int>(millisecs));
    uSetBufferSizeMillisecs(static_cast<DWORD>(millisecs));
    const std::int32_t frames = AsioSamplesForBufferSize(millisecs, kAsioSampleRate);
    const bool blockOk = SendValueMessage(wrapper, isopump::kMsgBlockFrames, isopump::kModeSet,
                                          static_cast<std::uint32_t>(frames), nullptr);
    const bool delayOk = SendValueMessage(wrapper, isopump::kMsgPlaybackDelay, isopump::kModeSet,
                                          PlaybackDelayForBufferMillisecs(millisecs), nullptr);
    return blockOk && delayOk ? MX4_SUCCESS : MX4_FAILURE;
}

MX4_version_t DecodeDriverVersion(std::uint32_t reply) {
    return MX4_version_t{reply >> 24, (reply >> 16) & 0xFF, 0, (reply >> 8) & 0xFF};
}

MX4_version_t DecodeFirmwareVersion(const std::uint8_t* reply) {
    return MX4_version_t{reply[0], reply[1], 0,
                         (std::uint32_t{reply[2]} << 24) | (std::uint32_t{reply[3]} << 16) |
                             (std::uint32_t{reply[4]} << 8) | std::uint32_t{reply[5]}};
}
