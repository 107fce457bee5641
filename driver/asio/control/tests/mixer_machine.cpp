#include "driver/asio/control/tests/mixer_machine.h"

#include <algorithm>

#include "driver/asio/control/wrapper_list.h"
#include "driver/shared/hidi_packet.h"
#include "platform/kernel/memory.h"

namespace controltest {

Journal& TheJournal() {
    static Journal* journal = new Journal();
    return *journal;
}

void MixerMachineTest::SetUp() {
    kernel::ResetFaults();
    TheJournal().Clear();
    sim::MachineOptions options;
    options.root = root_.path();
    machine_ = std::make_unique<sim::Machine>(options);
    ASSERT_TRUE(machine_->ok()) << machine_->error();
    std::string error;
    ASSERT_TRUE(machine_->RegisterDriverLibrary(mixer::kVendorId, mixer::kProductId,
                                                ISOPUMP_LIBRARY, &error))
        << error;
    log_ = std::make_unique<LogCapture>(root_);
}

void MixerMachineTest::TearDown() {
    for (MX4_handle_t h : handles_) MX4_close(h);
    handles_.clear();
    if (probe_) DeleteDeviceWrapper(probe_);
    probe_ = nullptr;
    EXPECT_TRUE(WaitFor([] { return uRunningMonitorThreads() == 0; }, 10000));
    TheJournal().Clear();
    if (mixer_) mixer_->Shutdown();
    EXPECT_EQ(machine_->Shutdown(), 0);
    EXPECT_EQ(kernel::FaultCount(), 0u) << kernel::LastFault();
    EXPECT_EQ(kernel::OutstandingViews(), 0u);
    log_.reset();
}

std::shared_ptr<mixer::VirtualMixer> MixerMachineTest::PlugMixer(
    const mixer::MixerOptions& options) {
    std::string error;
    mixer_ = mixer::VirtualMixer::Create(options, &error);
    EXPECT_TRUE(mixer_) << error;
    if (mixer_) {
        EXPECT_EQ(machine_->Plug(mixer_, 0), STATUS_SUCCESS);
    }
    return mixer_;
}

MX4_handle_t MixerMachineTest::Open() {
    MX4_handle_t h = MX4_open();
    if (h) handles_.push_back(h);
    return h;
}

void MixerMachineTest::Close(MX4_handle_t h) {
    Forget(h);
    MX4_close(h);
}

void MixerMachineTest::Forget(MX4_handle_t h) {
    handles_.erase(std::remove(handles_.begin(), handles_.end(), h), handles_.end());
}

bool MixerMachineTest::WaitFor(const std::function<bool()>& condition, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (!condition()) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(1);
    }
    return true;
}

bool MixerMachineTest::WaitForPasses(std::uint32_t passes) {
    const std::uint32_t start = uMonitorPassCount();
    return WaitFor([&] { return uMonitorPassCount() - start >= passes; });
}

void MixerMachineTest::WaitForMonitorPause() {
    // Step 8 of a pass without a device logs this; the pass then ends and the next one starts
    // with its pause, all before virtual time moves on.
    const char* line = "Brindlebox: Failed to create device handle for driver status monitor\n";
    const int seen = log_->Count(line);
    ASSERT_TRUE(WaitFor([&] { return log_->Count(line) > seen; }));
}

bool MixerMachineTest::WaitForConnection(std::size_t portStatusCallbacks) {
    return WaitFor([&] {
        if (MonitorDeviceMissing.load()) return false;
        std::size_t connected = 0;
        for (const auto& entry : TheJournal().Copy(TheJournal().portStatus))
            if (entry.port != 0) ++connected;
        return connected >= portStatusCallbacks;
    });
}

AsioInfoView MixerMachineTest::Block() {
    if (!probe_) probe_ = uCreateMarlAudioDeviceInterfaceWrapper(false);
    return GetAsioInfo(probe_);
}

std::vector<std::vector<std::uint8_t>> MixerMachineTest::HidiOut() {
    std::vector<std::vector<std::uint8_t>> messages;
    for (const mixer::HostPacket& packet : mixer_->HostPackets(0, SIZE_MAX)) {
        if (packet.bytes[isopump::kHidiKindOffset] != isopump::kHidiKindOutput) continue;
        const std::uint8_t* data = &packet.bytes[isopump::kHidiDataOffset];
        messages.emplace_back(data + 1, data + 1 + std::min<std::uint8_t>(data[0], 58));
    }
    return messages;
}

}  // namespace controltest
