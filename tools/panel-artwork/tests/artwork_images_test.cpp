// The artwork as the panel will use it: every image at its size, overlays that dim only what
// they must, lamps and buttons told apart at a glance, and backgrounds whose panels lie under
// the widgets the panel draws on them.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/asio/panel/panel_layout.h"
#include "driver/asio/panel/panel_tables.h"
#include "tools/panel-artwork/artwork.h"
#include "tools/panel-artwork/artwork_layout.h"

namespace artwork {
namespace {

// Cairo's font caches and fontconfig's configuration go back after the tests, as the program
// gives them back, so that the leak checker sees nothing of them.
class FontCaches : public ::testing::Environment {
public:
    void TearDown() override {
        cairo_debug_reset_static_data();
        FcFini();
    }
};
[[maybe_unused]] const ::testing::Environment* const kFontCaches =
    ::testing::AddGlobalTestEnvironment(new FontCaches);

struct Pixel {
    int r;
    int g;
    int b;
    int a;
};

// Straight (not premultiplied) colour of a pixel of a 32-bit ARGB surface.
Pixel At(cairo_surface_t* surface, double x, double y) {
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const auto argb = *reinterpret_cast<const std::uint32_t*>(data + static_cast<int>(y) * stride +
                                                              static_cast<int>(x) * 4);
    const int a = static_cast<int>(argb >> 24);
    auto channel = [a](std::uint32_t c) {
        return a == 0 ? 0 : static_cast<int>((c & 0xFF) * 255 + a / 2) / a;
    };
    return {channel(argb >> 16), channel(argb >> 8), channel(argb), a};
}

double Distance(const Pixel& p, const Pixel& q) {
    return std::hypot(p.r - q.r, p.g - q.g, p.b - q.b);
}

double Luma(const Pixel& p) {
    return 0.299 * p.r + 0.587 * p.g + 0.114 * p.b;
}

const ArtworkImage& Artwork(PanelImage id) {
    for (const ArtworkImage& image : ArtworkImages())
        if (image.image == id) return image;
    ADD_FAILURE() << "no artwork for image " << static_cast<int>(id);
    return ArtworkImages().front();
}

// Each image drawn once for the whole suite.
cairo_surface_t* Drawn(PanelImage id) {
    static std::map<PanelImage, Surface> drawn;
    auto found = drawn.find(id);
    if (found == drawn.end()) found = drawn.emplace(id, DrawArtwork(Artwork(id))).first;
    return found->second.get();
}

Pixel Centre(PanelImage id) {
    cairo_surface_t* s = Drawn(id);
    return At(s, cairo_image_surface_get_width(s) / 2, cairo_image_surface_get_height(s) / 2);
}

TEST(ArtworkImages, OnePerImageOfThePanelsTableWithAFileOfItsOwn) {
    ASSERT_EQ(ArtworkImages().size(), PanelImageTable.size());
    std::set<std::string> files;
    for (std::size_t i = 0; i < PanelImageTable.size(); ++i) {
        EXPECT_EQ(ArtworkImages()[i].image, PanelImageTable[i].image);
        EXPECT_TRUE(files.insert(ArtworkImages()[i].file).second) << ArtworkImages()[i].file;
    }
    EXPECT_FALSE(files.contains(kIconFile));
}

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint32_t Read32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

class WrittenArtwork : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "panel-artwork-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        std::string error;
        ASSERT_TRUE(WriteArtwork(folder_.string(), &error)) << error;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    std::filesystem::path folder_;
};

TEST_F(WrittenArtwork, EachFileReadsBackAtItsTablesSize) {
    for (const PanelImageEntry& entry : PanelImageTable) {
        const ArtworkImage& image = Artwork(entry.image);
        SCOPED_TRACE(image.file);
        Surface read = SurfaceFromPng(ReadFile(folder_ / image.file));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(cairo_image_surface_get_width(read.get()), entry.width);
        EXPECT_EQ(cairo_image_surface_get_height(read.get()), entry.height);
    }
}

TEST_F(WrittenArtwork, IconHoldsA16AndA32PixelPng) {
    const Bytes icon = ReadFile(folder_ / kIconFile);
    ASSERT_GE(icon.size(), 6u + 2 * 16);
    EXPECT_EQ(icon[0] | icon[1] << 8, 0);
    EXPECT_EQ(icon[2] | icon[3] << 8, 1);  // an icon, not a cursor
    ASSERT_EQ(icon[4] | icon[5] << 8, 2);
    const int sizes[] = {16, 32};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(sizes[i]);
        const std::size_t entry = 6 + 16 * static_cast<std::size_t>(i);
        EXPECT_EQ(icon[entry], sizes[i]);
        EXPECT_EQ(icon[entry + 1], sizes[i]);
        EXPECT_EQ(icon[entry + 6] | icon[entry + 7] << 8, 32);
        const std::uint32_t length = Read32(icon, entry + 8);
        const std::uint32_t offset = Read32(icon, entry + 12);
        ASSERT_LE(std::size_t{offset} + length, icon.size());
        const Bytes png(icon.begin() + offset, icon.begin() + offset + length);
        Surface read = SurfaceFromPng(png);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(cairo_image_surface_get_width(read.get()), sizes[i]);
        EXPECT_EQ(cairo_image_surface_get_height(read.get()), sizes[i]);
        // Opaque in the middle, transparent in the very corner (rounded tile).
        EXPECT_EQ(At(read.get(), sizes[i] / 2, sizes[i] / 2).a, 255);
        EXPECT_EQ(At(read.get(), 0, 0).a, 0);
    }
}

// A point of the client area and what an overlay must do there.
struct OverlayCase {
    const char* where;
    double x;
    double y;
    bool strip;     // 219 covers it
    bool updating;  // 221 covers it
};

std::vector<OverlayCase> OverlayCases() {
    const Box strip = LowerStrip();
    const Box right = RightPanel();
    const Box button = PageButtonFrame();
    const std::array<Box, 3> upper = UpperPanels();
    std::vector<OverlayCase> cases = {
        {"strip centre", strip.CentreX(), strip.CentreY(), true, false},
        {"strip near its top left", strip.x + 5, strip.y + 5, true, false},
        {"strip near its bottom right", strip.Right() - 5, strip.Bottom() - 5, true, false},
        {"firmware button", kFirmwareButtonTopLeft.x + 10, kFirmwareButtonTopLeft.y + 10, true,
         false},
        {"page button", button.CentreX(), button.CentreY(), false, true},
        {"right panel top", right.CentreX(), right.y + 5, false, true},
        {"right panel bottom", right.CentreX(), right.Bottom() - 5, false, true},
        {"fader slot", BufferSizeSlot().x, BufferSizeSlot().top, false, true},
        {"ground at the top left", 1, 1, false, false},
        {"ground at the bottom right", kPanelClientWidth - 2, kPanelClientHeight - 2, false, false},
        {"title", kTitleCentre.x, kTitleCentre.y, false, false},
        {"gap over the strip", strip.CentreX(), strip.y - kGutter / 2, false, false},
        {"gap left of the right panel", right.x - kGutter / 2, right.CentreY(), false, false},
        {"strip's rounded corner", strip.x + 1, strip.y + 1, false, false},
    };
    for (const Box& panel : upper) {
        cases.push_back({"upper panel", panel.CentreX(), panel.CentreY(), false, true});
        cases.push_back({"upper panel's bottom", panel.CentreX(), panel.Bottom() - 3, false, true});
    }
    for (const PanelLamp& lamp : LampRow([] {
             PanelState s;
             s.isConnected = true;
             return s;
         }()))
        cases.push_back({"lamp", lamp.x, lamp.y, true, false});
    return cases;
}

void ExpectOverlay(const Pixel& p, bool covered) {
    if (!covered) {
        EXPECT_EQ(p.a, 0);
        return;
    }
    EXPECT_NEAR(p.a, 128, 24);
    EXPECT_EQ(p.r, p.g);
    EXPECT_EQ(p.g, p.b);
    EXPECT_NEAR(p.r, 128, 48);
}

TEST(ArtworkImages, OverlaysAreHalfTransparentGreyWhereTheyCoverAndClearElsewhere) {
    for (const OverlayCase& c : OverlayCases()) {
        SCOPED_TRACE(::testing::Message() << c.where << " (" << c.x << ", " << c.y << ")");
        ExpectOverlay(At(Drawn(PanelImage::FirmwareStripOverlay), c.x, c.y), c.strip);
        ExpectOverlay(At(Drawn(PanelImage::UpdatingOverlay), c.x, c.y), c.updating);
    }
}

// The overlays dim panels of page 0 and nothing else, and never the same pixel twice.
TEST(ArtworkImages, OverlaysLieOnPreferencesPanelsAndDoNotOverlap) {
    cairo_surface_t* background = Drawn(PanelImage::PreferencesBackground);
    cairo_surface_t* strip = Drawn(PanelImage::FirmwareStripOverlay);
    cairo_surface_t* updating = Drawn(PanelImage::UpdatingOverlay);
    const Pixel ground = At(background, 1, 1);
    int onGround = 0;
    int both = 0;
    for (int y = 0; y < kPanelClientHeight; ++y)
        for (int x = 0; x < kPanelClientWidth; ++x) {
            // Well covered: the overlays' anti-aliased rims may reach past a panel's.
            const bool a = At(strip, x, y).a >= 64;
            const bool b = At(updating, x, y).a >= 64;
            if ((a || b) && Distance(At(background, x, y), ground) < 8) ++onGround;
            if (a && b) ++both;
        }
    EXPECT_EQ(onGround, 0);
    EXPECT_EQ(both, 0);
}

TEST(ArtworkImages, LampsDifferStronglyInHueAndBrightness) {
    const Pixel off = Centre(PanelImage::LampOff);
    const Pixel green = Centre(PanelImage::LampGreen);
    const Pixel blue = Centre(PanelImage::LampBlue);
    for (const Pixel& p : {off, green, blue}) EXPECT_EQ(p.a, 255);
    EXPECT_GT(Distance(off, green), 150);
    EXPECT_GT(Distance(off, blue), 150);
    EXPECT_GT(Distance(green, blue), 150);
    // Grey when off; each lit lamp led by its own channel and brighter than the off one.
    EXPECT_LT(std::max({off.r, off.g, off.b}) - std::min({off.r, off.g, off.b}), 16);
    EXPECT_GT(green.g, 2 * std::max(green.r, green.b));
    EXPECT_GT(blue.b, 2 * std::max(blue.r, blue.g) - 30);
    EXPECT_GT(Luma(green), Luma(off) + 60);
    EXPECT_GT(Luma(blue), Luma(off) + 20);
}

// "Update Firmware" is written on every button in black: each must be light enough to read it
// on; the button without an update is a neutral grey, the other two are strongly coloured and
// unlike each other.
TEST(ArtworkImages, FirmwareButtonsCarryBlackTextAndDifferFromEachOther) {
    const PanelImage buttons[] = {PanelImage::FirmwareButtonNoUpdate,
                                  PanelImage::FirmwareButtonUpdating,
                                  PanelImage::FirmwareButtonAvailable};
    for (const PanelImage b : buttons) {
        SCOPED_TRACE(static_cast<int>(b));
        EXPECT_EQ(Centre(b).a, 255);
        EXPECT_GT(Luma(Centre(b)), 90);
    }
    auto saturation = [](const Pixel& p) {
        return std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b});
    };
    EXPECT_LT(saturation(Centre(buttons[0])), 16);
    EXPECT_GT(saturation(Centre(buttons[1])), 80);
    EXPECT_GT(saturation(Centre(buttons[2])), 80);
    EXPECT_GT(Distance(Centre(buttons[0]), Centre(buttons[1])), 70);
    EXPECT_GT(Distance(Centre(buttons[0]), Centre(buttons[2])), 70);
    EXPECT_GT(Distance(Centre(buttons[1]), Centre(buttons[2])), 100);
}

TEST(ArtworkImages, OnAndOffStatesDifferAtTheirCentres) {
    EXPECT_GT(Distance(Centre(PanelImage::RadioOn), Centre(PanelImage::RadioOff)), 100);
    // The tick crosses the box's middle.
    EXPECT_GT(Distance(Centre(PanelImage::CheckboxOn), Centre(PanelImage::CheckboxOff)), 100);
}

// Points of a background where the panel draws something, which must lie on a panel, not on
// the ground between them.
struct PlacedCase {
    const char* what;
    PanelImage background;
    double x;
    double y;
};

std::vector<PlacedCase> PlacedCases() {
    std::vector<PlacedCase> cases;
    for (const PanelRadioButton& b : RadioButtonTable)
        cases.push_back(
            {b.label, PanelPageTable[static_cast<std::size_t>(b.page)].background, b.x, b.y});
    for (const PanelFader& f : FaderTable) {
        const PanelImage bg = PanelPageTable[static_cast<std::size_t>(f.page)].background;
        cases.push_back({"fader track start", bg, f.x0, f.horizontal ? f.y0 + 15 : f.y0});
        cases.push_back({"fader track end", bg, f.x1, f.horizontal ? f.y0 + 15 : f.y1});
    }
    for (const DeckColumn& c : DeckColumnTable) {
        cases.push_back({c.heading, PanelImage::DeckInputsBackground, c.x, kDeckHeadingY});
        cases.push_back(
            {"dropdown", PanelImage::DeckInputsBackground, c.x + kDropdownDx, kDropdownTop});
        cases.push_back(
            {"input text", PanelImage::DeckInputsBackground, c.x + kDeckInputTextDx, kDeckInputY});
    }
    for (const PanelHeading& h : PreferencesHeadings)
        cases.push_back({h.text, PanelImage::PreferencesBackground, h.x, kPreferencesHeadingY});
    for (const PanelHeading& h : EffectsHeadings)
        cases.push_back({h.text, PanelImage::EffectsBackground, h.x, kEffectsHeadingY});
    for (const PanelCheckbox& c : CheckboxTable) {
        cases.push_back({c.label, PanelImage::MidiBackground, kCheckboxX, c.y});
        cases.push_back({"checkbox hit end", PanelImage::MidiBackground,
                         static_cast<double>(kCheckboxHitRight), c.y});
    }
    for (const PanelPortRow& row : PortRowTable)
        cases.push_back({row.letter, PanelImage::PreferencesBackground, kPortLampX, row.y});
    cases.push_back({"firmware heading", PanelImage::PreferencesBackground,
                     kFirmwareHeadingCentre.x, kFirmwareHeadingCentre.y});
    cases.push_back({"firmware right text", PanelImage::PreferencesBackground,
                     kFirmwareRightTextEnd.x, kFirmwareRightTextEnd.y});
    cases.push_back({"firmware button", PanelImage::PreferencesBackground, kFirmwareButtonTopLeft.x,
                     kFirmwareButtonTopLeft.y});
    cases.push_back({"buffer size label", PanelImage::PreferencesBackground,
                     kBufferSizeLabelCentre.x, kBufferSizeLabelCentre.y});
    cases.push_back({"scale numbers", PanelImage::PreferencesBackground, kScaleRightX - 10,
                     FaderTable[kBufferSizeFader].y0});
    cases.push_back({"not connected", PanelImage::NotConnectedBackground, kNotConnectedTextCentre.x,
                     kNotConnectedTextCentre.y});
    cases.push_back({"searching", PanelImage::NotConnectedBackground, kSearchingTextCentre.x,
                     kSearchingTextCentre.y});
    for (const bool connected : {false, true}) {
        PanelState s;
        s.isConnected = connected;
        for (const PanelLamp& lamp : LampRow(s))
            cases.push_back(
                {"lamp",
                 connected ? PanelImage::PreferencesBackground : PanelImage::NotConnectedBackground,
                 lamp.x, lamp.y});
    }
    return cases;
}

TEST(ArtworkImages, WhatThePanelDrawsLiesOnPanels) {
    for (const PlacedCase& c : PlacedCases()) {
        SCOPED_TRACE(::testing::Message() << c.what << " on " << static_cast<int>(c.background)
                                          << " at (" << c.x << ", " << c.y << ")");
        cairo_surface_t* background = Drawn(c.background);
        const Pixel ground = At(background, 1, 1);
        EXPECT_GT(Distance(At(background, c.x, c.y), ground), 12);
    }
}

TEST(ArtworkImages, BackgroundsAreOpaqueOnANearBlackGround) {
    const PanelImage backgrounds[] = {PanelImage::PreferencesBackground,
                                      PanelImage::DeckInputsBackground,
                                      PanelImage::EffectsBackground, PanelImage::MidiBackground,
                                      PanelImage::NotConnectedBackground};
    for (const PanelImage b : backgrounds) {
        SCOPED_TRACE(static_cast<int>(b));
        const Pixel ground = At(Drawn(b), 1, 1);
        EXPECT_LT(Luma(ground), 24);
        for (const double x : {0.0, 334.0, 668.0})
            for (const double y : {0.0, 163.0, 326.0}) EXPECT_EQ(At(Drawn(b), x, y).a, 255);
    }
}

// The buffer-size knob runs in a dark slot from one end of its track to the other; the page
// button's frame is on every connected page and missing without a mixer.
TEST(ArtworkImages, FaderSlotFollowsTheTrackAndPageButtonOnlyWhenConnected) {
    const PanelFader& fader = FaderTable[kBufferSizeFader];
    cairo_surface_t* preferences = Drawn(PanelImage::PreferencesBackground);
    const double x = (fader.x0 + fader.x1) / 2;
    for (double y = fader.y0; y <= fader.y1; y += 4) EXPECT_LT(Luma(At(preferences, x, y)), 30);
    EXPECT_GT(Luma(At(preferences, x, fader.y0 - 12)), 25);
    EXPECT_GT(Luma(At(preferences, x, fader.y1 + 12)), 25);

    // The frame's rim, a little in from the middle of its top edge.
    const double rimX = (kPageButtonRect.left + kPageButtonRect.right) / 2.0;
    const double rimY = kPageButtonRect.top + 0.75;
    for (const PanelPage& page : PanelPageTable)
        EXPECT_GT(Luma(At(Drawn(page.background), rimX, rimY)), 70);
    EXPECT_LT(Luma(At(Drawn(PanelImage::NotConnectedBackground), rimX, rimY)), 70);
}

// Page 3's checkboxes sit on its second column, which is lighter than the others.
TEST(ArtworkImages, MidiPageLightensTheColumnOfItsCheckboxes) {
    cairo_surface_t* midi = Drawn(PanelImage::MidiBackground);
    const double y = CheckboxTable[0].y;
    const double checkboxColumn = Luma(At(midi, kCheckboxX, y));
    for (const DeckColumn& c : DeckColumnTable) {
        if (c.x == DeckColumnTable[1].x) continue;
        EXPECT_GT(checkboxColumn, Luma(At(midi, c.x, y)) + 15);
    }
    EXPECT_NEAR(Luma(At(Drawn(PanelImage::EffectsBackground), kCheckboxX, y)),
                Luma(At(midi, DeckColumnTable[0].x, y)), 3);
}

}  // namespace
}  // namespace artwork
