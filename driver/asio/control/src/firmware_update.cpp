#include "driver/asio/control/firmware_update.h"

#include <cstring>

#include "driver/asio/control/device_control.h"
#include "driver/asio/control/diag_log.h"
#include "driver/asio/control/firmware_image.h"
#include "driver/asio/control/firmware_sections.h"
#include "driver/asio/control/monitor.h"
#include "driver/shared/device_messages.h"
#include "platform/win32/sync.h"

namespace {

constexpr std::size_t kFlashAddressBytes = 4;
constexpr std::size_t kFlashReadCountByte = 4;
constexpr std::size_t kFlashReadDataByte = 5;

void PutFlashAddress(std::uint8_t* payload, std::uint32_t address) {
    for (std::size_t i = 0; i < kFlashAddressBytes; ++i)
        payload[i] = static_cast<std::uint8_t>(address >> (24 - 8 * i));
}

// Stores a value in the shared lastFirmwareUpdate, when the block is there. The block is looked
// up every time: the mixer leaves and comes back during an update, and the wrapper's mapping of
// the block goes with its connection.
void SetLastFirmwareUpdate(DeviceWrapper* wrapper, std::uint32_t value) {
    if (AsioInfoView info = GetAsioInfo(wrapper)) SharedView(info)->lastFirmwareUpdate = value;
}

// The mixer's flash through a device wrapper: kMsgFlash requests.
class WrapperFlashAccess final : public FirmwareFlashAccess {
public:
    explicit WrapperFlashAccess(DeviceWrapper* wrapper) : wrapper_(wrapper) {}

    bool ReadFlash(std::uint32_t address, std::size_t count, std::uint8_t* data) override {
        if (count == 0 || count > kFlashReadMostBytes) return false;
        std::uint8_t payload[isopump::kDeviceMessagePayloadBytes] = {};
        PutFlashAddress(payload, address);
        payload[kFlashReadCountByte] = static_cast<std::uint8_t>(count);
        std::uint8_t reply[isopump::kDeviceMessageReplyBytes] = {};
        if (!SendDeviceMessage(wrapper_, isopump::kMsgFlash, isopump::kModeGet, payload, reply))
            return false;
        std::memcpy(data, reply + kFlashReadDataByte, count);
        return true;
    }

    bool WriteFlashChunk(std::uint32_t address, const std::uint8_t* chunk) override {
        std::uint8_t payload[isopump::kDeviceMessagePayloadBytes] = {};
        PutFlashAddress(payload, address);
        std::memcpy(payload + kFlashAddressBytes, chunk, kFirmwareChunkBytes);
        return SendDeviceMessage(wrapper_, isopump::kMsgFlash, isopump::kModeSet, payload, nullptr);
    }

    void NoteActivity() override { SetLastFirmwareUpdate(wrapper_, GetTickCount()); }

private:
    DeviceWrapper* const wrapper_;
};

// From the image check to the restart wait. False when the update failed.
bool RunUpdate(DeviceWrapper* wrapper, const std::uint8_t* image, std::size_t length,
               MX4_progress_callback_t callback) {
    const FirmwareImageCheck check = CheckFirmwareImage(image, length, kBrindleboxUsbIdentity);
    if (!check.accepted) return false;

    std::int32_t isBootDevice = 0;
    if (uIsBootDevice(wrapper, &isBootDevice) != MX4_SUCCESS) {
        uDebugLog(1, "Firmware update failed while checking if boot device");
        return false;
    }
    bool forceAll = false;
    if (isBootDevice != 0) {
        // A loader that is already running holds an unknown state: write everything.
        uDebugLog(2, "Firmware update: already boot device; so proceeding...");
        forceAll = true;
    } else {
        if (!SendValueMessage(wrapper, isopump::kMsgBootDevice, isopump::kModeSet, 1, nullptr)) {
            uDebugLog(1, "Firmware update failed while switching to boot device mode");
            return false;
        }
        uDebugLog(2, "Firmware update: successfully switched to boot device");
        Sleep(kBootSwitchWaitMs);
        SetLastFirmwareUpdate(wrapper, GetTickCount());
    }

    // From here on the mixer is in its loader: whatever happens, it is told the update is over.
    std::uint8_t summary[kDeviceSummaryTableBytes] = {};
    WrapperFlashAccess flash(wrapper);
    bool ok = true;
    if (!forceAll) {
        std::uint32_t tableLength = 0;
        ok = ReadDeviceSummaryTable(flash, summary, sizeof summary, &tableLength);
    }
    FirmwareProgress progress;
    progress.imageLength = length;
    progress.callback = callback;
    if (ok)
        ok =
            WriteFirmwareSections(flash, image, check, summary, sizeof summary, forceAll, progress);
    if (!ok) SetLastFirmwareUpdate(wrapper, 0);

    if (SendValueMessage(wrapper, isopump::kMsgFirmwareUpdateFinished, isopump::kModeSet, 0,
                         nullptr)) {
        uDebugLog(1, "Firmware update, successfully marked as finished");
        if (ok) progress.Finish();
    } else {
        uDebugLog(1, "Firmware update failed while marking as finished");
        ok = false;
    }
    SetLastFirmwareUpdate(wrapper, 0);
    Sleep(kFirmwareRestartWaitMs);
    return ok;
}

}  // namespace

bool uUpdateFirmware(DeviceWrapper* wrapper, const std::uint8_t* image, std::size_t length,
                     MX4_progress_callback_t callback) {
    AsioInfoView info = GetAsioInfo(wrapper);
    if (!info) {
        uDebugLog(1, "Firmware update failed, can't retrieve ASIO info ptr");
        return false;
    }
    const DWORD now = GetTickCount();
    const std::uint32_t last = SharedView(info)->lastFirmwareUpdate;
    if (FirmwareUpdateTooRecent(now, last)) {
        uDebugLog(1, "Firmware update failed, separate update was too recently in progress");
        return false;
    }
    uDebugLog(2, "Starting firmware update; time of most recent firmware update = %d",
              static_cast<int>(last));
    FirmwareUpdateInProgress.store(true, std::memory_order_release);
    SharedView(info)->lastFirmwareUpdate = now;
    // Not held through the update: the mixer leaves and comes back, and the connections the
    // wrapper replaces meanwhile are to be closed as it goes.
    info.reset();

    const bool ok = RunUpdate(wrapper, image, length, callback);

    SetLastFirmwareUpdate(wrapper, 0);
    FirmwareUpdateInProgress.store(false, std::memory_order_release);
    return ok;
}
