#include "tools/asio-host/kernel_probe.h"

#include <string>
#include <vector>

#include "driver/shared/ioctl.h"
#include "platform/win32/setupapi.h"

namespace asiohost {
namespace {

GUID InterfaceGuid() {
    const auto& g = isopump::kDeviceInterfaceGuid;
    return GUID{g.data1,
                g.data2,
                g.data3,
                {g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                 g.data4[7]}};
}

}  // namespace

std::string FirstMixerInterfacePath() {
    GUID guid = InterfaceGuid();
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

bool KernelProbe::Open() {
    Close();
    const std::string path = FirstMixerInterfacePath();
    if (path.empty()) return false;
    device_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device_ == INVALID_HANDLE_VALUE) return false;
    isopump::GetAsioInfoOutput out{};
    DWORD bytes = 0;
    if (!DeviceIoControl(device_, isopump::kIoCtlGetAsioInfo, nullptr, 0, &out, sizeof out, &bytes,
                         nullptr)) {
        Close();
        return false;
    }
    info_ = reinterpret_cast<const volatile isopump::AsioInfo*>(
        static_cast<std::uintptr_t>(out.asioInfo));
    return true;
}

void KernelProbe::Close() {
    if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
    device_ = INVALID_HANDLE_VALUE;
    if (event_) CloseHandle(event_);
    event_ = nullptr;
    info_ = nullptr;
}

HANDLE KernelProbe::RegisterBlockEvent() {
    if (device_ == INVALID_HANDLE_VALUE || event_) return event_;
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!event) return nullptr;
    isopump::InitBuffersInput in{
        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(event))};
    isopump::InitBuffersOutput out{};
    DWORD bytes = 0;
    if (!DeviceIoControl(device_, isopump::kIoCtlInitBuffers, &in, sizeof in, &out, sizeof out,
                         &bytes, nullptr)) {
        CloseHandle(event);
        return nullptr;
    }
    event_ = event;
    return event_;
}

std::uint64_t KernelProbe::blockCount() const {
    return info_ ? info_->asioBlockCount : 0;
}
std::uint64_t KernelProbe::kernelTime() const {
    return info_ ? info_->kernelTime : 0;
}
std::int32_t KernelProbe::blockFrames() const {
    return info_ ? info_->blockFrames : 0;
}

std::uint64_t KernelProbe::skippedBlocks() const {
    if (!info_) return 0;
    return std::uint64_t{info_->StatisticsBlock.words[isopump::kStatUserSlips]} +
           info_->skippedBlockCount;
}

}  // namespace asiohost
