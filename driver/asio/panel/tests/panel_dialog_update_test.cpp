// The control panel's window while the mixer waits in its boot loader and while its firmware is
// updated: clicks during an update, and closing in the boot-mode pause and in an update.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "driver/asio/asio/class_factory.h"
#include "driver/asio/control/device_control.h"
#include "driver/asio/panel/panel_pass.h"
#include "driver/asio/panel/tests/panel_dialog_fixture.h"

namespace paneltest {
namespace {

// A firmware that an update left half written: the loader waits in boot mode.
mixer::MixerOptions BootLoaderOnly() {
    mixer::MixerOptions options;
    options.firmwareWrittenBytes = 1024;
    return options;
}

class PanelUpdateWindowTest : public PanelDialogTest {
protected:
    // The dialog's thread ended within the time (an update takes a minute or more).
    bool DialogEndedWithin(DWORD timeoutMs) {
        if (WaitForSingleObject(dialogThread_, timeoutMs) != WAIT_OBJECT_0) return false;
        CloseHandle(dialogThread_);
        dialogThread_ = nullptr;
        window_ = nullptr;
        return true;
    }
    int UpdatesStarted() const { return log_->Count("Starting firmware update"); }
};

TEST_F(PanelUpdateWindowTest, ClosingInTheBootModePauseEndsWithThePauseAndStartsNoUpdate) {
    PlugMixer(BootLoaderOnly());
    RunPastStartUp();
    Open();
    ASSERT_TRUE(
        WaitUntil([] { return uPanelDeviceHandleIfOpen() && !PanelHandleHoldsDevice(); }, 5000));
    const DWORD paused = GetTickCount();
    ASSERT_TRUE(gui::screen::KeyPress(window_, VK_ESCAPE));
    ASSERT_TRUE(DialogEndedWithin(kBootModeFirstSeenSleepMs + 2000));
    EXPECT_GE(GetTickCount() - paused, kBootModeFirstSeenSleepMs - 1);
    EXPECT_TRUE(shown_);
    EXPECT_FALSE(uIsPanelThreadLive());
    EXPECT_EQ(marlasio::CanUnloadNow(), S_OK);
    EXPECT_EQ(UpdatesStarted(), 0);
    EXPECT_FALSE(Shared().isUpdating.load());
    EXPECT_EQ(mixer_->Status().flashWrites, 0u);
}

struct UpdateCase {
    const char* name;
    // The mixer waits in its loader and the update starts by itself after the pause, while the
    // user looks at another page; or it has older firmware and the firmware button starts it.
    bool bootLoader;
};

void PrintTo(const UpdateCase& c, std::ostream* os) {
    *os << c.name;
}

class PanelUpdateCloseTest : public PanelUpdateWindowTest,
                             public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(PanelUpdateCloseTest, AClickShowsPageZeroAndClosingWaitsForTheUpdatesEnd) {
    const bool boot = GetParam().bootLoader;
    PlugMixer(boot ? BootLoaderOnly() : mixer::MixerOptions{});
    if (boot) RunPastStartUp();
    Open();
    ASSERT_TRUE(WaitUntil([] { return Shared().isConnected.load(); }, 5000));
    if (boot) {
        // On the Deck Inputs page when the update begins.
        Press({20, 25});
        ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
        ASSERT_EQ(Shared().currentPage.load(), kPageDeckInputs);
        ASSERT_TRUE(WaitUntil([] { return Shared().isUpdating.load(); },
                              kBootModeFirstSeenSleepMs + 2000));
    } else {
        ASSERT_TRUE(WaitUntil([] { return Shared().isUpdateAvailable.load(); }, 5000));
        ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
        Press({30, 290});  // the firmware button
        ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
        ASSERT_TRUE(Shared().isUpdating.load());
    }
    ASSERT_TRUE(WaitUntil([] { return Shared().updateProgress.load() > 0; }, 20000));

    // Where page 0 has "Mono": the click only brings page 0 forward when another page shows.
    const std::size_t before = HidiOut().size();
    Press({221, 114});
    ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
    EXPECT_EQ(Shared().currentPage.load(), kPagePreferences);

    ASSERT_LT(Shared().updateProgress.load(), 100);
    ASSERT_TRUE(gui::screen::KeyPress(window_, VK_ESCAPE));
    ASSERT_TRUE(DialogEndedWithin(300000));
    // The window closed only once the update had ended (it marks the update as finished as
    // its last step).
    EXPECT_EQ(Lines("Firmware update, successfully marked as finished"), 1);
    EXPECT_EQ(Shared().updateProgress.load(), 100);
    // Nothing on page 0 was pressed by the click that brought it forward.
    if (boot) {
        EXPECT_EQ(ControlChangesSince(before).size(), 0u);
    }
    EXPECT_FALSE(uIsPanelThreadLive());
    EXPECT_EQ(marlasio::CanUnloadNow(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return !mixer_->Status().restarting; }, 10000));
    EXPECT_FALSE(mixer_->Status().bootDevice);
    EXPECT_EQ(mixer_->Status().firmwareVersion.minor, kEmbeddedFirmwareVersion.minor);
}

INSTANTIATE_TEST_SUITE_P(Starts, PanelUpdateCloseTest,
                         ::testing::Values(UpdateCase{"ByItselfInBootMode", true},
                                           UpdateCase{"FromTheFirmwareButton", false}),
                         [](const ::testing::TestParamInfo<UpdateCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace paneltest
