// The control panel's window on the simulated machine in virtual time, with the virtual mixer,
// the real kernel driver and the panel thread, driven through the machine's screen. The test
// program carries the dialog template but no images (they are drawn as nothing), so colours
// are checked only where the window draws them itself (the texts).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "driver/asio/asio/com_base.h"
#include "driver/asio/control/settings.h"
#include "driver/asio/panel/panel_drag.h"
#include "driver/asio/panel/panel_layout.h"
#include "driver/asio/panel/panel_picture.h"
#include "driver/asio/panel/panel_show.h"
#include "driver/asio/panel/tests/panel_dialog_fixture.h"
#include "platform/win32/gui/gdiplus.h"
#include "platform/win32/gui/screen.h"

namespace paneltest {
namespace {

TEST_F(PanelDialogTest, WithoutAMixerShowsTheSearchingViewWithOneMovingLamp) {
    Open();
    const gui::screen::WindowInfo info = Info(window_);
    EXPECT_EQ(info.clientSize.cx, kPanelClientWidth);
    EXPECT_EQ(info.clientSize.cy, kPanelClientHeight);
    EXPECT_TRUE(uIsPanelThreadLive());
    // The two texts are the window's own white drawing; the rest (images) is missing here.
    EXPECT_GT(Brightest({150, 113, 350, 133}), 200);
    EXPECT_GT(Brightest({200, 264, 300, 281}), 200);
    EXPECT_LT(Brightest({0, 0, 100, 60}), 10);

    // 14 lamps, one green, and that one moves on at each once-a-second pass.
    PanelState state;
    ReadPanelSharedState(state);
    const std::vector<PanelLamp> lamps = LampRow(state);
    ASSERT_EQ(lamps.size(), 14u);
    int green = 0;
    for (const PanelLamp& l : lamps) green += l.image == PanelImage::LampGreen;
    EXPECT_EQ(green, 1);
    const std::int32_t step = Shared().searchStep.load();
    EXPECT_TRUE(WaitUntil([&] { return Shared().searchStep.load() == (step + 1) % 14; }, 1300));
    EXPECT_TRUE(WaitUntil([&] { return Shared().searchStep.load() == (step + 2) % 14; }, 1300));

    // Clicks do nothing without a mixer.
    Press({20, 25});
    ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
    EXPECT_EQ(Shared().currentPage.load(), 0);
}

TEST_F(PanelDialogTest, ThePageButtonCyclesTheFourPages) {
    Open();
    Connect();
    const char* titles[] = {"Deck Inputs 1-4", "Effects", "MIDI Configuration", "Preferences"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(titles[i]);
        Press({20, 25});
        ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
        EXPECT_EQ(Shared().currentPage.load(), (i + 1) % 4);
        PanelState state;
        ReadPanelSharedState(state);
        const PanelPicture picture = BuildPanelPicture(state, OpenPanelWindow(0));
        bool titled = false;
        for (const PanelDrawing& d : picture.drawings)
            if (const auto* t = std::get_if<PanelDrawText>(&d)) titled |= t->text == titles[i];
        EXPECT_TRUE(titled);
        // The title is drawn (white) around its centre.
        EXPECT_GT(Brightest({300, 16, 364, 32}), 200);
    }
}

TEST_F(PanelDialogTest, ARadioButtonTakesClicksOnlyAfterItsPageWasPainted) {
    Open();
    Connect();
    const POINT radio{36, 275};  // "Deck 3 POST" on page 1: controller 23, value 2
    ASSERT_NE(uControlPanelHidiState().controlValues[23].load(), 2);
    // Page 1 is chosen but not yet painted: nothing invalidates the window until the panel
    // thread's next turn, which cannot come while this thread goes on without waiting (the
    // clock stands still), and the press is queued before any repaint.
    Shared().currentPage.store(kPageDeckInputs);
    ASSERT_TRUE(gui::screen::MouseMove(window_, radio));
    ASSERT_TRUE(gui::screen::Click(window_, radio));
    ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
    ASSERT_TRUE(WaitForPasses());
    EXPECT_EQ(ControlChangesReceived(23, 2), 0);
    EXPECT_NE(uControlPanelHidiState().controlValues[23].load(), 2);

    // Painted now: the click reaches the mixer as its control change.
    Press(radio);
    ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
    EXPECT_TRUE(WaitUntil([&] { return ControlChangesReceived(23, 2) == 1; }, 1000));
    EXPECT_EQ(uControlPanelHidiState().controlValues[23].load(), 2);
}

TEST_F(PanelDialogTest, EscapeEnterAndTheCloseBoxStoreAMovedBufferSizeAndStopTheThread) {
    struct Case {
        const char* name;
        std::function<bool(HWND)> close;
        int pressY;
        DWORD stored;
    } cases[] = {
        // Fader 0: 50 - (y - 97) * 50 / 176, the quotient cut toward zero.
        {"escape", [](HWND w) { return gui::screen::KeyPress(w, VK_ESCAPE); }, 185, 25},
        {"enter", [](HWND w) { return gui::screen::KeyPress(w, VK_RETURN); }, 141, 38},
        {"close box", [](HWND w) { return gui::screen::PressCloseBox(w); }, 262, 4},
    };
    PlugMixer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uSetBufferSizeMillisecs(10);
        Open();
        ASSERT_TRUE(WaitUntil([] { return Shared().isConnected.load(); }, 5000));
        ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
        // A press on the fader's track moves it; the window closes before timer 1 fires.
        ASSERT_TRUE(gui::screen::MouseMove(window_, {581, c.pressY}));
        ASSERT_TRUE(gui::screen::MouseDown(window_, {581, c.pressY}));
        ASSERT_TRUE(gui::screen::MouseUp(window_, {581, c.pressY}));
        ASSERT_TRUE(c.close(window_));
        ASSERT_TRUE(DialogEnded());
        EXPECT_TRUE(shown_);
        EXPECT_EQ(uGetBufferSizeMillisecs(), c.stored);
        EXPECT_FALSE(uIsPanelThreadLive());
        EXPECT_FALSE(uIsPanelShowing());
        EXPECT_EQ(marlasio::CBaseObject::LiveObjectCount().load(), 0);
    }
}

TEST_F(PanelDialogTest, TheBufferSizeFaderIsAppliedDuringAndAfterADrag) {
    uSetBufferSizeMillisecs(10);
    Open();
    Connect();
    ASSERT_TRUE(gui::screen::MouseMove(window_, {581, 185}));
    ASSERT_TRUE(gui::screen::MouseDown(window_, {581, 185}));  // 25 ms
    ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
    // Applied by timer 1 100 ms after the move, while the button is still down.
    EXPECT_TRUE(WaitUntil([] { return uGetBufferSizeMillisecs() == 25; }, 300));
    ASSERT_TRUE(gui::screen::MouseMove(window_, {581, 141}));  // 38 ms
    ASSERT_TRUE(gui::screen::MouseUp(window_, {581, 141}));
    ASSERT_TRUE(gui::screen::MouseMove(window_, {581, 250}));  // released: no longer follows
    EXPECT_TRUE(WaitUntil([] { return uGetBufferSizeMillisecs() == 38; }, 300));
    Sleep(300);
    EXPECT_EQ(uGetBufferSizeMillisecs(), 38u);
}

// GDI+ runs while a panel shows, started by the showing itself, and is shut down after the
// window and its thread have gone.
TEST_F(PanelDialogTest, GdiplusRunsOnlyWhileThePanelShows) {
    const auto gdiplusRuns = [] {
        Gdiplus::Bitmap probe(1, 1, PixelFormat32bppARGB);
        return probe.GetLastStatus() == Gdiplus::Ok;
    };
    EXPECT_FALSE(gdiplusRuns());
    for (int showing = 1; showing <= 2; ++showing) {
        Open();
        EXPECT_TRUE(gdiplusRuns());
        EXPECT_EQ(Lines("Before shut down GDI plus"), showing - 1);
        ASSERT_TRUE(gui::screen::KeyPress(window_, VK_ESCAPE));
        ASSERT_TRUE(DialogEnded());
        EXPECT_FALSE(gdiplusRuns());
        EXPECT_FALSE(uIsPanelThreadLive());
        EXPECT_EQ(Lines("Before shut down GDI plus"), showing);
        EXPECT_EQ(Lines("After shut down GDI plus"), showing);
    }
}

TEST_F(PanelDialogTest, ASecondPanelWhileOneIsOpenReturnsAtOnce) {
    Open();
    EXPECT_FALSE(uShowPanelInProcess(nullptr));
    EXPECT_TRUE(uIsPanelShowing());
}

}  // namespace
}  // namespace paneltest
