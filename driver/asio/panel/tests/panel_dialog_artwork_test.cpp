// The control panel's window with its real artwork (the test program carries the library's own
// resource script and the images the build drew): lamps, radio buttons and checkboxes checked by
// their pixels where the window puts them, and the knobs a drag leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "driver/asio/control/panel_decoder.h"
#include "driver/asio/panel/panel_layout.h"
#include "driver/asio/panel/tests/panel_dialog_fixture.h"

namespace paneltest {
namespace {

using gui::screen::Rgba;

enum class Look { Grey, Green, Blue, Other };

// The lamps' faces: a grey, a green and a blue a person tells apart at a glance.
Look LookOf(const Rgba& c) {
    const int r = c.r, g = c.g, b = c.b;
    if (g > 150 && g > r + 60 && g > b + 40) return Look::Green;
    if (b > 150 && b > r + 60 && b > g + 40) return Look::Blue;
    if (std::max({r, g, b}) - std::min({r, g, b}) < 25) return Look::Grey;
    return Look::Other;
}

const char* Name(Look look) {
    switch (look) {
        case Look::Grey:
            return "grey";
        case Look::Green:
            return "green";
        case Look::Blue:
            return "blue";
        case Look::Other:
            break;
    }
    return "other";
}

Look LampLook(PanelImage image) {
    return image == PanelImage::LampGreen  ? Look::Green
           : image == PanelImage::LampBlue ? Look::Blue
                                           : Look::Grey;
}

class PanelArtworkTest : public PanelDialogTest {
protected:
    // The look at a lamp's centre.
    static Look At(const gui::screen::Image& image, float x, float y) {
        return LookOf(image.At(static_cast<int>(x + 0.5f), static_cast<int>(y + 0.5f)));
    }
    // Whether the square of this size centred at (x, y) holds the widgets' green (a radio
    // button's dot, a checkbox's tick).
    static bool GreenWithin(const gui::screen::Image& image, float x, float y, int size) {
        const int left = static_cast<int>(x) - size / 2;
        const int top = static_cast<int>(y) - size / 2;
        const std::vector<Rgba> pixels =
            Pixels(image, {left, top, left + size + 1, top + size + 1});
        return std::any_of(pixels.begin(), pixels.end(),
                           [](const Rgba& c) { return LookOf(c) == Look::Green; });
    }
    // The lamp row the state calls for against the picture; "" when they agree.
    static std::string LampRowMismatch(const gui::screen::Image& image, const PanelState& state) {
        std::string mismatch;
        const std::vector<PanelLamp> lamps = LampRow(state);
        for (std::size_t i = 0; i < lamps.size(); ++i) {
            const Look shown = At(image, lamps[i].x, lamps[i].y);
            if (shown != LampLook(lamps[i].image))
                mismatch += "lamp " + std::to_string(i) + " is " + Name(shown) + "; ";
        }
        return mismatch;
    }
    void ShowPage(std::int32_t page) {
        for (int i = 0; i < kPanelPageCount && Shared().currentPage.load() != page; ++i) {
            Press({20, 25});
            ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
        }
        ASSERT_EQ(Shared().currentPage.load(), page);
    }
    void Repaint() {
        ASSERT_TRUE(InvalidateRect(window_, nullptr, FALSE));
        ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
    }
};

TEST_F(PanelArtworkTest, WithoutAMixerOneGreenLampMovesAlongFourteen) {
    Open();
    for (int pass = 0; pass < 3; ++pass) {
        const std::int32_t step = Shared().searchStep.load();
        SCOPED_TRACE(step);
        PanelState state;
        ReadPanelSharedState(state);
        ASSERT_EQ(LampRow(state).size(), 14u);
        // The window repaints at every turn of its thread without a mixer.
        std::string mismatch;
        EXPECT_TRUE(WaitUntil(
            [&] {
                mismatch = LampRowMismatch(Picture(), state);
                return mismatch.empty();
            },
            500, 20))
            << mismatch;
        ASSERT_TRUE(WaitUntil([&] { return Shared().searchStep.load() != step; }, 1300));
    }
}

TEST_F(PanelArtworkTest, ThePortLampsAndTheLampRowShowTheConnectedMixer) {
    Open();
    PlugMixer();
    ASSERT_TRUE(WaitUntil([] { return Shared().isConnected.load(); }, 5000));
    ASSERT_TRUE(WaitUntil([] { return Shared().portStatus.Load().port != 0; }, 5000));
    Repaint();
    PanelState state;
    ReadPanelSharedState(state);
    const gui::screen::Image image = Picture();
    EXPECT_EQ(LampRowMismatch(image, state), "");
    EXPECT_EQ(LampRow(state).size(), 19u);
    int blue = 0;
    for (const PanelPortRow& row : PortRowTable) {
        const Look expected = LampLook(PortLampImage(state.portStatus, row.port));
        EXPECT_EQ(Name(At(image, kPortLampX, row.y)), std::string(Name(expected))) << row.letter;
        blue += expected == Look::Blue;
    }
    EXPECT_EQ(blue, 1) << "this host's port only";
}

TEST_F(PanelArtworkTest, HoldEchoShowsForAReportOf70) {
    Open();
    PlugMixer();
    ASSERT_TRUE(WaitUntil([] { return Shared().isConnected.load(); }, 5000));
    ShowPage(kPageEffects);
    ASSERT_TRUE(mixer_->MoveControl(40, 70));
    ASSERT_TRUE(
        WaitUntil([] { return uControlPanelHidiState().controlValues[40].load() == 64; }, 1000));
    // Within 600 ms of the report the echo group shows "Hold Echo" alone.
    const auto lit = [&](const gui::screen::Image& image) {
        std::vector<const char*> on;
        for (const PanelRadioButton& b : RadioButtonTable)
            if (b.page == kPageEffects && b.controller == 40 && GreenWithin(image, b.x, b.y, 14))
                on.push_back(b.label);
        return on;
    };
    EXPECT_TRUE(WaitUntil([&] { return lit(Picture()) == std::vector<const char*>{"Hold Echo"}; },
                          600, 20));
}

TEST_F(PanelArtworkTest, TheCheckboxesShowTheSettingsAndTheLightingReport) {
    Open();
    PlugMixer();
    ASSERT_TRUE(WaitUntil([] { return Shared().isConnected.load(); }, 5000));
    ASSERT_TRUE(
        WaitUntil([] { return uControlPanelHidiState().controlValues[46].load() == 127; }, 5000));
    ShowPage(kPageMidi);
    const auto ticked = [&] {
        const gui::screen::Image image = Picture();
        std::vector<bool> on;
        for (const PanelCheckbox& c : CheckboxTable) on.push_back(GreenWithin(image, kCheckboxX, c.y, 13));
        return on;
    };
    // Receive on and send off (the defaults), lighting as the mixer reports it.
    EXPECT_EQ(ticked(), (std::vector<bool>{true, false, true}));
    Press({190, 103});
    ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
    EXPECT_EQ(ticked(), (std::vector<bool>{true, true, true}));
    Press({190, 78});
    ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
    EXPECT_EQ(ticked(), (std::vector<bool>{false, true, true}));
}

struct DragCase {
    const char* name;
    std::int32_t page;
    POINT from;
    POINT to;
};

void PrintTo(const DragCase& c, std::ostream* os) {
    *os << c.name;
}

class PanelKnobTest : public PanelArtworkTest, public ::testing::WithParamInterface<DragCase> {};

// A drag redraws only what it invalidates: the knob at its old and new place (and the buffer
// size's label). What it leaves must be what a whole repaint draws.
TEST_P(PanelKnobTest, ADragLeavesNoRemnantOfTheKnob) {
    const DragCase& c = GetParam();
    Open();
    PlugMixer();
    ASSERT_TRUE(WaitUntil([] { return Shared().isConnected.load(); }, 5000));
    ASSERT_TRUE(WaitUntil([] { return AllControlsAnswered(); }, 5000));
    ShowPage(c.page);
    Repaint();
    const gui::screen::Image opened = Picture();
    ASSERT_TRUE(gui::screen::MouseMove(window_, c.from));
    ASSERT_TRUE(gui::screen::MouseDown(window_, c.from));
    ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
    // Moves alone from here: each invalidates only the fader's rectangles.
    for (int i = 1; i <= 4; ++i) {
        const POINT p{c.from.x + (c.to.x - c.from.x) * i / 4, c.from.y + (c.to.y - c.from.y) * i / 4};
        ASSERT_TRUE(gui::screen::MouseMove(window_, p));
        ASSERT_TRUE(gui::screen::WaitUntilIdle(window_));
    }
    ASSERT_TRUE(gui::screen::MouseUp(window_, c.to));
    const gui::screen::Image dragged = Picture();
    Repaint();
    const gui::screen::Image whole = Picture();
    EXPECT_TRUE(dragged.pixels != opened.pixels) << "the knob moved";
    std::size_t differing = 0;
    for (std::size_t i = 0; i < whole.pixels.size(); ++i) differing += whole.pixels[i] != dragged.pixels[i];
    EXPECT_EQ(differing, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faders, PanelKnobTest,
    ::testing::Values(DragCase{"BufferSizeDown", kPagePreferences, {581, 110}, {581, 260}},
                      DragCase{"BufferSizeUp", kPagePreferences, {581, 260}, {581, 100}},
                      DragCase{"EchoFaderRight", kPageEffects, {380, 280}, {470, 280}},
                      DragCase{"ResonanceLeft", kPageDeckInputs, {640, 186}, {530, 186}}),
    [](const ::testing::TestParamInfo<DragCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace paneltest
