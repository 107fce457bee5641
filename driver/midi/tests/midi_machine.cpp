#include "driver/midi/tests/midi_machine.h"

#include <algorithm>
#include <atomic>

#include "driver/asio/include/mx4.h"
#include "driver/midi/install/midi_install.h"
#include "driver/shared/hidi_packet.h"
#include "platform/kernel/faults.h"
#include "platform/kernel/memory.h"
#include "platform/win32/module.h"
#include "platform/win32/multimedia_service.h"
#include "platform/win32/registry.h"
#include "platform/win32/sync.h"
#include "platform/win32/system.h"
#include "sim/mixer/identity.h"

namespace {

std::atomic<int> gOpens{0};
std::atomic<int> gCloses{0};

template <typename Function>
Function* Real(const char* name) {
    HMODULE library = GetModuleHandleA(marlmidi::kInstalledAsioLibrary);
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

}  // namespace

extern "C" {

MX4_API MX4_handle_t MX4_open(void) {
    ++gOpens;
    return Real<MX4_handle_t()>("MX4_open")();
}

MX4_API std::int32_t MX4_close(MX4_handle_t h) {
    ++gCloses;
    return Real<std::int32_t(MX4_handle_t)>("MX4_close")(h);
}

}  // extern "C"

namespace miditest {

int Mx4Opens() {
    return gOpens.load();
}
int Mx4Closes() {
    return gCloses.load();
}

void CALLBACK MidiClient::Callback(HDRVR, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                   DWORD_PTR param2) {
    auto* client = reinterpret_cast<MidiClient*>(instance);
    Received r{message, param1, param2, {}, 0};
    if (message == MIM_LONGDATA) {
        const auto* header = reinterpret_cast<const MIDIHDR*>(param1);
        r.data.assign(header->lpData, header->lpData + header->dwBytesRecorded);
        r.flags = header->dwFlags;
    }
    std::function<void(const Received&)> hook;
    {
        std::lock_guard guard(client->lock_);
        client->got_.push_back(r);
        hook = client->hook_;
    }
    if (hook) hook(r);
}

std::vector<Received> MidiClient::Got() {
    std::lock_guard guard(lock_);
    return got_;
}

std::vector<Received> MidiClient::Of(UINT message) {
    std::vector<Received> matching;
    for (const Received& r : Got())
        if (r.message == message) matching.push_back(r);
    return matching;
}

std::vector<DWORD_PTR> MidiClient::Data() {
    std::vector<DWORD_PTR> values;
    for (const Received& r : Of(MIM_DATA)) values.push_back(r.param1);
    return values;
}

void MidiClient::Clear() {
    std::lock_guard guard(lock_);
    got_.clear();
}

void MidiClient::SetHook(std::function<void(const Received&)> hook) {
    std::lock_guard guard(lock_);
    hook_ = std::move(hook);
}

void MidiMachineTest::SetUp() {
    kernel::ResetFaults();
    gOpens = 0;
    gCloses = 0;
    sim::MachineOptions options;
    options.root = root_.path();
    machine_ = std::make_unique<sim::Machine>(options);
    ASSERT_TRUE(machine_->ok()) << machine_->error();
    std::string error;
    ASSERT_TRUE(machine_->RegisterDriverLibrary(mixer::kVendorId, mixer::kProductId,
                                                ISOPUMP_LIBRARY, &error))
        << error;
    root_.Write("c/temp/MarlEnableDebugLog.flag", "");
    root_.MakeFolder("c/temp/MarlAsioLog");
    ASSERT_TRUE(marlmidi::InstallMidiDriver(MIDI_LIBRARY, ASIO_LIBRARY, &error)) << error;
}

void MidiMachineTest::TearDown() {
    if (!machine_) return;
    for (HMIDIIN h : inputs_) {
        midiInReset(h);
        EXPECT_EQ(midiInClose(h), MMSYSERR_NOERROR);
    }
    for (HMIDIOUT h : outputs_) EXPECT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
    inputs_.clear();
    outputs_.clear();
    // Ends the drivers; unloading the device-control library waits for its monitor.
    EXPECT_TRUE(win32sim::UnloadMultimediaDrivers());
    EXPECT_EQ(GetModuleHandleA(marlmidi::kInstalledMidiLibrary), nullptr);
    if (mixer_) mixer_->Shutdown();
    EXPECT_EQ(machine_->Shutdown(), 0);
    EXPECT_EQ(kernel::FaultCount(), 0u) << kernel::LastFault();
    EXPECT_EQ(kernel::OutstandingViews(), 0u);
    clients_.clear();
}

std::shared_ptr<mixer::VirtualMixer> MidiMachineTest::PlugMixer() {
    std::string error;
    mixer_ = mixer::VirtualMixer::Create({}, &error);
    EXPECT_TRUE(mixer_) << error;
    if (mixer_) {
        EXPECT_EQ(machine_->Plug(mixer_, 0), STATUS_SUCCESS);
    }
    return mixer_;
}

MidiClient& MidiMachineTest::NewClient() {
    clients_.push_back(std::make_unique<MidiClient>());
    return *clients_.back();
}

HMIDIIN MidiMachineTest::OpenIn(MidiClient& client) {
    HMIDIIN handle = nullptr;
    EXPECT_EQ(midiInOpen(&handle, 0, reinterpret_cast<DWORD_PTR>(&MidiClient::Callback),
                         client.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    if (handle) inputs_.push_back(handle);
    return handle;
}

HMIDIOUT MidiMachineTest::OpenOut(MidiClient& client) {
    HMIDIOUT handle = nullptr;
    EXPECT_EQ(midiOutOpen(&handle, 0, reinterpret_cast<DWORD_PTR>(&MidiClient::Callback),
                          client.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    if (handle) outputs_.push_back(handle);
    return handle;
}

void MidiMachineTest::CloseIn(HMIDIIN handle) {
    inputs_.erase(std::remove(inputs_.begin(), inputs_.end(), handle), inputs_.end());
    EXPECT_EQ(midiInClose(handle), MMSYSERR_NOERROR);
}

void MidiMachineTest::CloseOut(HMIDIOUT handle) {
    outputs_.erase(std::remove(outputs_.begin(), outputs_.end(), handle), outputs_.end());
    EXPECT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);
}

bool MidiMachineTest::WaitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(1);
    }
    return true;
}

bool MidiMachineTest::WaitForInputPath(MidiClient& client) {
    auto heard = [&] {
        for (DWORD_PTR value : client.Data())
            if ((value & 0xFFFF) == (0xB0u | (kProbeController << 8))) return true;
        return false;
    };
    bool up = false;
    for (int attempt = 0; attempt < 50 && !up; ++attempt) {
        mixer_->MoveControl(kProbeController, static_cast<std::uint8_t>(attempt));
        up = WaitFor(heard, 100);
    }
    // Probe moves still on their way come before anything the test does next.
    Sleep(50);
    client.Clear();
    return up;
}

std::vector<Bytes> MidiMachineTest::HidiOut() {
    std::vector<Bytes> messages;
    for (const mixer::HostPacket& packet : mixer_->HostPackets(0, SIZE_MAX)) {
        if (packet.bytes[isopump::kHidiKindOffset] != isopump::kHidiKindOutput) continue;
        const std::uint8_t* data = &packet.bytes[isopump::kHidiDataOffset];
        messages.emplace_back(data + 1, data + 1 + std::min<std::uint8_t>(data[0], 58));
    }
    return messages;
}

void MidiMachineTest::SetSwitch(const char* name, int value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Marl\\Brindlebox", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (value < 0) {
        RegDeleteValueA(key, name);
    } else {
        const DWORD data = static_cast<DWORD>(value);
        ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                                 sizeof data),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

}  // namespace miditest
