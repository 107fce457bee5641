// The panel thread with a mixer in its boot loader and during updates: the pause when boot mode
// is first seen, the update that starts by itself, the write-back of the block's times, the
// port-status callback during the pause, and stopping the thread in the pause and in an update.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "driver/asio/asio/class_factory.h"
#include "driver/asio/control/device_control.h"
#include "driver/asio/control/panel_decoder.h"
#include "driver/asio/panel/panel_pass.h"
#include "driver/asio/panel/panel_picture.h"
#include "driver/asio/panel/tests/panel_thread_fixture.h"
#include "driver/shared/hidi_packet.h"
#include "platform/win32/sync.h"

namespace paneltest {
namespace {

// A firmware that an update left half written: the loader waits in boot mode.
mixer::MixerOptions BootLoaderOnly() {
    mixer::MixerOptions options;
    options.firmwareWrittenBytes = 1024;
    return options;
}

bool Shows(const PanelState& state, const std::string& text) {
    const PanelPicture picture = BuildPanelPicture(state, PanelWindowState{});
    return std::any_of(picture.drawings.begin(), picture.drawings.end(),
                       [&](const PanelDrawing& d) {
                           const auto* t = std::get_if<PanelDrawText>(&d);
                           return t && t->text == text;
                       });
}

class PanelBootTest : public PanelThreadTest {
protected:
    // Waits until the thread has closed its handle's device for a boot-mode pause; the time.
    DWORD WaitForPause() {
        EXPECT_TRUE(WaitUntil(
            [] { return uPanelDeviceHandleIfOpen() && !PanelHandleHoldsDevice(); }, 5000));
        return GetTickCount();
    }
    // A host on the mixer's other port has just been active.
    std::uint32_t OtherHostActive() {
        mixer_->SetOtherHost(true);
        mixer_->OtherPortControlActivity();
        EXPECT_TRUE(
            WaitUntil([&] { return SharedView(Block())->lastOtherPortControlStatus != 0; }, 1000));
        return SharedView(Block())->lastOtherPortControlStatus;
    }
    int UpdatesStarted() const { return log_->Count("Starting firmware update"); }
};

struct BootCase {
    const char* name;
    bool otherHostActive;
};

void PrintTo(const BootCase& c, std::ostream* os) {
    *os << c.name;
}

class PanelBootModeTest : public PanelBootTest, public ::testing::WithParamInterface<BootCase> {};

TEST_P(PanelBootModeTest, AfterOnePauseTheUpdateStartsByItselfUnlessTheOtherPortIsBusy) {
    if (GetParam().otherHostActive) {
        // A mixer that has the built-in firmware already, asked into its loader.
        mixer::MixerOptions options;
        options.firmwareVersion = {static_cast<std::uint8_t>(kEmbeddedFirmwareVersion.major),
                                   static_cast<std::uint8_t>(kEmbeddedFirmwareVersion.minor), 0};
        PlugMixer(options);
        RunPastStartUp();
        OtherHostActive();
        AskMixerIntoBootMode();
    } else {
        PlugMixer(BootLoaderOnly());
        RunPastStartUp();
    }
    Shared().updateProgress = 100;  // as an earlier update left it
    StartThread();
    const DWORD paused = WaitForPause();

    if (GetParam().otherHostActive) {
        EXPECT_FALSE(WaitUntil([] { return Shared().isUpdating.load(); }, 15000, 10));
        EXPECT_EQ(UpdatesStarted(), 0);
        EXPECT_TRUE(Shared().isConnected.load());
        // The versions alone decide, and the mixer's is the built-in one.
        EXPECT_EQ(Shared().deviceFirmwareVersion.Load().minor, kEmbeddedFirmwareVersion.minor);
        EXPECT_FALSE(Shared().isUpdateAvailable.load());
        return;
    }

    ASSERT_TRUE(
        WaitUntil([] { return Shared().isUpdating.load(); }, kBootModeFirstSeenSleepMs + 1000));
    const DWORD started = GetTickCount();
    EXPECT_GE(started - paused, kBootModeFirstSeenSleepMs);
    // The pass right after it (fetching the block again reopens the handle, one retry pause).
    EXPECT_LT(started - paused, kBootModeFirstSeenSleepMs + 200);
    // The window is told at once, from progress 0, with the strip's updating text.
    ASSERT_TRUE(WaitUntil([&] { return invalidations_.Count() > 0; }, 10));
    std::vector<Invalidation> entries = invalidations_.Copy();
    const auto first = std::find_if(entries.begin(), entries.end(),
                                    [](const Invalidation& e) { return e.state.isUpdating; });
    ASSERT_NE(first, entries.end());
    EXPECT_EQ(first->state.updateProgress, 0);
    EXPECT_TRUE(Shows(first->state, "Updating From 0.00 To 1.03: Do Not Unplug!"));

    ASSERT_TRUE(WaitUntil([] { return !Shared().isUpdating.load(); }, 120000, 10));
    EXPECT_EQ(UpdatesStarted(), 1);
    EXPECT_EQ(Lines("Firmware update: already boot device; so proceeding..."), 1);
    EXPECT_EQ(Lines("Firmware update, successfully marked as finished"), 1);
    const mixer::MixerStatus status = mixer_->Status();
    EXPECT_FALSE(status.bootDevice);
    EXPECT_EQ(status.firmwareVersion.minor, kEmbeddedFirmwareVersion.minor);
    ASSERT_TRUE(WaitUntil(
        [] {
            return Shared().isConnected.load() && !Shared().isUpdateAvailable.load() &&
                   Shared().deviceFirmwareVersion.Load().minor == kEmbeddedFirmwareVersion.minor;
        },
        15000, 10));
}

INSTANTIATE_TEST_SUITE_P(Mixers, PanelBootModeTest,
                         ::testing::Values(BootCase{"NobodyOnTheOtherPort", false},
                                           BootCase{"OtherPortBusy", true}),
                         [](const ::testing::TestParamInfo<BootCase>& info) {
                             return std::string(info.param.name);
                         });

// The update that boot mode starts by itself is tried once per boot-mode episode; after it
// failed, the firmware button offers the retry.
TEST_F(PanelBootTest, AFailedAutomaticUpdateIsOfferedAgainNotRepeated) {
    PlugMixer(BootLoaderOnly());
    // The loader stops acknowledging pages.
    mixer_->SetReplyFault(isopump::kHidiKindFlashWrite, mixer::ReplyFault::kDrop, 0,
                          mixer::kForever);
    RunPastStartUp();
    StartThread();
    ASSERT_TRUE(WaitUntil([] { return Shared().isUpdating.load(); }, 10000));
    ASSERT_TRUE(WaitUntil([] { return !Shared().isUpdating.load(); }, 60000, 10));
    EXPECT_EQ(Lines("Firmware update failed; failed to write to flash"), 1);

    // The mixer restarted into its loader; passes go on without starting another update.
    EXPECT_FALSE(WaitUntil([] { return Shared().isUpdating.load(); }, 20000, 10));
    EXPECT_TRUE(mixer_->Status().bootDevice);
    EXPECT_TRUE(Shared().isConnected.load());
    EXPECT_TRUE(Shared().isUpdateAvailable.load());
    EXPECT_EQ(UpdatesStarted(), 1);

    mixer_->SetReplyFault(isopump::kHidiKindFlashWrite, mixer::ReplyFault::kNone, 0, 0);
    Shared().updateProgress = 0;
    Shared().isUpdating.store(true, std::memory_order_release);  // the firmware button
    ASSERT_TRUE(WaitUntil([] { return uIsPanelUpdateRunning(); }, 2000));
    ASSERT_TRUE(WaitUntil([] { return !Shared().isUpdating.load(); }, 120000, 10));
    EXPECT_EQ(UpdatesStarted(), 2);
    EXPECT_FALSE(mixer_->Status().bootDevice);
    EXPECT_EQ(mixer_->Status().firmwareVersion.minor, kEmbeddedFirmwareVersion.minor);
}

TEST_F(PanelBootTest, StoppingDuringTheBootModePauseEndsTheThreadAfterThePause) {
    PlugMixer(BootLoaderOnly());
    RunPastStartUp();
    StartThread();
    const DWORD paused = WaitForPause();
    EXPECT_EQ(marlasio::CanUnloadNow(), S_FALSE);
    uRequestPanelThreadStop();
    const DWORD asked = GetTickCount();
    EXPECT_TRUE(uWaitForPanelThreadEnd(kPanelThreadStopWaitMs));
    started_ = false;
    const DWORD ended = GetTickCount();
    EXPECT_GE(ended - paused, kBootModeFirstSeenSleepMs);
    EXPECT_LT(ended - asked, kBootModeFirstSeenSleepMs + 1000);
    EXPECT_EQ(marlasio::CBaseObject::ObjectsActive(), 0);
    EXPECT_EQ(UpdatesStarted(), 0);
    EXPECT_FALSE(Shared().isUpdating.load());
    EXPECT_EQ(mixer_->Status().flashWrites, 0u);
}

TEST_F(PanelBootTest, StoppingDuringAnUpdateWaitsForTheUpdatesEnd) {
    PlugMixer();
    StartThread();
    ASSERT_TRUE(WaitUntil([] { return Shared().isUpdateAvailable.load(); }, 5000));
    Shared().updateProgress = 0;
    Shared().isUpdating.store(true, std::memory_order_release);
    ASSERT_TRUE(WaitUntil([] { return Shared().updateProgress.load() > 0; }, 10000));

    uRequestPanelThreadStop();
    const DWORD asked = GetTickCount();
    EXPECT_EQ(marlasio::CanUnloadNow(), S_FALSE);
    EXPECT_TRUE(uWaitForPanelThreadEnd(kPanelThreadStopWaitMs));
    started_ = false;
    EXPECT_GT(GetTickCount() - asked, kPanelThreadStopWaitMs) << "longer than the close waits";
    EXPECT_FALSE(uIsPanelThreadLive());
    EXPECT_EQ(marlasio::CBaseObject::ObjectsActive(), 0);
    EXPECT_EQ(Lines("Firmware update, successfully marked as finished"), 1);
    EXPECT_EQ(Shared().updateProgress.load(), 100);
    EXPECT_EQ(mixer_->Status().firmwareVersion.minor, kEmbeddedFirmwareVersion.minor);
}

struct WriteBackCase {
    const char* name;
    // Another process stamped a firmware time into the new block during the pause.
    bool newerFirmwareTime;
};

void PrintTo(const WriteBackCase& c, std::ostream* os) {
    *os << c.name;
}

class PanelWriteBackTest : public PanelBootTest,
                           public ::testing::WithParamInterface<WriteBackCase> {};

// The mixer comes back as a new device instance during the first boot-mode pause (its cable was
// pulled and put back), with a block that knows no times: the remembered ones are written back,
// but never over a newer one.
TEST_P(PanelWriteBackTest, TheRememberedTimesNeverReplaceANewerOne) {
    PlugMixer();
    RunPastStartUp();
    const std::uint32_t otherPortTime = OtherHostActive();
    const std::uint32_t firmwareTime = GetTickCount() - 1000;
    SharedView(Block())->lastFirmwareUpdate = firmwareTime;
    AskMixerIntoBootMode();
    StartThread();
    WaitForPause();
    const int passesLogged = log_->Count("asioinfo lastotherportcontrolstatus");

    Unplug();
    Replug();
    ASSERT_TRUE(WaitUntil(
        [&] {
            AsioInfoView info = Block();
            return info && SharedView(info)->lastOtherPortControlStatus == 0;
        },
        3000));
    std::uint32_t expectedFirmwareTime = firmwareTime;
    if (GetParam().newerFirmwareTime) {
        expectedFirmwareTime = GetTickCount();
        SharedView(Block())->lastFirmwareUpdate = expectedFirmwareTime;
    }
    // The first pass after the pause logs the block as the write-back left it.
    const std::string line =
        "asioinfo lastotherportcontrolstatus: " + std::to_string(otherPortTime) +
        ", last fwup: " + std::to_string(expectedFirmwareTime);
    ASSERT_TRUE(
        WaitUntil([&] { return log_->Count("asioinfo lastotherportcontrolstatus") > passesLogged; },
                  10000, 10));
    EXPECT_EQ(Lines(line), GetParam().newerFirmwareTime ? 1 : 2) << line;
    EXPECT_EQ(SharedView(Block())->lastOtherPortControlStatus, otherPortTime);
    EXPECT_EQ(SharedView(Block())->lastFirmwareUpdate, expectedFirmwareTime);
}

INSTANTIATE_TEST_SUITE_P(Blocks, PanelWriteBackTest,
                         ::testing::Values(WriteBackCase{"WithoutTimes", false},
                                           WriteBackCase{"WithANewerFirmwareTime", true}),
                         [](const ::testing::TestParamInfo<WriteBackCase>& info) {
                             return std::string(info.param.name);
                         });

// The monitor tells the port-status callback about a reopened handle while the panel thread has
// closed its own for the pause: the callback copies the values and leaves the device work
// (refreshing the status block) to the panel thread's next turn.
TEST_F(PanelBootTest, ThePortStatusCallbackLeavesTheDeviceToThePanelThread) {
    PlugMixer();
    StartThread();
    ASSERT_TRUE(WaitUntil([] { return Shared().portStatus.Load().port == 1; }, 5000));
    ASSERT_TRUE(mixer_->SelectControlPoint(1));
    ASSERT_TRUE(
        WaitUntil([] { return uControlPanelHidiState().currentControlPoint.load() == 1; }, 1000));
    AskMixerIntoBootMode();
    const DWORD paused = WaitForPause();

    const std::size_t invalidated = invalidations_.Count();
    MonitorCloseRequest = true;
    ASSERT_TRUE(WaitUntil([&] { return invalidations_.Count() > invalidated; }, 4000));
    ASSERT_LT(GetTickCount() - paused, kBootModeFirstSeenSleepMs) << "still in the pause";
    EXPECT_FALSE(PanelHandleHoldsDevice());
    EXPECT_TRUE(Shared().statusBlockRefreshWanted.load());
    EXPECT_EQ(Shared().portStatus.Load().port, 0u) << "the loader does not answer the query";

    ASSERT_TRUE(WaitUntil([] { return !Shared().statusBlockRefreshWanted.load(); }, 5000));
    EXPECT_GE(GetTickCount() - paused, kBootModeFirstSeenSleepMs);
    EXPECT_TRUE(PanelHandleHoldsDevice());
}

}  // namespace
}  // namespace paneltest
