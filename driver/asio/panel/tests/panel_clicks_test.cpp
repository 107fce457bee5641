// Click dispatch: which widget a click presses and what it asks the window to do.
#include "driver/asio/panel/panel_clicks.h"

#include <gtest/gtest.h>

#include "driver/asio/panel/tests/panel_test_printing.h"
#include "driver/asio/panel/tests/panel_test_state.h"

namespace {

// A window whose pages have all been painted once (radio buttons have their hit rectangles).
class PanelClickTest : public ::testing::Test {
protected:
    PanelActions Click(std::int32_t x, std::int32_t y) { return PanelClick(window, state, {x, y}); }
    void Show(std::int32_t page) {
        state.currentPage = page;
        Paint(window, state);
    }

    PanelState state = ConnectedOn(kPagePreferences);
    PanelWindowState window;
};

PanelActions RadioPress(const PanelRadioButton& b) {
    return {PanelSendControlChange{b.controller, b.value},
            PanelSetControlValue{static_cast<std::uint8_t>(b.controller), b.value},
            PanelLog{2, "Clicked on radio button " + std::to_string(b.controller)},
            PanelInvalidateWindow{}};
}

TEST_F(PanelClickTest, NothingHappensWithoutAMixer) {
    Show(kPagePreferences);
    state.isConnected = false;
    EXPECT_TRUE(Click(50, 89).empty());
    EXPECT_TRUE(Click(20, 25).empty());
}

TEST_F(PanelClickTest, ThePageButtonCyclesThroughThePages) {
    for (std::int32_t page = 0; page < kPanelPageCount; ++page) {
        state.currentPage = page;
        EXPECT_EQ(Click(100, 30),
                  (PanelActions{PanelSetPage{(page + 1) % 4}, PanelInvalidateWindow{}}));
    }
    state.currentPage = 0;
    EXPECT_EQ(Click(165, 30), PanelActions{PanelInvalidateWindow{}});  // just outside it
}

TEST_F(PanelClickTest, ARadioButtonTakesClicksOnlyOnceItsPageHasBeenPainted) {
    EXPECT_EQ(Click(50, 89), PanelActions{PanelInvalidateWindow{}});
    Show(kPagePreferences);
    EXPECT_EQ(Click(50, 89), RadioPress(RadioButtonTable[0]));
    // On its label, and just inside the end of the measured label.
    EXPECT_EQ(Click(61 + 7 * 4, 89), RadioPress(RadioButtonTable[0]));
    EXPECT_EQ(Click(221 + 11 + 7 * 4 - 1, 114), RadioPress(RadioButtonTable[4]));  // "Mono"
    EXPECT_EQ(Click(221 + 11 + 7 * 4, 114), PanelActions{PanelInvalidateWindow{}});
}

TEST_F(PanelClickTest, OverlappingRadioRowsSendOneControlChange) {
    struct Case {
        std::int32_t page;
        PanelPoint p;
        std::size_t button;
    };
    // The rows' hit rectangles overlap by 6 pixels; the nearer row takes the click, the upper
    // one on a tie.
    const Case cases[] = {
        {0, {50, 100}, 0},  {0, {50, 101}, 0},   {0, {50, 102}, 1},   {0, {50, 103}, 1},
        {1, {36, 262}, 5},  {1, {36, 263}, 5},   {1, {36, 264}, 6},   {2, {35, 112}, 13},
        {2, {35, 113}, 14}, {2, {362, 137}, 21}, {2, {362, 135}, 20},
    };
    for (const Case& c : cases) {
        Show(c.page);
        EXPECT_EQ(Click(c.p.x, c.p.y), RadioPress(RadioButtonTable[c.button]))
            << "page " << c.page << " at " << c.p.x << "," << c.p.y;
    }
}

TEST_F(PanelClickTest, OverlappingFadersMoveOnlyTheNearerOne) {
    Show(kPageDeckInputs);
    // Between deck columns 0 and 1 (tracks end at 150 and start at 190) both widened
    // rectangles hold x 158 to 181.
    struct Case {
        std::int32_t x;
        std::size_t fader;
        std::int32_t value;
    };
    for (Case c : {Case{165, 3, 127}, Case{170, 3, 127}, Case{171, 4, 0}, Case{181, 4, 0}}) {
        // Start each fader away from where the click puts it.
        state.separateValues = {60, 60, 60, 60, 60, 60};
        const PanelActions actions = Click(c.x, 186);
        const PanelFader& f = FaderTable[c.fader];
        EXPECT_EQ(actions, (PanelActions{PanelSetLevelValue{LevelIndex(f), c.value},
                                         PanelInvalidateRect{FaderInvalidRect(f, 60, c.value)},
                                         PanelApplyFadersNow{}, PanelInvalidateWindow{}}))
            << "x " << c.x;
        for (std::size_t k = 0; k < window.pressed.size(); ++k)
            EXPECT_EQ(window.pressed[k], k == c.fader) << "x " << c.x << " fader " << k;
    }
}

TEST_F(PanelClickTest, ARadioButtonOverAnEchoFaderGivesWayWhereTheTrackIsNearer) {
    Show(kPageEffects);
    // "Low-Cut Echo" (362, 148) reaches down to y 162, fader 1's rectangle starts at y 161.
    const PanelActions onTrack = Click(380, 162);
    ASSERT_FALSE(onTrack.empty());
    EXPECT_TRUE(std::holds_alternative<PanelSetLevelValue>(onTrack[0]))
        << ::testing::PrintToString(onTrack);
    EXPECT_EQ(Click(360, 162), RadioPress(RadioButtonTable[21]));
}

TEST_F(PanelClickTest, DropdownsOpenOnlyForPhonoInputs) {
    Show(kPageDeckInputs);
    state.controlValues[113] = kDeckInputLine;
    EXPECT_EQ(Click(100, 120), (PanelActions{PanelOpenDropdown{0}, PanelInvalidateWindow{}}));
    EXPECT_EQ(Click(253 + 40, 120), PanelActions{PanelInvalidateWindow{}});
    EXPECT_EQ(Click(580 + 71, 130), (PanelActions{PanelOpenDropdown{3}, PanelInvalidateWindow{}}));
    EXPECT_EQ(Click(580 + 72, 130), PanelActions{PanelInvalidateWindow{}});
}

TEST_F(PanelClickTest, CheckboxesToggleTheSettingsAndAskTheMixerForLighting) {
    Show(kPageMidi);
    state.beatClockPassThroughReceive = true;
    state.beatClockPassThroughSend = false;
    EXPECT_EQ(Click(180, 78),
              (PanelActions{PanelStoreBeatClockReceive{false}, PanelInvalidateWindow{}}));
    EXPECT_EQ(Click(320, 108),
              (PanelActions{PanelStoreBeatClockSend{true}, PanelInvalidateWindow{}}));
    // Lighting: the box waits for the mixer's report, so no control value is set here.
    state.controlValues[46] = 0;
    EXPECT_EQ(Click(200, 128),
              (PanelActions{PanelSendControlChange{46, 127}, PanelInvalidateWindow{}}));
    state.controlValues[46] = 64;
    EXPECT_EQ(Click(200, 128),
              (PanelActions{PanelSendControlChange{46, 0}, PanelInvalidateWindow{}}));
    EXPECT_EQ(Click(200, 134), PanelActions{PanelInvalidateWindow{}});
}

TEST_F(PanelClickTest, TheFirmwareButtonStartsAnUpdateOnlyWhenOneIsAvailable) {
    Show(kPagePreferences);
    EXPECT_EQ(Click(30, 290), PanelActions{PanelInvalidateWindow{}});
    state.isUpdateAvailable = true;
    EXPECT_EQ(Click(30, 290),
              (PanelActions{PanelStartFirmwareUpdate{}, PanelLog{2, "Starting firmware update"},
                            PanelInvalidateWindow{}}));
    EXPECT_EQ(Click(129, 308).size(), 3u);
    EXPECT_EQ(Click(130, 308), PanelActions{PanelInvalidateWindow{}});
}

TEST_F(PanelClickTest, DuringAnUpdateAClickElsewhereOnlyBringsPageZeroForward) {
    for (std::int32_t page : {kPageDeckInputs, kPageEffects, kPageMidi}) {
        Show(page);
        state.isUpdating = true;
        // Where page 0's "Main Mix" is, on a dropdown, on a checkbox: nothing is pressed.
        for (PanelPoint p : {PanelPoint{50, 89}, PanelPoint{100, 120}, PanelPoint{200, 128}})
            EXPECT_EQ(Click(p.x, p.y), (PanelActions{PanelSetPage{0}, PanelInvalidateWindow{}}))
                << "page " << page;
        state.isUpdating = false;
    }
}

TEST_F(PanelClickTest, DuringAnUpdatePageZeroTakesOnlyRadioButtonClicks) {
    Show(kPagePreferences);
    state.isUpdating = true;
    state.isUpdateAvailable = true;
    EXPECT_EQ(Click(221, 114), RadioPress(RadioButtonTable[4]));
    EXPECT_EQ(Click(100, 30), PanelActions{PanelInvalidateWindow{}});   // page button
    EXPECT_EQ(Click(581, 150), PanelActions{PanelInvalidateWindow{}});  // buffer-size fader
    EXPECT_FALSE(window.pressed[0]);
    EXPECT_EQ(Click(30, 290), PanelActions{PanelInvalidateWindow{}});  // firmware button
}

TEST(PanelDropdownTest, TheChosenEntryIsTheValueAndNoSelectionSendsNothing) {
    // The fourth entry (4.0 mV) of deck column 2.
    EXPECT_EQ(PanelDropdownClosed(302, 3),
              (PanelActions{PanelSetControlValue{27, 3}, PanelSendControlChange{27, 3},
                            PanelInvalidateWindow{}}));
    EXPECT_EQ(PanelDropdownClosed(300, 15).size(), 3u);
    EXPECT_TRUE(PanelDropdownClosed(300, -1).empty());  // the list had no selection
    EXPECT_TRUE(PanelDropdownClosed(300, 16).empty());
    EXPECT_TRUE(PanelDropdownClosed(400, 3).empty());  // not a dropdown host
}

}  // namespace
