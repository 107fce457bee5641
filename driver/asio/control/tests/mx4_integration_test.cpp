// The exported control interface as an application uses it, on the simulated machine with the
// virtual mixer and the real kernel driver, in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "driver/asio/control/all_controls.h"
#include "driver/asio/control/hidi_output_queue.h"
#include "driver/asio/control/panel_decoder.h"
#include "driver/asio/control/settings.h"
#include "driver/asio/control/tests/mixer_machine.h"
#include "driver/asio/control/wrapper_list.h"

namespace controltest {
namespace {

using Bytes = std::vector<std::uint8_t>;

class Mx4Test : public MixerMachineTest {};

TEST_F(Mx4Test, OpenWithoutAMixerThenPlugItIn) {
    EXPECT_EQ(uMarlAudioIsDeviceAvailable(), 0);
    MX4_handle_t h = Open();
    ASSERT_NE(h, nullptr);
    MX4_usb_port_status_t status{9, 9};
    EXPECT_EQ(MX4_get_usb_port_status(h, &status), MX4_SUCCESS);
    EXPECT_EQ(status.port, 0u);
    EXPECT_EQ(status.other_port, 0u);
    MX4_version_t version{};
    EXPECT_EQ(MX4_get_firmware_version(h, &version), MX4_FAILURE);
    std::int32_t available = 7;
    EXPECT_EQ(MX4_get_is_device_available(h, &available), MX4_SUCCESS);
    EXPECT_EQ(available, 0);
    ASSERT_EQ(MX4_set_usb_port_status_callback(h, OnPortStatus<1>), MX4_SUCCESS);
    ASSERT_EQ(MX4_set_hidimsg_callback(h, OnHidi<1>), MX4_SUCCESS);
    EXPECT_TRUE(MonitorDeviceMissing.load());

    // While the monitor pauses for a second without a device, the mixer arrives and sends
    // three messages before the monitor opens it.
    WaitForMonitorPause();
    PlugMixer();
    EXPECT_EQ(uMarlAudioIsDeviceAvailable(), 1);
    for (std::uint8_t i = 0; i < 3; ++i) ASSERT_TRUE(mixer_->SendHidiInput(Bytes{0x90, i, 0x01}));
    ASSERT_TRUE(WaitFor([&] { return KernelHidiCount() == 3; }));
    ASSERT_TRUE(MonitorDeviceMissing.load()) << "the monitor opened the device too early";

    ASSERT_TRUE(WaitForConnection(1));
    auto statuses = TheJournal().Copy(TheJournal().portStatus);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].port, 1u);
    EXPECT_EQ(statuses[0].otherPort, 0u);

    ASSERT_TRUE(mixer_->SendHidiInput(Bytes{0x90, 0x10, 0x01}));
    // Records are handed out in order: any from before the open would come first.
    ASSERT_TRUE(WaitFor([] { return !TheJournal().Copy(TheJournal().hidi).empty(); }));
    auto hidi = TheJournal().Copy(TheJournal().hidi);
    ASSERT_EQ(hidi.size(), 1u);
    EXPECT_EQ(hidi[0].bytes, (Bytes{0x90, 0x10, 0x01}));

    // The application's own handle reopens on demand.
    EXPECT_EQ(MX4_get_firmware_version(h, &version), MX4_SUCCESS);
    EXPECT_EQ(version.major, 1u);
    EXPECT_EQ(version.minor, 2u);
    EXPECT_EQ(version.build, 100u);
    EXPECT_EQ(MX4_get_is_device_available(h, &available), MX4_SUCCESS);
    EXPECT_EQ(available, 1);
}

// The answer follows the mixer as it leaves and comes back, at once, for a handle that has
// looked at the device before (its status block is cached) and for one that has not. A computer
// that sleeps keeps its mixer: the device only powers down, and the same connection serves it
// after the resume.
TEST_F(Mx4Test, AvailabilityFollowsTheMixerAwayAndBack) {
    PlugMixer();
    const auto available = [](MX4_handle_t h) {
        std::int32_t answer = 7;
        EXPECT_EQ(MX4_get_is_device_available(h, &answer), MX4_SUCCESS);
        return answer;
    };
    const auto present = [] { return uMarlAudioIsDeviceAvailable() == 1; };
    struct Case {
        const char* name;
        std::function<void()> leave;
        std::function<void()> comeBack;  // none: the mixer comes back by itself
        DWORD awayMs;                    // how long the test lets it stay away
        std::int32_t answerAway;
    };
    const Case cases[] = {
        {"pulled out", [&] { Unplug(); }, [&] { Replug(); }, 3000, 0},
        {"removed in order", [&] { EXPECT_EQ(machine_->Unplug(0, false), STATUS_SUCCESS); },
         [&] { Replug(); }, 3000, 0},
        {"switched off and on", [&] { mixer_->PowerCycle(); }, nullptr, 0, 0},
        {"computer asleep", [&] { ASSERT_TRUE(machine_->Sleep()); },
         [&] { ASSERT_TRUE(machine_->Resume()); }, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MX4_handle_t asked = Open();
        MX4_handle_t fresh = Open();
        ASSERT_TRUE(asked && fresh);
        ASSERT_EQ(available(asked), 1);
        auto* wrapper = static_cast<DeviceWrapper*>(asked);
        const std::uint32_t opens = wrapper->openCount.load();

        c.leave();
        if (c.answerAway == 0) {
            ASSERT_TRUE(WaitFor([&] { return !present(); }, 100));
        }
        // No pass of the monitor and no request on the handle is needed for the answer.
        EXPECT_EQ(available(asked), c.answerAway);
        EXPECT_EQ(available(fresh), c.answerAway);
        if (c.awayMs) {
            Sleep(c.awayMs);
            EXPECT_EQ(available(asked), c.answerAway);
        }

        if (c.comeBack) c.comeBack();
        ASSERT_TRUE(WaitFor(present, 5000));
        EXPECT_EQ(available(asked), 1);
        EXPECT_EQ(available(fresh), 1);
        // Connected to the device that is there now, which answers.
        EXPECT_EQ(wrapper->openCount.load(), opens + (c.answerAway == 0 ? 1u : 0u));
        MX4_version_t version{};
        EXPECT_EQ(MX4_get_firmware_version(asked, &version), MX4_SUCCESS);
        EXPECT_EQ(MX4_get_firmware_version(fresh, &version), MX4_SUCCESS);
        Close(asked);
        Close(fresh);
    }
}

TEST_F(Mx4Test, QueriesOfAConnectedMixer) {
    PlugMixer();
    MX4_handle_t h = Open();
    ASSERT_NE(h, nullptr);
    std::uint32_t id = 0;
    EXPECT_EQ(MX4_get_vendor_id(h, &id), MX4_SUCCESS);
    EXPECT_EQ(id, mixer::kVendorId);
    EXPECT_EQ(MX4_get_product_id(h, &id), MX4_SUCCESS);
    EXPECT_EQ(id, mixer::kProductId);
    EXPECT_EQ(MX4_get_vendor_id(h, nullptr), MX4_SUCCESS);
    MX4_version_t version{};
    EXPECT_EQ(MX4_get_driver_version(h, &version), MX4_SUCCESS);
    EXPECT_EQ(version.major, 1u);
    EXPECT_EQ(version.minor, 2u);
    EXPECT_EQ(version.build, 0u);
    EXPECT_EQ(MX4_get_driver_version(h, nullptr), MX4_FAILURE);
    std::int32_t boot = 7;
    EXPECT_EQ(MX4_is_boot_device(h, &boot), MX4_SUCCESS);
    EXPECT_EQ(boot, 0);
    EXPECT_EQ(MX4_is_boot_device(h, nullptr), MX4_INVALID_PARAMETER);
    MX4_usb_port_status_t status{};
    EXPECT_EQ(MX4_get_usb_port_status(h, &status), MX4_SUCCESS);
    EXPECT_EQ(status.port, 1u);
    EXPECT_EQ(MX4_get_usb_port_status(h, nullptr), MX4_INVALID_PARAMETER);
    EXPECT_EQ(log_->Count("Brindlebox: Refreshed connected state to 1, 0\n") >= 1, true);

    mixer_->SetOtherHost(true);
    EXPECT_EQ(MX4_get_usb_port_status(h, &status), MX4_SUCCESS);
    EXPECT_EQ(status.port, 1u);
    EXPECT_EQ(status.other_port, 2u);
    EXPECT_EQ(SharedView(Block())->portInUse[1], 1);

    MX4_bridgepacket_data_t packet{};
    packet.data[0] = 0x42;
    EXPECT_EQ(MX4_send_bridge_packet(h, &packet), MX4_SUCCESS);
    EXPECT_EQ(mixer_->Status().bridgePackets, 1u);
    EXPECT_EQ(MX4_send_bridge_packet(h, nullptr), MX4_INVALID_PARAMETER);
    EXPECT_EQ(MX4_set_alt_product_id(h), MX4_SUCCESS);

    std::int32_t millisecs = 0;
    EXPECT_EQ(MX4_set_buffer_millisecs(h, 10), MX4_SUCCESS);
    EXPECT_EQ(MX4_get_buffer_millisecs(h, &millisecs), MX4_SUCCESS);
    EXPECT_EQ(millisecs, 10);
    EXPECT_EQ(MX4_get_buffer_millisecs(h, nullptr), MX4_FAILURE);
    EXPECT_EQ(log_->Count("Brindlebox: Setting kernel driver buffer millisecs to 10\n"), 1);

    std::uint8_t firmware[16] = {};
    EXPECT_EQ(MX4_set_update_firmware(h, firmware, sizeof firmware, nullptr), MX4_FAILURE);
}

TEST_F(Mx4Test, OutputReachesTheMixerInTheOrderItWasSent) {
    PlugMixer();
    MX4_handle_t h = Open();
    ASSERT_NE(h, nullptr);
    const std::uint8_t command[] = {0x33, 0x01};
    MX4_hidimsg_data_t clock{};
    clock.count = 2;
    clock.data[0] = clock.data[1] = 0xF8;
    MX4_hidimsg_data_t custom{};
    custom.count = 2;
    custom.data[0] = 0xF8;
    custom.data[1] = 0xFA;
    ASSERT_EQ(MX4_send_note_on(h, 5, 0x7F), MX4_SUCCESS);
    ASSERT_EQ(MX4_send_sys_ex(h, command, sizeof command), MX4_SUCCESS);
    ASSERT_EQ(MX4_send_control_change(h, 46, 0), MX4_SUCCESS);
    ASSERT_EQ(MX4_send_note_off(h, 5), MX4_SUCCESS);
    ASSERT_EQ(MX4_send_hidimsg(h, &clock), MX4_SUCCESS);
    ASSERT_EQ(MX4_send_hidimsg(h, &custom), MX4_SUCCESS);
    // The monitor may drain between any two sends, so how the messages that may share a
    // packet were grouped varies; the order of the bytes and the packets of their own do not.
    const Bytes stream = {0x90, 0x05, 0x7F, 0xF0, 0x17, 0x33, 0x01, 0xF7, 0xB0, 0x2E,
                          0x00, 0x80, 0x05, 0x00, 0xF8, 0xF8, 0xF8, 0xFA};
    const auto received = [&] {
        Bytes all;
        for (const Bytes& packet : HidiOut()) all.insert(all.end(), packet.begin(), packet.end());
        return all;
    };
    ASSERT_TRUE(WaitFor([&] { return received().size() >= stream.size(); }));
    EXPECT_EQ(received(), stream);
    const std::vector<Bytes> packets = HidiOut();
    EXPECT_EQ(std::count(packets.begin(), packets.end(), Bytes{0xF0, 0x17, 0x33, 0x01, 0xF7}), 1);
    EXPECT_EQ(packets.back(), (Bytes{0xF8, 0xFA}));
    EXPECT_EQ(mixer_->ControlValue(46), 0);
    EXPECT_EQ(mixer_->Status().beatClockFromHost, 3u);

    std::uint8_t tooLong[56] = {};
    EXPECT_EQ(MX4_send_sys_ex(h, tooLong, 56), MX4_INVALID_PARAMETER);
    EXPECT_EQ(MX4_send_sys_ex(h, tooLong, 0), MX4_INVALID_PARAMETER);
    EXPECT_EQ(MX4_send_sys_ex(h, nullptr, 3), MX4_INVALID_PARAMETER);
    EXPECT_EQ(MX4_send_hidimsg(h, nullptr), MX4_INVALID_PARAMETER);
    MX4_hidimsg_data_t empty{};
    EXPECT_EQ(MX4_send_hidimsg(h, &empty), MX4_INVALID_PARAMETER);

    // An explicit flush sends what waits and gives the mixer half a second.
    ASSERT_EQ(MX4_send_control_change(h, 46, 127), MX4_SUCCESS);
    const DWORD start = GetTickCount();
    EXPECT_EQ(MX4_flush_hidi_queue(h), MX4_SUCCESS);
    EXPECT_GE(GetTickCount() - start, 500u);
    EXPECT_EQ(mixer_->ControlValue(46), 127);
}

TEST_F(Mx4Test, AllControlsAnswerReachesThePanelDecoder) {
    PlugMixer();
    MX4_handle_t h = Open();
    ASSERT_NE(h, nullptr);
    ControlPanelHidiState& state = uControlPanelHidiState();
    state.controlValues[46] = 0;
    state.controlValues[22] = 0;
    uSetControlPanelWindowOpen(true);
    ASSERT_EQ(MX4_set_hidimsg_callback(h, uControlPanelHidiCallback), MX4_SUCCESS);
    ASSERT_TRUE(WaitFor([] { return !MonitorDeviceMissing.load(); }));

    AAllControlsRequester requester;
    uAllControlsTick(requester, static_cast<DeviceWrapper*>(h), false);
    EXPECT_TRUE(requester.requested());
    EXPECT_EQ(log_->Count("Brindlebox: Requesting all controls\n"), 1);
    ASSERT_TRUE(WaitFor([&] { return state.controlValues[46].load() == 127; }));
    ASSERT_TRUE(WaitFor([&] { return state.allControlsRequestTime.load() == 0; }));
    EXPECT_EQ(state.controlValues[22].load(), 64);
    EXPECT_EQ(state.separateValues[0].load(), 64);
    // Answered: the next ticks request nothing.
    Sleep(3000);
    uAllControlsTick(requester, static_cast<DeviceWrapper*>(h), false);
    EXPECT_EQ(log_->Count("Brindlebox: Requesting all controls\n"), 1);
    uSetControlPanelWindowOpen(false);
}

TEST_F(Mx4Test, A513thHandleIsRefused) {
    for (int i = 0; i < kMaxRegisteredWrappers; ++i) {
        MX4_handle_t h = Open();
        ASSERT_NE(h, nullptr) << i;
    }
    EXPECT_EQ(MX4_open(), nullptr);
    EXPECT_EQ(uRegisteredWrapperCount(), kMaxRegisteredWrappers);
    // Unregistered wrappers are refused too while the list is full.
    EXPECT_EQ(uCreateMarlAudioDeviceInterfaceWrapper(false), nullptr);
    Close(handles_.back());
    MX4_handle_t again = Open();
    EXPECT_NE(again, nullptr);
}

TEST_F(Mx4Test, CallbackSettersAndNullHandles) {
    EXPECT_EQ(MX4_set_hidimsg_callback(nullptr, OnHidi<1>), MX4_FAILURE);
    EXPECT_EQ(MX4_set_usb_port_status_callback(nullptr, OnPortStatus<1>), MX4_FAILURE);
    EXPECT_EQ(MX4_set_midi_beat_clock_callback(nullptr, OnBeatClock<1>), MX4_FAILURE);
    EXPECT_EQ(MX4_set_bridgepacket_callback(nullptr, nullptr), MX4_FAILURE);
    EXPECT_EQ(MX4_close(nullptr), MX4_SUCCESS);
    std::int32_t available = 0;
    EXPECT_EQ(MX4_get_is_device_available(nullptr, &available), MX4_NULL_HANDLE);
    MX4_midi_beat_clock_t clock{};
    EXPECT_EQ(MX4_get_midi_beat_clock(nullptr, nullptr), MX4_INVALID_PARAMETER);
    EXPECT_EQ(MX4_set_midi_beat_clock(nullptr, nullptr), MX4_INVALID_PARAMETER);
    EXPECT_EQ(MX4_get_midi_beat_clock(nullptr, &clock), MX4_SUCCESS);
    EXPECT_EQ(clock.send, 0);
    EXPECT_EQ(clock.receive, 1);
    clock = {1, 0};
    EXPECT_EQ(MX4_set_midi_beat_clock(nullptr, &clock), MX4_SUCCESS);
    clock = {};
    EXPECT_EQ(MX4_get_midi_beat_clock(nullptr, &clock), MX4_SUCCESS);
    EXPECT_EQ(clock.send, 1);
    EXPECT_EQ(clock.receive, 0);

    MX4_handle_t h = Open();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(MX4_set_hidimsg_callback(h, OnHidi<1>), MX4_SUCCESS);
    EXPECT_EQ(MX4_set_hidimsg_callback(h, nullptr), MX4_SUCCESS);
    EXPECT_EQ(MX4_get_is_device_available(h, nullptr), MX4_INVALID_PARAMETER);
}

}  // namespace
}  // namespace controltest
