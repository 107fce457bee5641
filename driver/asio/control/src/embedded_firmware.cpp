#include "driver/asio/control/embedded_firmware.h"

#include <atomic>

#include "driver/asio/control/diag_log.h"
#include "driver/asio/control/embedded/firmware_key.h"
#include "driver/asio/control/firmware_update.h"

namespace {

// Set while an update from the stored copy runs: the copy is plain then, and a second update
// unscrambling it again would scramble it under the first.
std::atomic<bool> gEmbeddedUpdateRunning{false};

}  // namespace

void uApplyEmbeddedFirmwareKey(std::uint8_t* bytes, std::size_t count) {
    ApplyEmbeddedFirmwareKey(MakeEmbeddedFirmwareKey(), bytes, count);
}

bool uUpdateFirmwareFromEmbedded(DeviceWrapper* wrapper, MX4_progress_callback_t callback) {
    if (gEmbeddedUpdateRunning.exchange(true, std::memory_order_acq_rel)) {
        uDebugLog(1, "Firmware update failed, separate update was too recently in progress");
        return false;
    }
    uApplyEmbeddedFirmwareKey(gEmbeddedFirmwareStore, kEmbeddedFirmwareBytes);
    const bool ok =
        uUpdateFirmware(wrapper, gEmbeddedFirmwareStore, kEmbeddedFirmwareBytes, callback);
    uApplyEmbeddedFirmwareKey(gEmbeddedFirmwareStore, kEmbeddedFirmwareBytes);
    gEmbeddedUpdateRunning.store(false, std::memory_order_release);
    return ok;
}
