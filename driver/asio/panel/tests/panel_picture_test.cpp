// What a painting draws for a state: views, page content, widget states and texts.
#include "driver/asio/panel/panel_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/asio/control/panel_decoder.h"
#include "driver/asio/panel/panel_texts.h"
#include "driver/asio/panel/tests/panel_test_printing.h"
#include "driver/asio/panel/tests/panel_test_state.h"

namespace {

std::vector<PanelDrawText> Texts(const PanelPicture& p) {
    std::vector<PanelDrawText> texts;
    for (const PanelDrawing& d : p.drawings)
        if (const auto* t = std::get_if<PanelDrawText>(&d)) texts.push_back(*t);
    return texts;
}

std::vector<PanelDrawImage> Images(const PanelPicture& p, PanelImage image) {
    std::vector<PanelDrawImage> images;
    for (const PanelDrawing& d : p.drawings)
        if (const auto* i = std::get_if<PanelDrawImage>(&d); i && i->image == image)
            images.push_back(*i);
    return images;
}

const PanelDrawText* FindText(const std::vector<PanelDrawText>& texts, const std::string& text) {
    auto it = std::find_if(texts.begin(), texts.end(),
                           [&](const PanelDrawText& t) { return t.text == text; });
    return it == texts.end() ? nullptr : &*it;
}

std::size_t CountText(const std::vector<PanelDrawText>& texts, const std::string& text) {
    return std::count_if(texts.begin(), texts.end(),
                         [&](const PanelDrawText& t) { return t.text == text; });
}

bool HasImageAt(const PanelPicture& p, PanelImage image, float x, float y) {
    for (const PanelDrawImage& i : Images(p, image))
        if (i.x == x && i.y == y) return true;
    return false;
}

TEST(PanelPictureTest, WithoutAMixerOnlyTheSearchingViewShows) {
    PanelState s;
    s.currentPage = kPageEffects;  // kept for when the mixer comes back
    s.searchStep = 4;
    const PanelPicture p = BuildPanelPicture(s, PanelWindowState{});
    EXPECT_EQ(p.background, PanelImage::NotConnectedBackground);
    ASSERT_EQ(p.drawings.size(), 2u + 1u + 14u);  // background, two texts, the lamps
    const auto texts = Texts(p);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], (PanelDrawText{"Brindlebox is not connected", 248, 123, PanelFont::Large,
                                       PanelTextPlacement::Centred}));
    EXPECT_EQ(texts[1], (PanelDrawText{"SEARCHING...", 248, 272, PanelFont::Medium,
                                       PanelTextPlacement::Centred}));
    ASSERT_EQ(Images(p, PanelImage::LampGreen).size(), 1u);
    EXPECT_EQ(Images(p, PanelImage::LampGreen)[0].x, 144 + (372 - 144) * 4 / 13.0f);
}

TEST(PanelPictureTest, EachPageHasItsBackgroundTitleAndNextPageLabel) {
    for (std::int32_t page = 0; page < kPanelPageCount; ++page) {
        const PanelPicture p = BuildPanelPicture(ConnectedOn(page), PanelWindowState{});
        EXPECT_EQ(p.background, PanelPageTable[page].background);
        const auto texts = Texts(p);
        ASSERT_GE(texts.size(), 2u);
        EXPECT_EQ(texts[0], (PanelDrawText{PanelPageTable[page].title, 332, 24, PanelFont::Large,
                                           PanelTextPlacement::Centred}));
        EXPECT_EQ(texts[1], (PanelDrawText{PanelPageTable[page].pageButtonLabel, 20, 25,
                                           PanelFont::Large, PanelTextPlacement::Left}));
        // The lamp row belongs to page 0.
        EXPECT_EQ(Images(p, PanelImage::LampOff).size(),
                  page == kPagePreferences ? 19u + 2u : 0u);  // the row and the two ports
    }
}

TEST(PanelPictureTest, RadioButtonsShowTheQuantisedControlValue) {
    PanelState s = ConnectedOn(kPageEffects);
    // The mixer reports echo 70 (Hold Echo) and then echo 20 (Echo).
    for (auto [report, on] : {std::pair{70, "Hold Echo"}, std::pair{20, "Echo"}}) {
        s.controlValues[40] = QuantiseControlValue(40, static_cast<std::uint8_t>(report));
        const PanelPicture p = BuildPanelPicture(s, PanelWindowState{});
        for (const PanelRadioButton& b : RadioButtonTable) {
            if (b.controller != 40) continue;
            const bool shouldBeOn = std::string(b.label) == on;
            EXPECT_TRUE(
                HasImageAt(p, shouldBeOn ? PanelImage::RadioOn : PanelImage::RadioOff, b.x, b.y))
                << b.label << " after a report of " << report;
        }
    }
}

TEST(PanelPictureTest, DeckColumnsFollowTheReportedInputs) {
    PanelState s = ConnectedOn(kPageDeckInputs);
    s.controlValues[112] = kDeckInputLine;  // column 0
    s.controlValues[113] = 7;               // column 1: neither phono nor line
    s.controlValues[27] = 3;                // column 2 (phono): 4.0 mV
    const PanelPicture p = BuildPanelPicture(s, PanelWindowState{});
    const auto texts = Texts(p);

    const PanelDrawText* line = FindText(texts, "Line Input");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->x, 86 - 65);
    EXPECT_EQ(CountText(texts, "Line Input"), 1u);
    EXPECT_EQ(CountText(texts, "Phono Input"), 2u);
    EXPECT_EQ(CountText(texts, "Phono Sens:"), 2u);
    EXPECT_TRUE(HasImageAt(p, PanelImage::LineSymbol, 86 + 31, 95));
    EXPECT_TRUE(HasImageAt(p, PanelImage::LineSymbol, 253 + 31, 95));
    EXPECT_TRUE(HasImageAt(p, PanelImage::PhonoSymbol, 415 + 31, 95));

    // Dropdown boxes only for the phono columns, their hosts given the current value.
    EXPECT_EQ(p.dropdownSelections[0], std::nullopt);
    EXPECT_EQ(p.dropdownSelections[1], std::nullopt);
    EXPECT_EQ(p.dropdownSelections[2], 3);
    EXPECT_EQ(p.dropdownSelections[3], 0);
    const PanelDrawText* mv = FindText(texts, "4.0 mV");
    ASSERT_NE(mv, nullptr);
    EXPECT_EQ(mv->x, (425 + 487 - 20) / 2.0f);
    EXPECT_EQ(mv->y, 121);
    EXPECT_TRUE(HasImageAt(p, PanelImage::DropdownArrow, 415 + 72 - 20, 111));

    // Every column's resonance fader and record-source buttons are drawn.
    EXPECT_EQ(Images(p, PanelImage::HorizontalKnob).size(), 4u);
    EXPECT_EQ(CountText(texts, "USB 7-8 Record"), 1u);
}

TEST(PanelPictureTest, FirmwareStripTextsAndOverlays) {
    struct Case {
        bool updating;
        std::int32_t progress;
        bool available;
        const char* left;
        const char* right;
        PanelImage button;
        std::optional<PanelImage> overlay;
    };
    const Case cases[] = {
        {false, 0, false, "Device Firmware Version: 1.02", "", PanelImage::FirmwareButtonNoUpdate,
         PanelImage::FirmwareStripOverlay},
        {false, 0, true, "Device Firmware Version: 1.02", "New Firmware Version: 1.03",
         PanelImage::FirmwareButtonAvailable, std::nullopt},
        {true, 40, true, "Updating From 1.02 To 1.03: Do Not Unplug!", "",
         PanelImage::FirmwareButtonUpdating, PanelImage::UpdatingOverlay},
        {true, 100, true, "Device Firmware Version: 1.03", "Update Complete: Rebooting",
         PanelImage::FirmwareButtonUpdating, PanelImage::UpdatingOverlay},
    };
    for (const Case& c : cases) {
        PanelState s = ConnectedOn(kPagePreferences);
        s.deviceFirmwareVersion = {1, 2, 0, 0};
        s.embeddedFirmwareVersion = {1, 3, 0, 0};
        s.isUpdating = c.updating;
        s.updateProgress = c.progress;
        s.isUpdateAvailable = c.available;
        const FirmwareStripTexts strip = FirmwareStrip(s);
        EXPECT_EQ(strip.left, c.left);
        EXPECT_EQ(strip.right, c.right);
        EXPECT_EQ(strip.button, c.button);

        const PanelPicture p = BuildPanelPicture(s, PanelWindowState{});
        const auto texts = Texts(p);
        const PanelDrawText* left = FindText(texts, c.left);
        ASSERT_NE(left, nullptr) << c.left;
        EXPECT_EQ(left->placement, PanelTextPlacement::Left);
        if (*c.right) {
            const PanelDrawText* right = FindText(texts, c.right);
            ASSERT_NE(right, nullptr) << c.right;
            EXPECT_EQ(right->placement, PanelTextPlacement::Right);
            EXPECT_EQ(right->x, 469);
        }
        EXPECT_TRUE(HasImageAt(p, c.button, 27, 286));
        const PanelDrawText* label = FindText(texts, "Update Firmware");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->colour, kPanelBlack);
        // The overlay, if any, is drawn last.
        const auto* last = std::get_if<PanelDrawImage>(&p.drawings.back());
        ASSERT_NE(last, nullptr);
        if (c.overlay)
            EXPECT_EQ(last->image, *c.overlay);
        else
            EXPECT_NE(last->image, PanelImage::FirmwareStripOverlay);
    }
}

TEST(PanelPictureTest, BufferSizeLabelShowsAtLeastOneMillisecond) {
    for (auto [value, text] : {std::pair{0, "1 ms"}, std::pair{1, "1 ms"}, std::pair{2, "2 ms"},
                               std::pair{50, "50 ms"}}) {
        PanelWindowState w;
        w.bufferSize = value;
        const PanelPicture p = BuildPanelPicture(ConnectedOn(kPagePreferences), w);
        const auto texts = Texts(p);
        const PanelDrawText* label = FindText(texts, text);
        ASSERT_NE(label, nullptr) << value;
        EXPECT_EQ(label->x, 580);
        EXPECT_EQ(label->y, 298);
    }
}

TEST(PanelPictureTest, CheckboxesShowTheSettingsAndTheLightingReport) {
    PanelState s = ConnectedOn(kPageMidi);
    s.beatClockPassThroughReceive = false;
    s.beatClockPassThroughSend = true;
    for (auto [lighting, lightingOn] : {std::pair{63, false}, std::pair{64, true}}) {
        s.controlValues[46] = static_cast<std::uint8_t>(lighting);
        const PanelPicture p = BuildPanelPicture(s, PanelWindowState{});
        EXPECT_TRUE(HasImageAt(p, PanelImage::CheckboxOff, 189, 78));
        EXPECT_TRUE(HasImageAt(p, PanelImage::CheckboxOn, 189, 103));
        EXPECT_TRUE(
            HasImageAt(p, lightingOn ? PanelImage::CheckboxOn : PanelImage::CheckboxOff, 189, 128))
            << lighting;
    }
}

TEST(PanelPictureTest, PhonoSensitivityTexts) {
    EXPECT_EQ(PhonoSensitivityText(0), "2.5 mV");
    EXPECT_EQ(PhonoSensitivityText(3), "4.0 mV");
    EXPECT_EQ(PhonoSensitivityText(15), "10.0 mV");
}

}  // namespace
