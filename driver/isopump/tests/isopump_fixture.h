// The kernel driver on the machine with the virtual mixer, reached from user mode as the
// libraries reach it: the set-up service, CreateFile and DeviceIoControl.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "driver/isopump/tests/packed.h"
#include "driver/shared/asio_info.h"
#include "driver/shared/device_messages.h"
#include "driver/shared/ioctl.h"
#include "platform/kernel/faults.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/pnp.h"
#include "platform/win32/errors.h"
#include "platform/win32/files.h"
#include "platform/win32/setupapi.h"
#include "platform/win32/sync.h"
#include "sim/machine/machine.h"
#include "sim/mixer/identity.h"
#include "sim/mixer/virtual_mixer.h"

namespace isopumptest {

// Builds a simulated machine for each test, loads the driver library on it for both product ids,
// and drives it through device handles and control codes. SetUp makes the machine and PlugMixer
// attaches a mixer; only then can Open find an interface path to connect to. The request helpers
// all go through Control, which turns each call into a Win32 error number. Handles and events made
// by the helpers are recorded and closed by the fixture, and TearDown then checks that the kernel
// side holds nothing any more.
inline GUID InterfaceGuid() {
    const auto& g = isopump::kDeviceInterfaceGuid;
    return GUID{g.data1, g.data2, g.data3,
                {g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                 g.data4[7]}};
}

class IsopumpTest : public ::testing::Test {
public:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("isopump-test-" + std::to_string(::getpid()));
        // Clears the fault count before the machine exists, so the count TearDown checks belongs
        // to this test alone.
        kernel::ResetFaults();
        sim::MachineOptions options;
        options.root = root_.string();
        machine_ = std::make_unique<sim::Machine>(options);
        ASSERT_TRUE(machine_->ok()) << machine_->error();
        std::string error;
        for (std::uint16_t product : {mixer::kProductId, mixer::kAltProductId})
            ASSERT_TRUE(machine_->RegisterDriverLibrary(mixer::kVendorId, product, ISOPUMP_LIBRARY, &error))
                << error;
    }

    // The order matters: connections close first, then the mixer and the machine shut down, and
    // only then are the counts read, since a live connection or device could still hold views,
    // pages or device objects. The root directory goes last, once the machine has stopped using
    // it.
    void TearDown() override {
        for (HANDLE h : handles_) CloseHandle(h);
        handles_.clear();
        if (mixer_) mixer_->Shutdown();
        EXPECT_EQ(machine_->Shutdown(), 0);
        EXPECT_EQ(kernel::FaultCount(), 0u) << kernel::LastFault();
        EXPECT_EQ(kernel::DeviceObjectCount(), 0u);
        EXPECT_EQ(kernel::OutstandingViews(), 0u);
        EXPECT_EQ(kernel::OutstandingPageAllocations(), 0u);
        std::filesystem::remove_all(root_);
    }

    // Plugs a mixer made with the options (the defaults: a normal high-speed mixer).
    void PlugMixer(const mixer::MixerOptions& options = {}) {
        std::string error;
        mixer_ = mixer::VirtualMixer::Create(options, &error);
        // A failed ASSERT leaves only this helper, not the calling test, which carries on without
        // a plugged mixer.
        ASSERT_TRUE(mixer_) << error;
        ASSERT_EQ(machine_->Plug(mixer_, 0), STATUS_SUCCESS);
    }

    static std::vector<std::string> Interfaces() {
        GUID g = InterfaceGuid();
        std::vector<std::string> paths;
        HDEVINFO set = SetupDiGetClassDevsA(&g, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        // The index rises until enumeration refuses it, so with two interfaces present the calls
        // for 0 and 1 succeed and the one for 2 ends the loop.
        for (DWORD i = 0;; ++i) {
            SP_DEVICE_INTERFACE_DATA data{};
            data.cbSize = sizeof data;
            if (!SetupDiEnumDeviceInterfaces(set, nullptr, &g, i, &data)) break;
            DWORD size = 0;
            // This call is expected to fail: with no buffer it only reports the bytes needed for
            // the path.
            SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
            std::vector<char> storage(size);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
            // cbSize takes the size of the fixed structure, not of the storage behind it; the
            // set-up service checks it.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
            if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr))
                paths.emplace_back(detail->DevicePath);
        }
        SetupDiDestroyDeviceInfoList(set);
        return paths;
    }

    // A new connection; closed by the fixture at the end unless the test closes it first.
    HANDLE Open() {
        std::vector<std::string> paths = Interfaces();
        if (paths.empty()) return INVALID_HANDLE_VALUE;
        HANDLE h = CreateFileA(paths[0].c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) handles_.push_back(h);
        return h;
    }
    void Close(HANDLE h) {
        // Forgetting the handle first keeps TearDown from closing it a second time.
        handles_.erase(std::remove(handles_.begin(), handles_.end(), h), handles_.end());
        CloseHandle(h);
    }

    // A control code; the Win32 error afterwards (0 on success).
    static DWORD Control(HANDLE h, ULONG code, const void* in, DWORD inBytes, void* out, DWORD outBytes,
                         DWORD* returned = nullptr) {
        DWORD bytes = 0;
        BOOL ok = DeviceIoControl(h, code, const_cast<void*>(in), inBytes, out, outBytes, &bytes, nullptr);
        // Written on failure too, so a caller never reads a stale count.
        if (returned) *returned = bytes;
        return ok ? 0 : GetLastError();
    }

    static std::uint32_t ClientId(HANDLE h) {
        isopump::GetClientIdOutput out{};
        EXPECT_EQ(Control(h, isopump::kIoCtlGetClientId, nullptr, 0, &out, sizeof out), 0u);
        return out.clientId;
    }

    // Returns null if the request fails. Otherwise the reply's integer is the block's address, and
    // tests poll through it to see the driver's updates.
    static isopump::AsioInfo* StatusBlock(HANDLE h) {
        isopump::GetAsioInfoOutput out{};
        if (Control(h, isopump::kIoCtlGetAsioInfo, nullptr, 0, &out, sizeof out) != 0) return nullptr;
        return reinterpret_cast<isopump::AsioInfo*>(out.asioInfo);
    }

    // kIoCtlInitBuffers with a new manual-reset event; the error, and the reply.
    DWORD InitBuffers(HANDLE h, isopump::InitBuffersOutput* out, HANDLE* event = nullptr,
                      DWORD outBytes = sizeof(isopump::InitBuffersOutput)) {
        HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // Kept until the destructor, which runs after TearDown, so the event outlives the machine
        // that was given it.
        events_.push_back(e);
        if (event) *event = e;
        isopump::InitBuffersInput in{reinterpret_cast<std::uint64_t>(e)};
        return Control(h, isopump::kIoCtlInitBuffers, &in, sizeof in, out, outBytes);
    }

    // A device message; the error, with the reply.
    static DWORD Message(HANDLE h, std::uint32_t id, std::uint32_t mode, const void* payload = nullptr,
                         std::size_t payloadBytes = 0, std::uint8_t* reply = nullptr) {
        isopump::SendDeviceMessageInput in{};
        in.messageId = id;
        in.mode = mode;
        if (payload) std::memcpy(in.payload, payload, payloadBytes);
        isopump::SendDeviceMessageOutput out{};
        DWORD error = Control(h, isopump::kIoCtlSendDeviceMessage, &in, sizeof in, &out, sizeof out);
        // The reply is copied whatever the error, so check the error first; the caller's buffer
        // must hold the whole reply field.
        if (reply) std::memcpy(reply, out.reply, sizeof out.reply);
        return error;
    }
    static DWORD Value(HANDLE h, std::uint32_t id, std::uint32_t mode, std::uint32_t value) {
        return Message(h, id, mode, &value, sizeof value);
    }

    ~IsopumpTest() override {
        for (HANDLE e : events_) CloseHandle(e);
    }

    std::filesystem::path root_;
    std::unique_ptr<sim::Machine> machine_;
    // Null until a mixer is plugged. A test that plugs its own wrapper sets this too, so that
    // TearDown shuts the mixer down.
    std::shared_ptr<mixer::VirtualMixer> mixer_;
    std::vector<HANDLE> handles_;
    std::vector<HANDLE> events_;
};

}  // namespace isopumptest
