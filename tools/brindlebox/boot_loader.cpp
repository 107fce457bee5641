// Sending the mixer into its boot loader as a firmware updater does: a connection of our own to
// the mixer's device interface and the kernel driver's boot-device message.
#include <cstring>
#include <string>
#include <vector>

#include "driver/shared/device_messages.h"
#include "driver/shared/ioctl.h"
#include "platform/win32/setupapi.h"
#include "tools/brindlebox/report.h"
#include "tools/brindlebox/scenario_run.h"

namespace brindlebox {
namespace {

// The first present device interface of the mixer, or an empty text.
std::string MixerInterfacePath() {
    const auto& g = isopump::kDeviceInterfaceGuid;
    GUID guid{g.data1,
              g.data2,
              g.data3,
              {g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
               g.data4[7]}};
    std::string path;
    HDEVINFO set =
        SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, &data)) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
        std::vector<char> storage(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr))
            path = detail->DevicePath;
    }
    SetupDiDestroyDeviceInfoList(set);
    return path;
}

}  // namespace

bool SendMixerToBootLoader(std::string* error) {
    const std::string path = MixerInterfacePath();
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
