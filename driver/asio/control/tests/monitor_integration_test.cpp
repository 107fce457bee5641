// The status monitor on the simulated machine with the virtual mixer: what reaches the
// callbacks, when, and what the monitor tells the kernel.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "driver/asio/control/buffer_size.h"
#include "driver/asio/control/device_control.h"
#include "driver/asio/control/settings.h"
#include "driver/asio/control/tests/mixer_machine.h"
#include "driver/asio/control/wrapper_list.h"
#include "driver/shared/device_messages.h"
#include "platform/win32/errors.h"

namespace controltest {
namespace {

using Bytes = std::vector<std::uint8_t>;

class MonitorTest : public MixerMachineTest {
protected:
    // Opens a handle with every callback of the given slot.
    template <int Slot>
    MX4_handle_t OpenWithCallbacks() {
        MX4_handle_t h = Open();
        EXPECT_NE(h, nullptr);
        EXPECT_EQ(MX4_set_hidimsg_callback(h, OnHidi<Slot>), MX4_SUCCESS);
        EXPECT_EQ(MX4_set_usb_port_status_callback(h, OnPortStatus<Slot>), MX4_SUCCESS);
        EXPECT_EQ(MX4_set_midi_beat_clock_callback(h, OnBeatClock<Slot>), MX4_SUCCESS);
        return h;
    }
    // A message that carries a number: note on with the number in two 7-bit bytes.
    static Bytes Numbered(unsigned n) {
        return {0x90, static_cast<std::uint8_t>((n >> 7) & 0x7F),
                static_cast<std::uint8_t>(n & 0x7F)};
    }
    static unsigned NumberOf(const Bytes& bytes) { return (bytes[1] << 7) | bytes[2]; }
};

TEST_F(MonitorTest, HidiInputReachesEveryCallbackInOrder) {
    PlugMixer();
    OpenWithCallbacks<1>();
    OpenWithCallbacks<2>();
    OpenWithCallbacks<3>();
    ASSERT_TRUE(WaitFor([] { return !MonitorDeviceMissing.load(); }));
    for (unsigned n = 0; n < 20; ++n) ASSERT_TRUE(mixer_->SendHidiInput(Numbered(n)));
    ASSERT_TRUE(WaitFor([] { return TheJournal().Copy(TheJournal().hidi).size() == 60; }));
    const auto hidi = TheJournal().Copy(TheJournal().hidi);
    for (unsigned n = 0; n < 20; ++n) {
        for (int slot = 1; slot <= 3; ++slot) {
            const auto& entry = hidi[3 * n + slot - 1];
            EXPECT_EQ(entry.slot, slot) << n;
            EXPECT_EQ(entry.bytes, Numbered(n)) << n;
        }
    }
}

TEST_F(MonitorTest, ThousandAndFiveRecordsBetweenTwoPasses) {
    PlugMixer();
    OpenWithCallbacks<1>();
    ASSERT_TRUE(WaitFor([] { return !MonitorDeviceMissing.load(); }));

    // The first record's callback holds the monitor (and the wrapper list) until 1005 more are
    // in the kernel's ring; the test's own wrapper is made before.
    ASSERT_TRUE(Block());
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> held{false};
    TheJournal().SetOnHidi([&](int, const HidiInputRecord& record) {
        if (record.message.data[0] == 0xB0 && !held.exchange(true)) {
            EXPECT_EQ(WaitForSingleObject(release, 30000), WAIT_OBJECT_0);
        }
    });
    ASSERT_TRUE(mixer_->SendHidiInput(Bytes{0xB0, 0x01, 0x02}));
    ASSERT_TRUE(WaitFor([&] { return held.load(); }));
    const std::uint32_t base = KernelHidiCount();
    for (unsigned n = 0; n < 1005; ++n) ASSERT_TRUE(mixer_->SendHidiInput(Numbered(n)));
    ASSERT_TRUE(WaitFor([&] { return KernelHidiCount() == base + 1005; }));
    SetEvent(release);

    ASSERT_TRUE(WaitFor([] { return TheJournal().Copy(TheJournal().hidi).size() == 1001; }));
    const auto hidi = TheJournal().Copy(TheJournal().hidi);
    EXPECT_EQ(hidi[0].bytes, (Bytes{0xB0, 0x01, 0x02}));
    for (unsigned i = 1; i < hidi.size(); ++i) EXPECT_EQ(NumberOf(hidi[i].bytes), i + 4) << i;
    EXPECT_EQ(log_->Count("Brindlebox: Lost 5 HIDI messages!\n"), 1);
    TheJournal().SetOnHidi(nullptr);
    CloseHandle(release);
}

TEST_F(MonitorTest, UnplugAndReplugAreToldToEveryPortStatusCallback) {
    PlugMixer();
    OpenWithCallbacks<1>();
    OpenWithCallbacks<2>();
    ASSERT_TRUE(WaitFor([] { return !MonitorDeviceMissing.load(); }));
    TheJournal().Clear();

    Unplug();
    ASSERT_TRUE(WaitFor([] { return TheJournal().Copy(TheJournal().portStatus).size() == 2; }));
    for (const auto& entry : TheJournal().Copy(TheJournal().portStatus)) {
        EXPECT_EQ(entry.port, 0u);
        EXPECT_EQ(entry.otherPort, 0u);
    }
    EXPECT_TRUE(MonitorDeviceMissing.load());
    EXPECT_GE(log_->Count("Brindlebox: Detected driver disconnect, closing monitor thread device "
                          "handle\n"),
              1);

    TheJournal().Clear();
    Replug();
    ASSERT_TRUE(WaitFor([] { return TheJournal().Copy(TheJournal().portStatus).size() == 2; }));
    const auto statuses = TheJournal().Copy(TheJournal().portStatus);
    EXPECT_EQ(statuses[0].slot, 1);
    EXPECT_EQ(statuses[1].slot, 2);
    for (const auto& entry : statuses) EXPECT_EQ(entry.port, 1u);

    // The new device instance's input flows again.
    ASSERT_TRUE(mixer_->SendHidiInput(Numbered(77)));
    ASSERT_TRUE(WaitFor([] { return TheJournal().Copy(TheJournal().hidi).size() == 2; }));
    EXPECT_EQ(TheJournal().Copy(TheJournal().hidi)[0].bytes, Numbered(77));
}

TEST_F(MonitorTest, AnotherHostOnTheOtherPortIsToldToThePortStatusCallbacks) {
    PlugMixer();
    OpenWithCallbacks<1>();
    OpenWithCallbacks<2>();
    ASSERT_TRUE(WaitFor([] { return !MonitorDeviceMissing.load(); }));
    struct Case {
        bool otherHost;
        std::uint32_t otherPort;
    };
    for (Case c : {Case{true, 2}, Case{false, 0}}) {
        TheJournal().Clear();
        mixer_->SetOtherHost(c.otherHost);
        ASSERT_TRUE(
            WaitFor([] { return TheJournal().Copy(TheJournal().portStatus).size() == 2; }));
        for (const auto& entry : TheJournal().Copy(TheJournal().portStatus)) {
            EXPECT_EQ(entry.port, 1u);
            EXPECT_EQ(entry.otherPort, c.otherPort);
        }
        EXPECT_EQ(SharedView(Block())->portInUse[1], c.otherHost ? 1 : 0);
    }
}

TEST_F(MonitorTest, AChangedBufferSizeReachesTheKernel) {
    PlugMixer();
    OpenWithCallbacks<1>();
    ASSERT_TRUE(WaitFor([] { return !MonitorDeviceMissing.load(); }));
    ASSERT_TRUE(WaitFor([&] { return SharedView(Block())->settingsApplied == 1; }));

    const std::size_t before = log_->Size();
    uSetBufferSizeMillisecs(12);
    ASSERT_TRUE(WaitFor([&] {
        return log_->Since(before).find("Brindlebox: Initializing settings to buf msecs 12") !=
               std::string::npos;
    }));
    const std::string logged = log_->Since(before);
    const std::size_t reloop = logged.find("Brindlebox: Settings changed, re-looping\n");
    const std::size_t pushed = logged.find(
        "Brindlebox: Setting kernel driver buffer millisecs to 12\nSET 72SET 73Brindlebox: "
        "Initializing settings to buf msecs 12, sample rate 48000, block samples 192\n");
    ASSERT_NE(reloop, std::string::npos);
    ASSERT_NE(pushed, std::string::npos);
    EXPECT_LT(reloop, pushed);
    EXPECT_EQ(SharedView(Block())->blockFrames, 192);
    EXPECT_EQ(SharedView(Block())->sampleRate, 48000);
    EXPECT_EQ(SharedView(Block())->settingsApplied, 1);
    EXPECT_EQ(uGetBufferSizeMillisecs(), 12u);
}

TEST_F(MonitorTest, ABeatClockSwitchIsToldOncePerHandle) {
    PlugMixer();
    MX4_handle_t h = OpenWithCallbacks<1>();
    OpenWithCallbacks<2>();
    ASSERT_TRUE(WaitFor([] { return !MonitorDeviceMissing.load(); }));
    MX4_midi_beat_clock_t clock{1, 1};
    ASSERT_EQ(MX4_set_midi_beat_clock(h, &clock), MX4_SUCCESS);
    ASSERT_TRUE(WaitFor([] { return TheJournal().Copy(TheJournal().beatClock).size() == 2; }));
    // Unchanged settings are not told again.
    ASSERT_EQ(MX4_set_midi_beat_clock(h, &clock), MX4_SUCCESS);
    ASSERT_TRUE(WaitForPasses(100));
    const auto told = TheJournal().Copy(TheJournal().beatClock);
    ASSERT_EQ(told.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(told[i].slot, i + 1);
        EXPECT_EQ(told[i].send, 1);
        EXPECT_EQ(told[i].receive, 1);
    }
}

TEST_F(MonitorTest, AGapOfSixSecondsForcesOneStreamingRestart) {
    PlugMixer();
    OpenWithCallbacks<1>();
    ASSERT_TRUE(WaitFor([] { return !MonitorDeviceMissing.load(); }));
    struct Case {
        DWORD setting;
        int intermediate;
    };
    for (Case c : {Case{8, 11}, Case{50, 47}}) {
        uSetBufferSizeMillisecs(c.setting);
        ASSERT_TRUE(WaitFor([&] {
            return SharedView(Block())->blockFrames ==
                       AsioSamplesForBufferSize(static_cast<std::int32_t>(c.setting), 48000) &&
                   SharedView(Block())->settingsApplied == 1;
        }));
        const std::uint32_t restarts = HeartbeatRestartCount.load();
        const std::size_t before = log_->Size();
        // A callback that holds the monitor for six seconds, as a suspended machine would.
        TheJournal().SetOnHidi([](int, const HidiInputRecord&) { Sleep(6000); });
        ASSERT_TRUE(mixer_->SendHidiInput(Numbered(1)));
        ASSERT_TRUE(WaitFor([&] { return HeartbeatRestartCount.load() == restarts + 1; }, 10000));
        TheJournal().SetOnHidi(nullptr);
        ASSERT_TRUE(WaitFor([&] {
            return log_->Since(before).find(
                       "Brindlebox: Restarting streaming, because heartbeat not seen for too "
                       "long (usually restore from sleep).\n") != std::string::npos;
        }));
        const std::string logged = log_->Since(before);
        const std::string expected = "Brindlebox: Setting kernel driver buffer millisecs to " +
                                     std::to_string(c.intermediate) + "\nSET 72SET 73" +
                                     "Brindlebox: Setting kernel driver buffer millisecs to " +
                                     std::to_string(c.setting) +
                                     "\nSET 72SET 73Brindlebox: Restarting streaming";
        EXPECT_NE(logged.find(expected), std::string::npos) << logged;
        EXPECT_EQ(uGetBufferSizeMillisecs(), c.setting);
    }
}

TEST_F(MonitorTest, ClosingTheLastHandleInsideACallbackReturnsAtOnce) {
    PlugMixer();
    MX4_handle_t h = OpenWithCallbacks<1>();
    ASSERT_TRUE(WaitFor([] { return !MonitorDeviceMissing.load(); }));
    std::atomic<DWORD> closeTook{~0u};
    TheJournal().SetOnHidi([&](int, const HidiInputRecord&) {
        const DWORD start = GetTickCount();
        EXPECT_EQ(MX4_close(h), MX4_SUCCESS);
        closeTook = GetTickCount() - start;
    });
    Forget(h);
    ASSERT_TRUE(mixer_->SendHidiInput(Numbered(1)));
    ASSERT_TRUE(mixer_->SendHidiInput(Numbered(2)));
    ASSERT_TRUE(WaitFor([] { return uRunningMonitorThreads() == 0; }));
    EXPECT_EQ(closeTook.load(), 0u);
    EXPECT_EQ(uRegisteredWrapperCount(), 0);
    EXPECT_EQ(uRecordedMonitorThreadId(), 0u);
    EXPECT_FALSE(MonitorReady.load());
    // The handle was released inside the first callback: no record reached it afterwards.
    EXPECT_EQ(TheJournal().Copy(TheJournal().hidi).size(), 1u);
    EXPECT_EQ(log_->Count("Brindlebox: End ASIO event notification thread\n"), 1);
    TheJournal().SetOnHidi(nullptr);
}

TEST_F(MonitorTest, MidiChannelsAndSettingsWaitWhileTheMixerIsInBootMode) {
    PlugMixer();
    OpenWithCallbacks<1>();
    ASSERT_TRUE(WaitFor([] { return !MonitorDeviceMissing.load(); }));
    uWriteSettingValue(kMidiInChannelValue, 5);
    uWriteSettingValue(kMidiOutChannelValue, 6);
    ASSERT_TRUE(WaitFor([&] {
        return SharedView(Block())->midiInChannel == 5 && SharedView(Block())->midiOutChannel == 6;
    }));

    // The firmware loader takes over: the monitor leaves settings and channels alone.
    ASSERT_TRUE(SendValueMessage(probe_, isopump::kMsgBootDevice, isopump::kModeSet, 1, nullptr));
    std::int32_t boot = 0;
    ASSERT_TRUE(WaitFor([&] { return uIsBootDevice(probe_, &boot) == MX4_SUCCESS && boot == 1; }));
    ASSERT_TRUE(WaitForPasses());  // a pass that saw the boot mode from its start
    uWriteSettingValue(kMidiInChannelValue, 9);
    uSetBufferSizeMillisecs(20);
    ASSERT_TRUE(WaitForPasses(100));
    EXPECT_EQ(SharedView(Block())->midiInChannel, 5);
    EXPECT_EQ(log_->Count("Brindlebox: Settings changed, re-looping\n"), 0);

    // Back to its firmware (a new device instance): both catch up.
    mixer_->PowerCycle();
    ASSERT_TRUE(WaitFor(
        [&] {
            AsioInfoView info = Block();
            return info && SharedView(info)->midiInChannel == 9 &&
                   SharedView(info)->blockFrames == 288 && SharedView(info)->settingsApplied == 1;
        },
        10000));
}

TEST_F(MonitorTest, AFirmwareUpdateSuspendsEveryPassAndIsFollowedByOneRestart) {
    PlugMixer();
    OpenWithCallbacks<1>();
    ASSERT_TRUE(WaitFor([] { return !MonitorDeviceMissing.load(); }));
    ASSERT_TRUE(Block());
    const std::uint32_t restarts = HeartbeatRestartCount.load();
    FirmwareUpdateInProgress = true;
    ASSERT_TRUE(WaitFor([&] { return log_->Count("Brindlebox: (blocked by fw u-d)\n") > 0; }));
    ASSERT_TRUE(mixer_->SendHidiInput(Numbered(3)));
    ASSERT_TRUE(WaitFor([&] { return KernelHidiCount() == 1; }));
    Sleep(20000);  // the update's length
    EXPECT_TRUE(TheJournal().Copy(TheJournal().hidi).empty());
    FirmwareUpdateInProgress = false;
    ASSERT_TRUE(WaitFor([] { return TheJournal().Copy(TheJournal().hidi).size() == 1; }));
    EXPECT_EQ(HeartbeatRestartCount.load(), restarts + 1);
}

TEST_F(MonitorTest, ACloseRequestGivesTheMonitorAFreshHandle) {
    PlugMixer();
    OpenWithCallbacks<1>();
    ASSERT_TRUE(WaitFor([] { return !MonitorDeviceMissing.load(); }));
    TheJournal().Clear();
    MonitorCloseRequest = true;
    ASSERT_TRUE(WaitFor([] { return !MonitorCloseRequest.load(); }));
    // The reopened device is told like any other open.
    ASSERT_TRUE(WaitFor([] { return TheJournal().Copy(TheJournal().portStatus).size() == 1; }));
    EXPECT_EQ(TheJournal().Copy(TheJournal().portStatus)[0].port, 1u);
    ASSERT_TRUE(mixer_->SendHidiInput(Numbered(4)));
    ASSERT_TRUE(WaitFor([] { return TheJournal().Copy(TheJournal().hidi).size() == 1; }));
}

TEST_F(MonitorTest, WithoutItsMidiEventTheMonitorStillHandsOutInputWithinMilliseconds) {
    PlugMixer();
    // Every MIDI data-ready slot of the device is taken by connections of the test's own.
    std::vector<DeviceWrapper*> takers;
    std::vector<HANDLE> events;
    for (int i = 0; i < 100; ++i) {
        takers.push_back(uCreateMarlAudioDeviceInterfaceWrapper(false));
        events.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        isopump::SetupMidiEventInput input{};
        input.midiDataReadyEvent = reinterpret_cast<std::uintptr_t>(events.back());
        ASSERT_TRUE(WrappedDeviceIoControl(takers.back(), isopump::kIoCtlSetupMidiEvent, &input,
                                           sizeof input, nullptr, 0));
    }
    OpenWithCallbacks<1>();
    ASSERT_TRUE(WaitFor([] { return !MonitorDeviceMissing.load(); }));
    EXPECT_EQ(log_->Count("Brindlebox: Error setting up MIDI event\n"), 1);
    ASSERT_TRUE(Block());
    const std::uint32_t base = KernelHidiCount();
    ASSERT_TRUE(mixer_->SendHidiInput(Numbered(5)));
    ASSERT_TRUE(WaitFor([&] { return KernelHidiCount() == base + 1; }));
    const DWORD arrived = GetTickCount();
    ASSERT_TRUE(WaitFor([] { return TheJournal().Copy(TheJournal().hidi).size() == 1; }));
    EXPECT_LE(GetTickCount() - arrived, 2u);
    for (DeviceWrapper* taker : takers) DeleteDeviceWrapper(taker);
    for (HANDLE event : events) CloseHandle(event);
}

TEST_F(MonitorTest, ReleasingTheLastHandleStopsTheMonitorAndTheNextOpenStartsOne) {
    MX4_handle_t h = Open();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(uRunningMonitorThreads(), 1);
    Close(h);
    EXPECT_EQ(uRunningMonitorThreads(), 0);
    EXPECT_EQ(log_->Count("Brindlebox: Begin ASIO event notification thread\n"), 1);
    EXPECT_EQ(log_->Count("Brindlebox: End ASIO event notification thread\n"), 1);
    h = Open();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(uRunningMonitorThreads(), 1);
    EXPECT_EQ(log_->Count("Brindlebox: Begin ASIO event notification thread\n"), 2);
}

}  // namespace
}  // namespace controltest
