// The panel thread with a mixer in its normal mode (or none): the searching lamp, the connection
// and the all-controls request, versions and port status, repaint pacing, an update from the
// firmware button, and what a window's opening and closing leave behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "driver/asio/asio/class_factory.h"
#include "driver/asio/control/all_controls.h"
#include "driver/asio/control/device_control.h"
#include "driver/asio/control/panel_decoder.h"
#include "driver/asio/control/wrapper_list.h"
#include "driver/asio/panel/panel_layout.h"
#include "driver/asio/panel/panel_picture.h"
#include "driver/asio/panel/panel_texts.h"
#include "driver/asio/panel/tests/panel_thread_fixture.h"
#include "driver/shared/hidi_packet.h"
#include "platform/win32/sync.h"

namespace paneltest {
namespace {

using VersionFields = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>;

VersionFields Fields(const MX4_version_t& v) {
    return {v.major, v.minor, v.patch, v.build};
}

std::int32_t Level(std::uint8_t controller) {
    return uControlPanelHidiState().separateValues[SeparateValueIndex(controller)].load();
}

TEST_F(PanelThreadTest, WithoutAMixerTheSearchingLampStepsOncePerPass) {
    StartThread();
    std::vector<DWORD> steps;
    std::int32_t last = Shared().searchStep.load();
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::int32_t step = Shared().searchStep.load();
            if (step != last) {
                EXPECT_EQ(step, (last + 1) % 14);
                last = step;
                steps.push_back(GetTickCount());
            }
            return steps.size() >= 6;
        },
        15000));
    // A pass falls every third turn of 400 ms.
    for (std::size_t i = 1; i < steps.size(); ++i)
        EXPECT_NEAR(static_cast<double>(steps[i] - steps[i - 1]), 1200.0, 2.0) << i;
    EXPECT_FALSE(Shared().isConnected.load());

    // Without a mixer every turn repaints the lamp row: three turns for each of passes 1 to 4
    // (counted from half a turn before each pass).
    int between = 0;
    for (const Invalidation& entry : invalidations_.Copy()) {
        EXPECT_EQ(entry.window, Window());
        EXPECT_FALSE(entry.state.isConnected);
        if (entry.tick >= steps[1] - 200 && entry.tick < steps[5] - 200) ++between;
    }
    EXPECT_EQ(between, 4 * 3);
}

TEST_F(PanelThreadTest, OnceConnectedTheMixerAnswersOneAllControlsRequest) {
    PlugMixer();
    ASSERT_TRUE(mixer_->MoveControl(33, 2));
    ASSERT_TRUE(mixer_->MoveControl(49, 127));
    ASSERT_TRUE(mixer_->MoveControl(42, 99));
    StartThread();
    ASSERT_TRUE(WaitUntil([] { return Shared().isConnected.load(); }, 5000));
    const ControlPanelHidiState& decoder = uControlPanelHidiState();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return decoder.controlValues[33] == 2 && decoder.controlValues[49] == 127 &&
                   Level(42) == 99;
        },
        2000));
    EXPECT_EQ(decoder.allControlsRequestTime.load(), 0u) << "answered";

    // Answered: not asked again.
    Sleep(3 * kAllControlsRepeatMs);
    EXPECT_EQ(AllControlsRequests(), 1);
    EXPECT_EQ(Lines("Requesting all controls"), 1);
    const std::vector<Invalidation> entries = invalidations_.Copy();
    ASSERT_FALSE(entries.empty());
    EXPECT_TRUE(entries.back().state.isConnected);
    EXPECT_EQ(entries.back().state.controlValues[33], 2);
}

struct VersionCase {
    const char* name;
    mixer::firmware::Version firmware;
    unsigned mixerPort;
    bool otherHost;
    bool updateAvailable;
    MX4_usb_port_status_t portStatus;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

class PanelVersionsTest : public PanelThreadTest,
                          public ::testing::WithParamInterface<VersionCase> {};

TEST_P(PanelVersionsTest, VersionsAndPortStatusAreReadOncePerPass) {
    const VersionCase& c = GetParam();
    mixer::MixerOptions options;
    options.firmwareVersion = c.firmware;
    options.mixerPort = c.mixerPort;
    PlugMixer(options);
    if (c.otherHost) mixer_->SetOtherHost(true);
    StartThread();
    ASSERT_TRUE(WaitUntil(
        [&] {
            const MX4_usb_port_status_t s = Shared().portStatus.Load();
            return Shared().isConnected.load() &&
                   Shared().embeddedFirmwareVersion.Load().major != 0 &&
                   s.port == c.portStatus.port && s.other_port == c.portStatus.other_port;
        },
        5000));
    EXPECT_EQ(Fields(Shared().deviceFirmwareVersion.Load()),
              VersionFields(c.firmware.major, c.firmware.minor, 0, c.firmware.build));
    EXPECT_EQ(Fields(Shared().embeddedFirmwareVersion.Load()), Fields(kEmbeddedFirmwareVersion));
    EXPECT_EQ(Shared().isUpdateAvailable.load(), c.updateAvailable);

    // The strip offers the built-in version exactly when an update is available.
    PanelState state;
    ReadPanelSharedState(state);
    const PanelPicture picture = BuildPanelPicture(state, PanelWindowState{});
    const bool offered =
        std::any_of(picture.drawings.begin(), picture.drawings.end(), [](const PanelDrawing& d) {
            const auto* text = std::get_if<PanelDrawText>(&d);
            return text && text->text == "New Firmware Version: 1.03";
        });
    EXPECT_EQ(offered, c.updateAvailable);
}

INSTANTIATE_TEST_SUITE_P(
    Mixers, PanelVersionsTest,
    ::testing::Values(VersionCase{"Older", {1, 2, 100}, 0, false, true, {1, 0}},
                      VersionCase{"Same", {1, 3, 0}, 1, true, false, {2, 1}},
                      VersionCase{"Newer", {1, 4, 7}, 0, true, false, {1, 2}},
                      VersionCase{"OlderMajor", {0, 99, 1}, 1, false, true, {2, 0}}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

TEST_F(PanelThreadTest, AControlChangeRepaintsBetween200And600MsLater) {
    PlugMixer();
    StartThread();
    const ControlPanelHidiState& decoder = uControlPanelHidiState();
    ASSERT_TRUE(WaitUntil([&] { return Shared().isConnected.load() && Level(43) == 64; }, 5000));
    ASSERT_TRUE(WaitUntil([&] { return !decoder.repaintPending.load(); }, 1000));
    // Changes at different points of the thread's turns.
    std::uint8_t value = 10;
    for (const DWORD delay : {0u, 90u, 170u, 250u, 330u, 410u, 777u}) {
        Sleep(delay);
        const DWORD moved = GetTickCount();
        ASSERT_TRUE(mixer_->MoveControl(43, ++value));
        ASSERT_TRUE(WaitUntil([&] { return decoder.repaintPending.load(); }, 100));
        const DWORD firstChange = decoder.firstChangeTime.load();
        ASSERT_TRUE(WaitUntil([&] { return !decoder.repaintPending.load(); }, 1000));
        const DWORD repainted = GetTickCount();
        EXPECT_GT(repainted - firstChange, 200u) << delay;
        EXPECT_LE(repainted - moved, 620u) << delay;
        // The window was asked to paint the new value.
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::vector<Invalidation> entries = invalidations_.Copy();
                return !entries.empty() &&
                       entries.back().state.separateValues[SeparateValueIndex(43)] == value;
            },
            100))
            << delay;
    }
}

TEST_F(PanelThreadTest, TheFirmwareButtonsUpdateReportsItsProgressAndEndsAtTheBuiltInVersion) {
    PlugMixer();  // firmware 1.2
    StartThread();
    ASSERT_TRUE(WaitUntil([] { return Shared().isUpdateAvailable.load(); }, 5000));
    ASSERT_EQ(AllControlsRequests(), 1);
    // As the firmware button does.
    Shared().updateProgress = 0;
    Shared().isUpdating.store(true, std::memory_order_release);
    ASSERT_TRUE(WaitUntil([] { return uIsPanelUpdateRunning(); }, 2000));
    ASSERT_TRUE(WaitUntil([] { return !Shared().isUpdating.load(); }, 120000, 10));

    EXPECT_EQ(Lines("Firmware update, successfully marked as finished"), 1);
    const mixer::MixerStatus status = mixer_->Status();
    EXPECT_EQ(status.firmwareVersion.major, kEmbeddedFirmwareVersion.major);
    EXPECT_EQ(status.firmwareVersion.minor, kEmbeddedFirmwareVersion.minor);
    EXPECT_FALSE(status.bootDevice);

    // The progress came through the callback, rising to 100, and the window was told.
    std::vector<std::int32_t> progress;
    for (const Invalidation& entry : invalidations_.Copy())
        if (entry.state.isUpdating) progress.push_back(entry.state.updateProgress);
    ASSERT_GT(progress.size(), 10u);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    // What the window painted meanwhile: the lamp row filling lamp by lamp, 1 to 19 green, the
    // strip naming both versions, and at 100 % the reboot.
    std::vector<std::size_t> green;
    std::vector<std::string> strips;
    for (const Invalidation& entry : invalidations_.Copy()) {
        if (!entry.state.isUpdating) continue;
        std::size_t lit = 0;
        for (const PanelLamp& lamp : LampRow(entry.state)) lit += lamp.image == PanelImage::LampGreen;
        if (green.empty() || green.back() != lit) green.push_back(lit);
        const FirmwareStripTexts texts = FirmwareStrip(entry.state);
        const std::string strip = texts.left + " | " + texts.right;
        if (strips.empty() || strips.back() != strip) strips.push_back(strip);
    }
    std::vector<std::size_t> everyStep(19);
    for (std::size_t i = 0; i < everyStep.size(); ++i) everyStep[i] = i + 1;
    EXPECT_EQ(green, everyStep);
    EXPECT_EQ(strips, (std::vector<std::string>{
                          "Updating From 1.02 To 1.03: Do Not Unplug! | ",
                          "Device Firmware Version: 1.03 | Update Complete: Rebooting"}));

    // The panel comes back to the mixer as it restarted: new version, nothing to offer, the
    // controls asked for again and the monitor on a fresh handle.
    ASSERT_TRUE(WaitUntil(
        [] {
            return Shared().isConnected.load() && Shared().deviceFirmwareVersion.Load().minor == 3;
        },
        10000));
    EXPECT_FALSE(Shared().isUpdateAvailable.load());
    // (The mixer's packet journal no longer holds the first request: the update's writes
    // pushed it out.)
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Lines("Requesting all controls") >= 2 && AllControlsRequests() >= 1 &&
                   uControlPanelHidiState().allControlsRequestTime.load() == 0;
        },
        5000));
    EXPECT_FALSE(MonitorCloseRequest.load()) << "taken by the monitor";
}

// A panel thread per window, one handle per process: opening the window again reuses the
// registered wrapper, and closing it leaves no callback, window or decoder running.
TEST_F(PanelThreadTest, EveryWindowUsesTheProcesssOneHandleAndLeavesNothingRunning) {
    PlugMixer();
    const int registeredBefore = uRegisteredWrapperCount();
    DeviceWrapper* first = nullptr;
    for (int window = 0; window < 3; ++window) {
        StartThread();
        ASSERT_TRUE(WaitUntil([] { return Shared().isConnected.load(); }, 5000)) << window;
        if (!first) first = uPanelDeviceHandleIfOpen();
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(uPanelDeviceHandleIfOpen(), first);
        EXPECT_EQ(uRegisteredWrapperCount(), registeredBefore + 1) << window;
        EXPECT_EQ(marlasio::CanUnloadNow(), S_FALSE) << "a live panel thread keeps the library";
        StopThread();
        // The panel no longer counts; the status monitor the fixture's handle keeps may.
        EXPECT_EQ(marlasio::CBaseObject::ObjectsActive(), 0);

        {
            AWrapperListGuard guard;
            EXPECT_EQ(first->hidiMessageCallback, nullptr);
            EXPECT_EQ(first->portStatusCallback, nullptr);
        }
        EXPECT_FALSE(uHasPanelWindow());
        EXPECT_FALSE(uIsControlPanelWindowOpen());
        // The mixer's reports go unnoticed until the next window.
        const std::size_t invalidated = invalidations_.Count();
        ASSERT_TRUE(mixer_->MoveControl(41, 96));
        Sleep(1000);
        EXPECT_EQ(invalidations_.Count(), invalidated);
        EXPECT_NE(uControlPanelHidiState().controlValues[41].load(), 96);
        ASSERT_TRUE(mixer_->MoveControl(41, 0));
        Shared().isConnected = false;
    }
    EXPECT_EQ(Lines("MX_open"), 1);
    EXPECT_EQ(uRegisteredWrapperCount(), registeredBefore + 1);
}

struct VersionReadCase {
    const char* name;
    mixer::firmware::Version firmware;
};

void PrintTo(const VersionReadCase& c, std::ostream* os) {
    *os << c.name;
}

class PanelVersionReadTest : public PanelThreadTest,
                             public ::testing::WithParamInterface<VersionReadCase> {};

// A version read that fails (here: the mixer stops answering it) changes neither the shown
// version nor whether an update is offered.
TEST_P(PanelVersionReadTest, AFailedVersionReadChangesNothingShown) {
    mixer::MixerOptions options;
    options.firmwareVersion = GetParam().firmware;
    PlugMixer(options);
    StartThread();
    ASSERT_TRUE(WaitUntil([] { return Shared().deviceFirmwareVersion.Load().major != 0; }, 5000));
    const VersionFields shown = Fields(Shared().deviceFirmwareVersion.Load());
    const bool available = Shared().isUpdateAvailable.load();

    mixer_->SetReplyFault(isopump::kHidiKindFirmwareVersion, mixer::ReplyFault::kDrop, 0,
                          mixer::kForever);
    const int failed = Lines("IOCTL failed in SendDeviceMessage");
    // Two passes with failed reads.
    ASSERT_TRUE(WaitUntil([&] { return Lines("IOCTL failed in SendDeviceMessage") >= failed + 2; },
                          10000, 10));
    EXPECT_TRUE(Shared().isConnected.load());
    EXPECT_EQ(Fields(Shared().deviceFirmwareVersion.Load()), shown);
    EXPECT_EQ(Shared().isUpdateAvailable.load(), available);

    mixer_->SetReplyFault(isopump::kHidiKindFirmwareVersion, mixer::ReplyFault::kNone, 0, 0);
}

INSTANTIATE_TEST_SUITE_P(Mixers, PanelVersionReadTest,
                         ::testing::Values(VersionReadCase{"Current", {1, 3, 0}},
                                           VersionReadCase{"Older", {1, 2, 5}}),
                         [](const ::testing::TestParamInfo<VersionReadCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace paneltest
