// Knob, scale and lamp positions, hit rectangles and what a drag redraws.
#include "driver/asio/panel/panel_layout.h"

#include <gtest/gtest.h>

#include "driver/asio/panel/tests/panel_test_printing.h"

namespace {

bool Covers(const PanelRect& outer, const PanelRect& inner) {
    return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
           outer.bottom >= inner.bottom;
}

TEST(PanelLayoutTest, KnobsStayOnTheirTracksWhateverTheValue) {
    struct Case {
        std::int32_t fader;
        std::int32_t value;
        PanelPosition centre;
    };
    const Case cases[] = {
        {3, 0, {24, 186.5f}},       {3, 127, {150, 186.5f}},  // the ends of a deck fader
        {3, 300, {150, 186.5f}},    {3, -4, {24, 186.5f}},    // reports beyond the range
        {1, 51, {414.96f, 187.5f}}, {0, 0, {581, 273}},       // 102 * 51 / 127 = 40.96
        {0, 50, {581, 97}},         {0, 25, {581, 185}},      // the buffer size goes up
        {0, 200, {581, 97}},
    };
    for (const Case& c : cases) {
        const PanelPosition k = KnobCentre(FaderTable[c.fader], c.value);
        EXPECT_NEAR(k.x, c.centre.x, 0.01) << "fader " << c.fader << " value " << c.value;
        EXPECT_NEAR(k.y, c.centre.y, 0.01) << "fader " << c.fader << " value " << c.value;
    }
}

TEST(PanelLayoutTest, ScaleNumbersStandLevelWithTheKnob) {
    const auto scale = BufferSizeScale();
    EXPECT_EQ(scale.front().number, 1);  // 0 and 1 both mean 1 ms
    EXPECT_EQ(scale[1].number, 5);
    EXPECT_EQ(scale.back().number, 50);
    for (std::size_t i = 0; i < scale.size(); ++i) {
        const std::int32_t v = static_cast<std::int32_t>(5 * i);
        EXPECT_NEAR(scale[i].y, 273 - v * 176.0f / 50, 0.01) << v;
        EXPECT_EQ(scale[i].y, KnobCentre(FaderTable[kBufferSizeFader], v).y);
    }
}

TEST(PanelLayoutTest, HitRectangles) {
    // Faders: widened by 32 along their axis only.
    EXPECT_EQ(FaderHitRect(FaderTable[3]), (PanelRect{-8, 160, 182, 213}));
    EXPECT_EQ(FaderHitRect(FaderTable[0]), (PanelRect{552, 65, 610, 305}));
    // Radio buttons: each coordinate cut to an integer after adding the label's width.
    EXPECT_EQ(RadioHitRect(RadioButtonTable[0], 40.9f), (PanelRect{35, 74, 101, 104}));
    // Dropdown field of column 0, checkbox rows, firmware button (the "updating" image's size).
    EXPECT_EQ(DropdownRect(DeckColumnTable[0]), (PanelRect{96, 111, 158, 131}));
    EXPECT_EQ(CheckboxHitRect(CheckboxTable[1]), (PanelRect{177, 97, 325, 109}));
    EXPECT_EQ(FirmwareButtonRect(), (PanelRect{27, 286, 130, 309}));
}

TEST(PanelLayoutTest, ADragRedrawsTheWholeKnobAtBothValues) {
    for (const PanelFader& f : FaderTable) {
        for (auto [from, to] : {std::pair{f.minimum, f.maximum}, std::pair{f.maximum, 3}}) {
            const PanelRect r = FaderInvalidRect(f, from, to);
            for (std::int32_t v : {from, to}) {
                const PanelPosition c = KnobImageCentre(f, v);
                EXPECT_TRUE(Covers(r, CentredImageRect(KnobImage(f), c.x, c.y)))
                    << "fader " << f.fader << " value " << v << ": " << r;
            }
            EXPECT_TRUE(Covers(r, FaderHitRect(f)));
        }
    }
    // The horizontal knobs reach above their hit rectangles, the vertical one to the right of
    // its own, and the buffer-size label lies below it.
    EXPECT_LT(FaderInvalidRect(FaderTable[3], 0, 10).top, FaderHitRect(FaderTable[3]).top);
    const PanelRect buffer = FaderInvalidRect(FaderTable[0], 0, 50);
    EXPECT_GT(buffer.right, FaderHitRect(FaderTable[0]).right);
    EXPECT_TRUE(Covers(buffer, kBufferSizeLabelBox));
}

TEST(PanelLayoutTest, CentredImageRectFollowsTheCutHalves) {
    // 45 x 63 centred at (100.5, 50): corner at (78.5, 19), smeared one pixel round.
    EXPECT_EQ(CentredImageRect(PanelImage::HorizontalKnob, 100.5f, 50),
              (PanelRect{77, 18, 125, 83}));
}

TEST(PanelLayoutTest, LampRowSearchesWithoutAMixer) {
    PanelState s;
    s.searchStep = 13;
    const auto lamps = LampRow(s);
    ASSERT_EQ(lamps.size(), 14u);
    EXPECT_EQ(lamps.front().x, 144);
    EXPECT_EQ(lamps.back().x, 372);
    for (std::size_t i = 0; i < lamps.size(); ++i) {
        EXPECT_EQ(lamps[i].y, 296);
        EXPECT_EQ(lamps[i].image, i == 13 ? PanelImage::LampGreen : PanelImage::LampOff) << i;
    }
}

TEST(PanelLayoutTest, LampRowShowsTheUpdateProgress) {
    struct Case {
        bool updating;
        std::int32_t progress;
        std::size_t lit;
    };
    // Lamp i is lit when i <= progress * 19 / 100.
    for (Case c : {Case{true, 0, 1}, Case{true, 5, 1}, Case{true, 6, 2}, Case{true, 50, 10},
                   Case{true, 99, 19}, Case{true, 100, 19}, Case{false, 100, 0}}) {
        PanelState s;
        s.isConnected = true;
        s.isUpdating = c.updating;
        s.updateProgress = c.progress;
        const auto lamps = LampRow(s);
        ASSERT_EQ(lamps.size(), 19u);
        EXPECT_EQ(lamps.back().x, 477);
        EXPECT_NEAR(lamps[1].x, 144 + 333.0f / 18, 0.001);
        std::size_t lit = 0;
        while (lit < lamps.size() && lamps[lit].image == PanelImage::LampGreen) ++lit;
        EXPECT_EQ(lit, c.lit) << "progress " << c.progress;
        for (std::size_t i = lit; i < lamps.size(); ++i)
            EXPECT_EQ(lamps[i].image, PanelImage::LampOff);
    }
}

TEST(PanelLayoutTest, PortLampsShowBothHostsPorts) {
    struct Case {
        MX4_usb_port_status_t status;
        PanelImage a;
        PanelImage b;
    };
    constexpr PanelImage kOff = PanelImage::LampOff;
    constexpr PanelImage kBlue = PanelImage::LampBlue;
    for (Case c : {Case{{0, 0}, kOff, kOff}, Case{{1, 0}, kBlue, kOff}, Case{{2, 0}, kOff, kBlue},
                   Case{{2, 1}, kBlue, kBlue}, Case{{0, 2}, kOff, kBlue}}) {
        EXPECT_EQ(PortLampImage(c.status, 1), c.a) << c.status.port << "/" << c.status.other_port;
        EXPECT_EQ(PortLampImage(c.status, 2), c.b) << c.status.port << "/" << c.status.other_port;
    }
}

}  // namespace
