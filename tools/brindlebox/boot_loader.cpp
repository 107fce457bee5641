// Sending the mixer into its boot loader as a firmware updater does: a connection of our own to
// the mixer's device interface and the kernel driver's boot-device message.
#include <cstring>
#include <string>
#include <vector>

#include "driver/shared/device_messages.h"
#include "driver/shared/ioctl.h"
#include "platform/win32/setupapi.h"
#include "tools/asio-host/kernel_probe.h"
#include "tools/brindlebox/report.h"
#include "tools/brindlebox/scenario_run.h"

namespace brindlebox {

bool SendMixerToBootLoader(std::string* error) {
    const std::string path = asiohost::FirstMixerInterfacePath();
    if (path.empty()) {
        *error = "no mixer on the machine";
        return false;
    }
    HANDLE device = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        *error = Format("cannot open the mixer (error %lu)",
                        static_cast<unsigned long>(GetLastError()));
        return false;
    }
    isopump::SendDeviceMessageInput in{};
    in.messageId = isopump::kMsgBootDevice;
    in.mode = isopump::kModeSet;
    in.payload[0] = 1;
    isopump::SendDeviceMessageOutput out{};
    DWORD bytes = 0;
    const bool sent = DeviceIoControl(device, isopump::kIoCtlSendDeviceMessage, &in, sizeof in,
                                      &out, sizeof out, &bytes, nullptr) != FALSE;
    if (!sent)
        *error = Format("the boot-device message failed (error %lu)",
                        static_cast<unsigned long>(GetLastError()));
    CloseHandle(device);
    return sent;
}

}  // namespace brindlebox
