// The control panel's window taking input through the machine's screen: clicks that reach the
// mixer, fader drags, the phono drop-downs, the checkboxes, and what the window keeps of the
// host thread and the library while it is open.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "driver/asio/asio/class_factory.h"
#include "driver/asio/control/panel_decoder.h"
#include "driver/asio/control/settings.h"
#include "driver/asio/include/mx4.h"
#include "driver/asio/panel/panel_layout.h"
#include "driver/asio/panel/tests/panel_dialog_fixture.h"

namespace paneltest {
namespace {

using ControlChange = std::pair<std::uint8_t, std::uint8_t>;
using ControlChanges = std::vector<ControlChange>;

class PanelInputTest : public PanelDialogTest {
protected:
    // Opens the panel with the mixer plugged in and its controls read.
    void OpenConnected() {
        Open();
        Connect();
        ASSERT_TRUE(WaitUntil([] { return AllControlsAnswered(); }, 5000));
        ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
    }
    // Clicks the page button until the page shows (and has been painted).
    void ShowPage(std::int32_t page) {
        for (int i = 0; i < kPanelPageCount && Shared().currentPage.load() != page; ++i) {
            Press({20, 25});
            ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
        }
        ASSERT_EQ(Shared().currentPage.load(), page);
    }
    // Waits until the mixer has received `count` control changes after the first `from`
    // messages, then for two more monitor passes (time for anything sent behind them); all of
    // them.
    ControlChanges ReceivedSince(std::size_t from, std::size_t count) {
        EXPECT_TRUE(WaitUntil([&] { return ControlChangesSince(from).size() >= count; }, 2000));
        EXPECT_TRUE(WaitForPasses());
        return ControlChangesSince(from);
    }
    // Repaints the whole window now, as the panel thread does after a pass.
    void Repaint() {
        ASSERT_TRUE(InvalidateRect(window_, nullptr, FALSE));
        ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
    }
};

struct ClickCase {
    const char* name;
    std::int32_t page;
    POINT at;
    ControlChange sent;
};

void PrintTo(const ClickCase& c, std::ostream* os) {
    *os << c.name;
}

class PanelClickThroughTest : public PanelInputTest,
                              public ::testing::WithParamInterface<ClickCase> {};

// One click, one widget, one control change at the mixer, with the radio buttons' hit
// rectangles as the window's own measuring of their labels left them.
TEST_P(PanelClickThroughTest, AClickReachesTheMixerAsOneControlChange) {
    const ClickCase& c = GetParam();
    OpenConnected();
    ShowPage(c.page);
    const std::size_t before = HidiOut().size();
    Press(c.at);
    ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
    EXPECT_EQ(ReceivedSince(before, 1), ControlChanges{c.sent});
    EXPECT_EQ(mixer_->ControlValue(c.sent.first), c.sent.second);
}

INSTANTIATE_TEST_SUITE_P(
    Widgets, PanelClickThroughTest,
    ::testing::Values(
        ClickCase{"Mono", kPagePreferences, {221, 114}, {49, 127}},
        // The rows' rectangles overlap: the nearer row takes it.
        ClickCase{"MicOneBelowMainMix", kPagePreferences, {50, 102}, {33, 2}},
        ClickCase{"HoldEcho", kPageEffects, {362, 124}, {40, 64}},
        // Both widened fader rectangles hold x 170: only deck 3's resonance moves, to its end.
        ClickCase{"BetweenTwoResonanceFaders", kPageDeckInputs, {170, 186}, {22, 127}},
        // "Low-Cut Echo" reaches over the echo fader's rectangle; the track is nearer.
        ClickCase{"EchoFaderUnderARadioButton", kPageEffects, {380, 162}, {42, 7}},
        // The mixer leaves the factory with the lighting on: the box shows it, a click asks
        // for off.
        ClickCase{"UserButtonLightingOff", kPageMidi, {200, 128}, {46, 0}}),
    [](const ::testing::TestParamInfo<ClickCase>& info) { return std::string(info.param.name); });

TEST_F(PanelInputTest, AHorizontalFaderFollowsTheMouseUpToFiftyPixelsBeyondItsTrack) {
    OpenConnected();
    ShowPage(kPageEffects);
    // Fader 1 (controller 42): x 374 to 476 for 0 to 127; it follows while 324 < x < 526.
    struct Step {
        POINT at;
        std::int32_t value;  // the mixer's control value afterwards
    };
    const Step drag[] = {
        {{424, 190}, 62},  // the press: 62.25, cut
        {{600, 190}, 62},  // far beyond the end: stays
        {{450, 190}, 94},  // 94.6, cut
        {{526, 190}, 94},  // 50 pixels beyond: no longer follows
        {{525, 190}, 127},
        {{324, 190}, 127},
        {{325, 190}, 0},  // -48.6, limited
        {{424, 320}, 62},  // only the fader's axis counts
    };
    const std::size_t before = HidiOut().size();
    ASSERT_TRUE(gui::screen::MouseMove(window_, drag[0].at));
    ASSERT_TRUE(gui::screen::MouseDown(window_, drag[0].at));
    for (const Step& step : drag) {
        SCOPED_TRACE(::testing::Message() << "at " << step.at.x << "," << step.at.y);
        ASSERT_TRUE(gui::screen::MouseMove(window_, step.at));
        ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
        EXPECT_TRUE(WaitUntil([&] { return mixer_->ControlValue(42) == step.value; }, 1000));
    }
    ASSERT_TRUE(gui::screen::MouseUp(window_, {424, 320}));
    ASSERT_TRUE(gui::screen::MouseMove(window_, {476, 190}));  // let go: the fader stays
    ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
    // Each change went out once, nothing else moved, and the value stayed within 0 to 127.
    EXPECT_EQ(ReceivedSince(before, 5),
              (ControlChanges{{42, 62}, {42, 94}, {42, 127}, {42, 0}, {42, 62}}));
    EXPECT_EQ(mixer_->ControlValue(42), 62);
}

TEST_F(PanelInputTest, TheBufferSizeFaderSpansFiftyToOneMillisecond) {
    struct Case {
        const char* name;
        DWORD stored;
        std::int32_t pressY;  // 0: no press
        DWORD afterwards;     // the setting once applied and after closing
    };
    const Case cases[] = {
        {"the top", 10, 97, 50},
        // 0 at the bottom: 1 ms goes to the kernel, and 0 is stored (read back as 1).
        {"the bottom", 10, 273, 1},
        // A stored 1 opens as 0; closing without a move leaves the 1 there.
        {"a stored 1 left alone", 1, 0, 1},
    };
    PlugMixer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uSetBufferSizeMillisecs(c.stored);
        Open();
        ASSERT_TRUE(WaitUntil([] { return Shared().isConnected.load(); }, 5000));
        ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
        if (c.pressY != 0) {
            ASSERT_TRUE(gui::screen::MouseMove(window_, {581, c.pressY}));
            ASSERT_TRUE(gui::screen::Click(window_, {581, c.pressY}));
            EXPECT_TRUE(WaitUntil([&] { return uGetBufferSizeMillisecs() == c.afterwards; }, 300));
        }
        ASSERT_TRUE(gui::screen::KeyPress(window_, VK_ESCAPE));
        ASSERT_TRUE(DialogEnded());
        EXPECT_EQ(uGetBufferSizeMillisecs(), c.afterwards);
    }
}

TEST_F(PanelInputTest, AStoredOneReopensShowingOneMillisecond) {
    uSetBufferSizeMillisecs(1);
    OpenConnected();
    const RECT label = {540, 286, 620, 311};
    const std::vector<gui::screen::Rgba> opened = Pixels(Picture(), label);
    // The knob pressed to where it stands for 1 (49.15 cut, from 0: 0 again) and for 2.
    struct Step {
        std::int32_t y;
        bool sameLabel;
    };
    for (const Step step : {Step{270, true}, Step{266, false}}) {
        SCOPED_TRACE(step.y);
        ASSERT_TRUE(gui::screen::MouseMove(window_, {581, step.y}));
        ASSERT_TRUE(gui::screen::Click(window_, {581, step.y}));
        ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
        EXPECT_EQ(Pixels(Picture(), label) == opened, step.sameLabel);
    }
}

TEST_F(PanelInputTest, TheBufferSizeGoesOutOnce100MsAfterTheLastMoveOfADrag) {
    uSetBufferSizeMillisecs(10);
    OpenConnected();
    // 25, 35, 38 and 44 ms, a move every 60 ms: none of them is applied while the drag goes on.
    const std::int32_t ys[] = {185, 150, 141, 120};
    ASSERT_TRUE(gui::screen::MouseMove(window_, {581, ys[0]}));
    ASSERT_TRUE(gui::screen::MouseDown(window_, {581, ys[0]}));
    for (std::int32_t y : ys) {
        SCOPED_TRACE(y);
        ASSERT_TRUE(gui::screen::MouseMove(window_, {581, y}));
        ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
        Sleep(60);
        EXPECT_EQ(uGetBufferSizeMillisecs(), 10u);
    }
    ASSERT_TRUE(gui::screen::MouseUp(window_, {581, ys[3]}));
    // The last move was 60 ms ago.
    Sleep(30);
    EXPECT_EQ(uGetBufferSizeMillisecs(), 10u);
    EXPECT_TRUE(WaitUntil([] { return uGetBufferSizeMillisecs() == 44; }, 20));
}

TEST_F(PanelInputTest, ClosingLeavesABufferSizeItDidNotMoveAsAnotherProgramStoredIt) {
    struct Case {
        const char* name;
        bool mixer;
    };
    for (const Case& c :
         {Case{"without a mixer a drag moves nothing", false}, Case{"with a mixer", true}}) {
        SCOPED_TRACE(c.name);
        uSetBufferSizeMillisecs(10);
        Open();
        if (c.mixer) {
            PlugMixer();
            ASSERT_TRUE(WaitUntil([] { return Shared().isConnected.load(); }, 5000));
        } else {
            // A press and a drag on the buffer-size fader.
            ASSERT_TRUE(gui::screen::MouseMove(window_, {581, 185}));
            ASSERT_TRUE(gui::screen::MouseDown(window_, {581, 185}));
            ASSERT_TRUE(gui::screen::MouseMove(window_, {581, 120}));
            ASSERT_TRUE(gui::screen::MouseUp(window_, {581, 120}));
            ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
            Sleep(200);
            EXPECT_EQ(uGetBufferSizeMillisecs(), 10u);
        }
        uSetBufferSizeMillisecs(20);  // another program, meanwhile
        ASSERT_TRUE(gui::screen::KeyPress(window_, VK_ESCAPE));
        ASSERT_TRUE(DialogEnded());
        EXPECT_EQ(uGetBufferSizeMillisecs(), 20u);
    }
}

TEST_F(PanelInputTest, ALineInputShowsNoSensitivityBoxAndTakesNoClicksThere) {
    OpenConnected();
    ShowPage(kPageDeckInputs);
    // Deck column 0 (controller 112): "Phono Sens." and the box's value are drawn in white.
    const RECT sensitivity = {21, 113, 160, 130};
    EXPECT_GT(Brightest(sensitivity), 200);
    ASSERT_TRUE(mixer_->SetDeckInput(0, true));
    ASSERT_TRUE(WaitUntil([] { return uControlPanelHidiState().controlValues[112].load() == 1; },
                          1000));
    // The panel thread repaints within 600 ms of the report.
    EXPECT_TRUE(WaitUntil([&] { return Brightest(sensitivity) < 10; }, 600, 20));
    EXPECT_TRUE(Draws(ShownPicture(), "Line Input"));
    EXPECT_FALSE(Draws(ShownPicture(), "Phono Input") && Draws(ShownPicture(), "2.5 mV"));

    const std::size_t before = HidiOut().size();
    Press({100, 120});
    ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
    EXPECT_EQ(OpenList(), nullptr);
    EXPECT_TRUE(WaitForPasses());
    EXPECT_TRUE(ControlChangesSince(before).empty());
}

TEST_F(PanelInputTest, TheFourthSensitivityEntrySends3AndNoSelectionSendsNothing) {
    OpenConnected();
    ShowPage(kPageDeckInputs);
    // Deck column 2 (controller 27) is on phono: a press on its box opens the list.
    const auto openList = [this] {
        Press({440, 120});
        EXPECT_TRUE(gui::screen::WaitUntilIdle(window_));
        return OpenList();
    };
    // The panel has taken the mixer's new value for the box, and shows it.
    const auto panelShows = [this](std::uint8_t value) {
        EXPECT_TRUE(WaitUntil(
            [value] { return uControlPanelHidiState().controlValues[27].load() == value; }, 1000));
        Repaint();
    };
    std::size_t before = HidiOut().size();
    HWND list = openList();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(gui::screen::ChooseListItem(list, 3));
    ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
    EXPECT_EQ(OpenList(), nullptr);
    EXPECT_EQ(ReceivedSince(before, 1), (ControlChanges{{27, 3}}));
    EXPECT_EQ(mixer_->ControlValue(27), 3);

    // A value past the list's end leaves the list without a selection; the list closed with
    // Escape then chooses nothing, and nothing goes out (not 255, a status byte).
    const std::uint8_t report[] = {0xB0, 27, 127};
    ASSERT_TRUE(mixer_->SendHidiInput(report));
    panelShows(127);
    before = HidiOut().size();
    list = openList();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(gui::screen::KeyPress(window_, VK_ESCAPE));  // to the open list
    ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
    EXPECT_EQ(OpenList(), nullptr);
    EXPECT_TRUE(WaitForPasses());
    EXPECT_TRUE(ControlChangesSince(before).empty());
    EXPECT_TRUE(Info(window_).visible) << "the Escape was the list's";

    // The arrow keys move the box's selection while the list is open; cancelled then, the list
    // sends nothing and the deck keeps its sensitivity.
    ASSERT_TRUE(mixer_->MoveControl(27, 3));
    panelShows(3);
    before = HidiOut().size();
    list = openList();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(gui::screen::KeyPress(list, VK_DOWN));
    ASSERT_TRUE(gui::screen::KeyPress(list, VK_DOWN));
    ASSERT_TRUE(gui::screen::KeyPress(list, VK_ESCAPE));
    ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
    EXPECT_EQ(OpenList(), nullptr);
    EXPECT_TRUE(WaitForPasses());
    EXPECT_TRUE(ControlChangesSince(before).empty());
    EXPECT_EQ(uControlPanelHidiState().controlValues[27].load(), 3);
    EXPECT_EQ(mixer_->ControlValue(27), 3);
}

TEST_F(PanelInputTest, UserButtonLightingSends127AndWaitsForTheMixersReport) {
    OpenConnected();
    ASSERT_TRUE(mixer_->MoveControl(46, 0));
    ASSERT_TRUE(WaitUntil([] { return uControlPanelHidiState().controlValues[46].load() == 0; },
                          1000));
    ShowPage(kPageMidi);
    const std::size_t before = HidiOut().size();
    Press({200, 128});
    ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
    EXPECT_EQ(ReceivedSince(before, 1), (ControlChanges{{46, 127}}));
    EXPECT_EQ(mixer_->ControlValue(46), 127);
    // The box stays empty until the mixer reports 64 or more.
    const PanelCheckbox& box = CheckboxTable[2];
    for (std::uint8_t reported : {0, 63, 64}) {
        SCOPED_TRACE(int{reported});
        if (reported != 0) {
            ASSERT_TRUE(mixer_->MoveControl(46, reported));
            ASSERT_TRUE(WaitUntil(
                [&] { return uControlPanelHidiState().controlValues[46].load() == reported; },
                1000));
        }
        EXPECT_EQ(DrawsImageAt(ShownPicture(), PanelImage::CheckboxOn, kCheckboxX, box.y),
                  reported >= 64);
    }
}

TEST_F(PanelInputTest, TheBeatClockBoxesAreWhatTheMidiDriverReadsForEachRecord) {
    OpenConnected();
    ShowPage(kPageMidi);
    // The MIDI driver asks MX4_get_midi_beat_clock afresh for every HIDI record it passes on.
    MX4_handle_t handle = controltest::MixerMachineTest::Open();
    const auto switches = [&] {
        MX4_midi_beat_clock_t clock{};
        EXPECT_EQ(MX4_get_midi_beat_clock(handle, &clock), MX4_SUCCESS);
        return std::pair{clock.send, clock.receive};
    };
    EXPECT_EQ(switches(), (std::pair{0, 1}));
    struct Step {
        POINT at;
        std::pair<std::int32_t, std::int32_t> sendReceive;
    };
    for (const Step& step : {Step{{190, 103}, {1, 1}}, Step{{190, 103}, {0, 1}},
                             Step{{300, 78}, {0, 0}}, Step{{190, 103}, {1, 0}}}) {
        Press(step.at);
        ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
        EXPECT_EQ(switches(), step.sendReceive) << step.at.x << "," << step.at.y;
    }
}

TEST_F(PanelInputTest, PaintingGivesTheHostThreadItsPriorityBack) {
    PlugMixer();
    for (int priority : {THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_LOWEST}) {
        SCOPED_TRACE(priority);
        Open(priority);
        ASSERT_TRUE(WaitUntil([] { return Shared().isConnected.load(); }, 5000));
        // Painted by the connection, by clicks and by a repaint of its own.
        ShowPage(kPageEffects);
        Repaint();
        EXPECT_EQ(GetThreadPriority(dialogThread_), priority);
        ASSERT_TRUE(gui::screen::KeyPress(window_, VK_ESCAPE));
        ASSERT_TRUE(DialogEnded());
    }
}

TEST_F(PanelInputTest, AnOpenPanelAndItsThreadAreLiveObjects) {
    Open();
    EXPECT_EQ(marlasio::CBaseObject::LiveObjectCount().load(), 2);
    EXPECT_EQ(marlasio::CanUnloadNow(), S_FALSE);
    // The thread has ended, the window is still open: the library must stay.
    uRequestPanelThreadStop();
    ASSERT_TRUE(WaitUntil([] { return !uIsPanelThreadLive(); }, 2000));
    EXPECT_EQ(marlasio::CBaseObject::LiveObjectCount().load(), 1);
    EXPECT_EQ(marlasio::CanUnloadNow(), S_FALSE);
    ASSERT_TRUE(gui::screen::KeyPress(window_, VK_ESCAPE));
    ASSERT_TRUE(DialogEnded());
    EXPECT_EQ(marlasio::CBaseObject::LiveObjectCount().load(), 0);
    EXPECT_EQ(marlasio::CanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace paneltest
