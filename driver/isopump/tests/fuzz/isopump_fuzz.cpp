// Feeds the kernel driver arbitrary control codes, buffer lengths and contents from user mode,
// and arbitrary HIDI packets from the mixer, on the machine with the virtual mixer. Anything
// but the statuses the driver documents, a kernel fault or a sanitizer report is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "driver/isopump/tests/raw_mixer.h"
#include "driver/shared/ioctl.h"
#include "platform/kernel/faults.h"
#include "platform/win32/errors.h"
#include "platform/win32/files.h"
#include "platform/win32/setupapi.h"
#include "platform/win32/sync.h"
#include "sim/machine/machine.h"
#include "sim/mixer/identity.h"
#include "sim/mixer/virtual_mixer.h"

namespace {

struct World {
    std::unique_ptr<sim::Machine> machine;
    std::shared_ptr<isopumptest::RawMixer> device;
    std::string path;
    HANDLE event = nullptr;
};
World* gWorld = nullptr;

const std::uint32_t kCodes[] = {
    isopump::kIoCtlNegotiateThreadPriority, isopump::kIoCtlGetClientId, isopump::kIoCtlInitBuffers,
    isopump::kIoCtlSaveElevatedPriority,    isopump::kIoCtlSendDeviceMessage, isopump::kIoCtlGetAsioInfo,
    0x220018,                                isopump::kIoCtlDisposeOfBuffers, isopump::kIoCtlSetupMidiEvent,
};

bool Documented(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS:
        case ERROR_INVALID_FUNCTION:       // STATUS_INVALID_DEVICE_REQUEST
        case ERROR_INSUFFICIENT_BUFFER:    // the buffer-too-small status
        case ERROR_INVALID_HANDLE:         // going away, or an event handle that is not one
        case ERROR_NO_SYSTEM_RESOURCES:    // a view cannot be mapped
        case ERROR_GEN_FAILURE:            // negotiation found nothing
        case ERROR_INVALID_PARAMETER:      // saving before a committed negotiation
        case ERROR_INTERNAL_ERROR:         // a device message failed
        case ERROR_ACCESS_DENIED:          // an event handle without the access asked for
            return true;
        default:
            return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("BRINDLEBOX_ROOT", "/tmp/isopump-fuzz-root", 1);
    gWorld = new World;
    sim::MachineOptions options;
    gWorld->machine = std::make_unique<sim::Machine>(options);
    std::string error;
    for (std::uint16_t product : {mixer::kProductId, mixer::kAltProductId})
        gWorld->machine->RegisterDriverLibrary(mixer::kVendorId, product, ISOPUMP_LIBRARY, &error);
    gWorld->device =
        std::make_shared<isopumptest::RawMixer>(mixer::VirtualMixer::Create({}, &error));
    gWorld->machine->Plug(gWorld->device, 0);
    const auto& g = isopump::kDeviceInterfaceGuid;
    GUID guid{g.data1, g.data2, g.data3, {g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                                          g.data4[5], g.data4[6], g.data4[7]}};
    HDEVINFO set = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, 0, &data)) std::abort();
    char storage[512];
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage);
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof storage, nullptr, nullptr)) std::abort();
    gWorld->path = detail->DevicePath;
    SetupDiDestroyDeviceInfoList(set);
    gWorld->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    HANDLE handles[2];
    for (HANDLE& h : handles)
        h = CreateFileA(gWorld->path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
    std::size_t at = 0;
    while (at + 4 <= size) {
        const std::uint8_t action = data[at];
        if (action & 0x80) {
            // A packet from the mixer of 1 to 64 bytes (the driver takes only 64), any kind and
            // any marker; its bytes from the input as far as it goes.
            const std::size_t length = data[at + 1] % 64 + 1;
            std::uint8_t packet[64] = {};
            std::size_t n = std::min(length, size - at - 2);
            std::memcpy(packet, data + at + 2, n);
            if ((action & 0x40) && length >= 5) {  // with the marker, so it may pass for a reply
                const std::uint32_t marker = 0x1700C51C;
                std::memcpy(packet + 1, &marker, 4);
            }
            gWorld->device->Send({packet, length});
            Sleep(1);
            at += 2 + n;
            continue;
        }
        HANDLE h = handles[action & 1];
        std::uint32_t code = kCodes[data[at + 1] % 9];
        if (data[at + 1] >= 0xF0) code = 0x220000u | (std::uint32_t{data[at + 1]} << 2);
        DWORD inBytes = data[at + 2] % 80;
        DWORD outBytes = data[at + 3] % 80;
        at += 4;
        if ((action & 4) && at + 4 <= size) {  // any code at all
            std::memcpy(&code, data + at, 4);
            at += 4;
        }
        std::uint8_t in[80] = {};
        std::size_t n = std::min<std::size_t>(inBytes, size - at);
        std::memcpy(in, data + at, n);
        at += n;
        if (action & 2) {  // a real event handle where the record takes one
            std::uint64_t event = reinterpret_cast<std::uint64_t>(gWorld->event);
            std::memcpy(in, &event, 8);
        }
        std::uint8_t out[80];
        DWORD returned = 0;
        BOOL ok = DeviceIoControl(h, code, inBytes ? in : nullptr, inBytes, outBytes ? out : nullptr,
                                  outBytes, &returned, nullptr);
        DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        if (!Documented(error) || returned > outBytes) __builtin_trap();
    }
    for (HANDLE h : handles) CloseHandle(h);
    if (kernel::FaultCount() != 0) __builtin_trap();
    return 0;
}
