// brindlebox panel --snapshot as a user runs it, in virtual time: the seven pictures, each the
// size of the panel's client area, checked here at the lamp centres, the USB port lamps and a
// few widgets against the state each step left (the panel's own layout gives the positions);
// and the command's check itself, which must fail on a picture whose lamp is wrong.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "driver/asio/panel/panel_layout.h"
#include "driver/asio/panel/panel_tables.h"
#include "tools/brindlebox/panel_check.h"
#include "tools/brindlebox/report.h"
#include "tools/brindlebox/tests/run_command.h"

namespace {

using brindleboxtest::CommandResult;
using brindleboxtest::ParseJson;
using brindleboxtest::TempFolder;

// A PNG file read back with Cairo as straight RGBA.
std::optional<brindlebox::PanelImageData> ReadPng(const std::string& path) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    brindlebox::PanelImageData image;
    image.width = cairo_image_surface_get_width(surface);
    image.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const bool alpha = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
            const std::uint32_t a = alpha ? p >> 24 : 255;
            const auto straight = [a](std::uint32_t c) {
                return static_cast<std::uint8_t>(a == 0 ? 0 : std::min<std::uint32_t>(255, c * 255 / a));
            };
            image.rgba.insert(image.rgba.end(), {straight((p >> 16) & 0xFF),
                                                 straight((p >> 8) & 0xFF), straight(p & 0xFF),
                                                 static_cast<std::uint8_t>(a)});
        }
    cairo_surface_destroy(surface);
    return image;
}

// What the artwork's lamps and widgets look like at their centres, told apart by hue: the
// grey lamp is a dark neutral grey, the lit ones clearly green or blue, also under the
// half-transparent overlays.
enum class Colour { Grey, Green, Blue, Other };
Colour ColourAt(const brindlebox::PanelImageData& image, float fx, float fy) {
    const int x = static_cast<int>(fx);
    const int y = static_cast<int>(fy);
    const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
    const int r = p[0], g = p[1], b = p[2];
    if (g > r + 50 && g > b + 30) return Colour::Green;
    if (b > r + 50 && b > g + 30) return Colour::Blue;
    if (std::max({r, g, b}) - std::min({r, g, b}) < 20) return Colour::Grey;
    return Colour::Other;
}
Colour LampColour(PanelImage lamp) {
    return lamp == PanelImage::LampGreen  ? Colour::Green
           : lamp == PanelImage::LampBlue ? Colour::Blue
                                          : Colour::Grey;
}

// One run of the command for every test here (it takes a while under the sanitizers).
class PanelSnapshotTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new TempFolder();
        pictures_ = new TempFolder();
        run_ = new CommandResult(brindleboxtest::RunCommand(
            {BRINDLEBOX, "--json", "--virtual-time", "--root", root_->path(), "panel",
             "--snapshot", pictures_->path()}));
        report_ = new nlohmann::json(ParseJson(run_->out));
    }
    static void TearDownTestSuite() {
        delete report_;
        delete run_;
        delete pictures_;
        delete root_;
    }
    static std::string PathOf(const std::string& file) {
        return (std::filesystem::path(pictures_->path()) / file).string();
    }
    static brindlebox::PanelImageData Picture(const std::string& file) {
        std::optional<brindlebox::PanelImageData> image = ReadPng(PathOf(file));
        EXPECT_TRUE(image) << file;
        return image.value_or(brindlebox::PanelImageData{});
    }

    static TempFolder* root_;
    static TempFolder* pictures_;
    static CommandResult* run_;
    static nlohmann::json* report_;
};
TempFolder* PanelSnapshotTest::root_ = nullptr;
TempFolder* PanelSnapshotTest::pictures_ = nullptr;
CommandResult* PanelSnapshotTest::run_ = nullptr;
nlohmann::json* PanelSnapshotTest::report_ = nullptr;

const std::vector<std::string> kFiles = {"not-connected.png", "update-available.png",
                                         "updating.png",      "preferences.png",
                                         "deck-inputs.png",   "effects.png",
                                         "midi.png"};

TEST_F(PanelSnapshotTest, WritesTheSevenPicturesAtTheClientSizeAndNamesThemInTheReport) {
    ASSERT_EQ(run_->exitStatus, 0) << run_->out << run_->err;
    const nlohmann::json& report = *report_;
    ASSERT_TRUE(report.is_object()) << run_->out;
    EXPECT_TRUE(report["ok"].get<bool>());
    ASSERT_EQ(report["pictures"].size(), kFiles.size());
    for (std::size_t i = 0; i < kFiles.size(); ++i) {
        const nlohmann::json& p = report["pictures"][i];
        SCOPED_TRACE(kFiles[i]);
        EXPECT_EQ(p["file"], kFiles[i]);
        EXPECT_EQ(p["path"], PathOf(kFiles[i]));
        EXPECT_TRUE(p["ok"].get<bool>()) << p.dump();
        EXPECT_GT(p["places_checked"].get<int>(), 0);
        EXPECT_FALSE(p["shows"].get<std::string>().empty());
        EXPECT_TRUE(report["checks"][brindlebox::JsonKey("picture " + kFiles[i])].get<bool>());
        const brindlebox::PanelImageData image = Picture(kFiles[i]);
        EXPECT_EQ(image.width, kPanelClientWidth);
        EXPECT_EQ(image.height, kPanelClientHeight);
    }
    EXPECT_EQ(report["firmware"]["before"], "1.2.100");
    EXPECT_EQ(report["firmware"]["after"], report["firmware"]["built_in"]);
    EXPECT_TRUE(report["settings_restored"].get<bool>());
}

// The lamp row and the USB port lamps of each picture that has them, at the positions of the
// panel's layout: the state each step left calls for these colours.
TEST_F(PanelSnapshotTest, LampsAndPortLampsShowTheStateOfEachStep) {
    struct Case {
        const char* file;
        bool connected;
        bool updating;
    };
    const Case cases[] = {
        {"not-connected.png", false, false},
        {"update-available.png", true, false},
        {"updating.png", true, true},
        {"preferences.png", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const brindlebox::PanelImageData image = Picture(c.file);
        ASSERT_EQ(image.width, kPanelClientWidth);
        PanelState state;
        state.isConnected = c.connected;
        state.isUpdating = c.updating;
        const std::vector<PanelLamp> lamps = LampRow(state);
        ASSERT_EQ(lamps.size(), c.connected ? 19u : 14u);
        std::vector<Colour> seen;
        for (const PanelLamp& lamp : lamps) seen.push_back(ColourAt(image, lamp.x, lamp.y));
        const auto green = std::count(seen.begin(), seen.end(), Colour::Green);
        if (!c.connected) {
            // The searching lamp, one of them; all the others grey.
            EXPECT_EQ(green, 1);
            EXPECT_EQ(std::count(seen.begin(), seen.end(), Colour::Grey), 13);
        } else if (c.updating) {
            // Part way: the lamps up to the progress green, the rest grey, as the panel's
            // rule has them for that progress.
            ASSERT_GT(green, 0);
            ASSERT_LT(green, 19);
            state.updateProgress = static_cast<int>((green - 1) * 100 + 18) / 19;
            const std::vector<PanelLamp> wanted = LampRow(state);
            for (std::size_t i = 0; i < wanted.size(); ++i)
                EXPECT_EQ(seen[i], LampColour(wanted[i].image)) << "lamp " << i;
        } else {
            EXPECT_EQ(std::count(seen.begin(), seen.end(), Colour::Grey), 19);
        }
        if (!c.connected) continue;
        // The mixer is on its first USB port (A) and no other host is on B.
        for (const PanelPortRow& row : PortRowTable)
            EXPECT_EQ(ColourAt(image, kPortLampX, row.y), row.port == 1 ? Colour::Blue : Colour::Grey)
                << "port " << row.letter;
    }
}

// The controls moved on the mixer before the pages were pictured show on them.
TEST_F(PanelSnapshotTest, ThePagesShowTheControlsMovedOnTheMixer) {
    struct Case {
        const char* file;
        const char* radio;  // a radio button the moves switched on
        const char* off;    // one of its group they switched off
    };
    const Case cases[] = {
        {"preferences.png", "Mono", "Stereo"},
        {"effects.png", "Hold Echo", "Echo"},
    };
    const auto centre = [](const char* label) {
        for (const PanelRadioButton& b : RadioButtonTable)
            if (std::string(b.label) == label) return b;
        ADD_FAILURE() << label;
        return RadioButtonTable[0];
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const brindlebox::PanelImageData image = Picture(c.file);
        ASSERT_EQ(image.width, kPanelClientWidth);
        EXPECT_EQ(ColourAt(image, centre(c.radio).x, centre(c.radio).y), Colour::Green);
        EXPECT_NE(ColourAt(image, centre(c.off).x, centre(c.off).y), Colour::Green);
    }
}

// The command's own check: a picture whose lamp shows the wrong colour fails it, naming the
// lamp, as does a picture of the wrong size.
TEST_F(PanelSnapshotTest, TheCommandsCheckFailsAPictureWithAWrongLamp) {
    brindlebox::PanelImageData image = Picture("preferences.png");
    ASSERT_EQ(image.width, kPanelClientWidth);
    brindlebox::PanelExpected expected;
    expected.connected = true;
    expected.page = kPagePreferences;
    expected.port = {1, 0};
    expected.controls[33] = 1;
    expected.controls[49] = 127;
    EXPECT_TRUE(brindlebox::CheckPanelPicture(image, expected).ok());

    struct Case {
        const char* what;
        float x;
        float y;
        std::array<std::uint8_t, 3> colour;
        const char* fault;
    };
    PanelState connected;
    connected.isConnected = true;
    const PanelLamp lamp = LampRow(connected)[4];
    const Case cases[] = {
        {"a grey lamp lit green", lamp.x, lamp.y, {0x3C, 0xF0, 0x6E}, "lamp 4"},
        {"port A's lamp grey", kPortLampX, PortRowTable[0].y, {0x4A, 0x4D, 0x52}, "USB port A"},
        {"port B's lamp blue", kPortLampX, PortRowTable[1].y, {0x2E, 0x6B, 0xFF}, "USB port B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        brindlebox::PanelImageData wrong = image;
        std::uint8_t* p = &wrong.rgba[(static_cast<std::size_t>(c.y) * wrong.width +
                                       static_cast<std::size_t>(c.x)) * 4];
        std::copy(c.colour.begin(), c.colour.end(), p);
        const brindlebox::PanelCheckResult result = brindlebox::CheckPanelPicture(wrong, expected);
        EXPECT_FALSE(result.ok());
        ASSERT_EQ(result.faults.size(), 1u);
        EXPECT_NE(result.faults[0].find(c.fault), std::string::npos) << result.faults[0];
    }
    brindlebox::PanelImageData small = image;
    small.width = 668;
    EXPECT_FALSE(brindlebox::CheckPanelPicture(small, expected).ok());
}

}  // namespace

namespace {

// Without a display and without --snapshot the live panel has nowhere to show: the command
// says so and exits non-zero before it starts the machine.
TEST(PanelWithoutDisplay, SaysSoAndExitsNonZero) {
    std::optional<std::string> saved;
    if (const char* had = std::getenv("DISPLAY")) saved = had;
    unsetenv("DISPLAY");
    TempFolder root;
    const CommandResult run = brindleboxtest::RunCommand(
        {BRINDLEBOX, "--json", "--virtual-time", "--root", root.path(), "panel"});
    if (saved) setenv("DISPLAY", saved->c_str(), 1);
    EXPECT_EQ(run.exitStatus, 2) << run.out << run.err;
    const nlohmann::json report = ParseJson(run.out);
    ASSERT_TRUE(report.is_object()) << run.out;
    EXPECT_FALSE(report["ok"].get<bool>());
    EXPECT_NE(report["error"].get<std::string>().find("no display"), std::string::npos);
}

}  // namespace
