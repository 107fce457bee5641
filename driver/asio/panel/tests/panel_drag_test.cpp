// Fader arithmetic, dragging, applying the values and what opening and closing do with the
// buffer size.
#include "driver/asio/panel/panel_drag.h"

#include <gtest/gtest.h>

#include "driver/asio/panel/panel_clicks.h"
#include "driver/asio/panel/panel_layout.h"
#include "driver/asio/panel/panel_texts.h"
#include "driver/asio/panel/tests/panel_test_printing.h"
#include "driver/asio/panel/tests/panel_test_state.h"

namespace {

TEST(FaderDragValueTest, FollowsWithinTheBandCutsTowardZeroAndStaysInRange) {
    struct Case {
        std::int32_t fader;
        PanelPoint p;
        std::int32_t old;
        std::optional<std::int32_t> value;
    };
    const Case cases[] = {
        // Fader 1: x 374 to 476, 0 to 127; the band is 324 < px < 526, whatever py is.
        {1, {324, 190}, 9, std::nullopt},
        {1, {325, 190}, 9, 0},
        {1, {373, 190}, 9, 0},    // -1.24 cut to -1, then limited
        {1, {375, 190}, 9, 1},    // 1.245 cut to 1
        {1, {424, 900}, 9, 62},   // 62.25
        {1, {475, -50}, 9, 125},  // 125.75: cut, not rounded
        {1, {476, 190}, 9, 127},
        {1, {525, 190}, 9, 127},
        {1, {526, 190}, 9, std::nullopt},
        // Fader 0: y 97 (50) down to 273 (0); the band is 47 < py < 323.
        {0, {580, 47}, 9, std::nullopt},
        {0, {580, 48}, 9, 50},
        {0, {580, 100}, 9, 50},  // 0.85 cut to 0
        {0, {580, 101}, 9, 49},
        {0, {0, 185}, 9, 25},
        {0, {580, 270}, 9, 1},  // 49.15 cut to 49
        {0, {580, 270}, 1, 0},  // below 2 from below 2 gives 0
        {0, {580, 266}, 1, 2},  // 48.01 cut to 48: 2 is not below 2
        {0, {580, 300}, 9, 0},
        {0, {580, 322}, 9, 0},
        {0, {580, 323}, 9, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FaderDragValue(FaderTable[c.fader], c.p, c.old), c.value)
            << "fader " << c.fader << " at " << c.p.x << "," << c.p.y << " from " << c.old;
    }
}

TEST(BufferSizeFaderTest, AStoredOneOpensAsZeroAndShowsOneMillisecond) {
    EXPECT_EQ(OpenPanelWindow(1).bufferSize, 0);
    EXPECT_EQ(BufferSizeText(OpenPanelWindow(1).bufferSize), "1 ms");
    EXPECT_EQ(OpenPanelWindow(2).bufferSize, 2);
    EXPECT_EQ(OpenPanelWindow(8).bufferSize, 8);
    EXPECT_EQ(OpenPanelWindow(50).bufferSize, 50);
    EXPECT_FALSE(OpenPanelWindow(8).bufferSizeMoved);
}

class PanelDragTest : public ::testing::Test {
protected:
    PanelActions Press(std::int32_t x, std::int32_t y) {
        Paint(window, state);
        return PanelClick(window, state, {x, y});
    }
    PanelActions Move(std::int32_t x, std::int32_t y, bool down = true) {
        return PanelMouseMove(window, state, {x, y}, down);
    }

    PanelState state = ConnectedOn(kPagePreferences);
    PanelWindowState window = OpenPanelWindow(8);
};

TEST_F(PanelDragTest, TheBufferSizeIsAppliedByTheTimerAfterTheLastMove) {
    const PanelFader& f = FaderTable[kBufferSizeFader];
    // The knob jumps to the click at the top, then follows the drag down.
    EXPECT_EQ(Press(581, 97), (PanelActions{PanelInvalidateRect{FaderInvalidRect(f, 8, 50)},
                                            PanelStartFaderTimer{100}, PanelInvalidateWindow{}}));
    EXPECT_EQ(window.bufferSize, 50);
    EXPECT_EQ(BufferSizeText(window.bufferSize), "50 ms");
    // Every move that changes the value starts timer 1 afresh.
    EXPECT_EQ(Move(581, 185), (PanelActions{PanelInvalidateRect{FaderInvalidRect(f, 50, 25)},
                                            PanelStartFaderTimer{100}}));
    EXPECT_TRUE(Move(581, 185).empty());  // no change, nothing to do
    EXPECT_TRUE(Move(581, 400).empty());  // beyond the band the value stays
    EXPECT_EQ(window.bufferSize, 25);
    Move(581, 300);
    EXPECT_EQ(BufferSizeText(window.bufferSize), "1 ms");
    // The button is let go: the next moves leave the fader alone.
    EXPECT_TRUE(Move(581, 150, false).empty());
    EXPECT_TRUE(Move(581, 150).empty());
    EXPECT_EQ(window.bufferSize, 0);
    EXPECT_TRUE(window.bufferSizeMoved);

    // When the timer fires: the larger of the value and 1, when it differs from the setting.
    EXPECT_EQ(PanelApplyFaders(window, state, 8),
              (PanelActions{PanelSetBufferMillisecs{1}, PanelStopFaderTimer{}}));
    EXPECT_EQ(PanelApplyFaders(window, state, 1), PanelActions{PanelStopFaderTimer{}});
}

TEST_F(PanelDragTest, FadersOneToSixApplyAtOnceAndOnlyWhatDiffers) {
    state.currentPage = kPageEffects;
    const PanelFader& f = FaderTable[2];  // controller 43
    const PanelActions actions = Press(476, 280);
    EXPECT_EQ(actions, (PanelActions{PanelSetLevelValue{5, 127},
                                     PanelInvalidateRect{FaderInvalidRect(f, 0, 127)},
                                     PanelApplyFadersNow{}, PanelInvalidateWindow{}}));

    // The window has stored the level; applying sends, in fader order, each value whose low 8
    // bits differ from the control value, and leaves the buffer size alone when it is stored.
    state.separateValues = {10, 0, 300, 0, 0, 127};  // 22, 25, 28, 31, 42, 43
    state.controlValues[28] = 300 & 0xFF;
    state.controlValues[43] = 0;
    EXPECT_EQ(PanelApplyFaders(window, state, 8),
              (PanelActions{PanelSendControlChange{43, 127}, PanelSetControlValue{43, 127},
                            PanelSendControlChange{22, 10}, PanelSetControlValue{22, 10},
                            PanelStopFaderTimer{}}));
}

TEST_F(PanelDragTest, NoDraggingWithoutAMixerOrDuringAnUpdate) {
    state.currentPage = kPageEffects;
    Press(400, 180);
    ASSERT_TRUE(window.pressed[1]);
    for (auto [connected, updating] : {std::pair{false, false}, std::pair{true, true}}) {
        state.isConnected = connected;
        state.isUpdating = updating;
        EXPECT_TRUE(Move(450, 180).empty());
        EXPECT_TRUE(Move(450, 180, false).empty());
        EXPECT_TRUE(window.pressed[1]);  // not even released
    }
    // A pressed fader of another page does not follow.
    state = ConnectedOn(kPagePreferences);
    EXPECT_TRUE(Move(450, 180).empty());
}

TEST(PanelCloseTest, TheBufferSizeIsStoredOnlyWhenItWasMoved) {
    PanelWindowState w = OpenPanelWindow(8);
    EXPECT_EQ(PanelClose(w), PanelActions{PanelStopFaderTimer{}});
    w.bufferSize = 0;
    w.bufferSizeMoved = true;
    EXPECT_EQ(PanelClose(w), (PanelActions{PanelStopFaderTimer{}, PanelStoreBufferSize{0}}));
}

}  // namespace
