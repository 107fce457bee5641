// The machine's screen through the C interface: a window of the test's own listed, captured,
// clicked, typed at and closed with its close box, and the failures of bad arguments and gone
// windows; the live view without a display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/api/tests/machine_fixture.h"
#include "sim/api/tests/test_window.h"
#include "sim/include/brindlebox_sim.h"

extern "C" int bbsim_screen_check_from_c(void);

// Opening SDL's video (the live view's tests below) connects to the session bus; libdbus keeps
// an allocation of its own after SDL_Quit. It is the library's, not the view's; nothing else is
// suppressed.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

namespace {

using bbsim_test::Seen;
using bbsim_test::TestWindow;
using bbsim_test::WindowLook;

TEST(BrindleboxSimScreenHeader, CompilesAndWorksFromC) {
    EXPECT_EQ(bbsim_screen_check_from_c(), 0);
}

bbsim_window Id(HWND window) {
    return reinterpret_cast<std::uintptr_t>(window);
}

class BrindleboxSimScreenTest : public bbsim_test::MachineTest {
protected:
    BrindleboxSimScreenTest() : MachineTest("bbsim-screen-") {}
    void TearDown() override {
        window_.reset();
        MachineTest::TearDown();
    }

    TestWindow& Open(const std::string& title) {
        WindowLook look;
        look.title = title;
        window_.emplace(look);
        EXPECT_EQ(bbsim_screen_wait_until_idle(machine_, id(), 10000), BBSIM_OK)
            << bbsim_last_error();
        return *window_;
    }
    bbsim_window id() const { return Id(window_->window()); }

    std::vector<bbsim_window_info> List() {
        size_t count = 0;
        EXPECT_EQ(bbsim_screen_list_windows(machine_, nullptr, 0, &count), BBSIM_OK);
        std::vector<bbsim_window_info> windows(count + 1);
        size_t again = 0;
        EXPECT_EQ(bbsim_screen_list_windows(machine_, windows.data(), windows.size(), &again),
                  BBSIM_OK);
        windows.resize(std::min(again, windows.size()));
        return windows;
    }
    std::optional<bbsim_window_info> Find(bbsim_window window) {
        for (const bbsim_window_info& info : List())
            if (info.window == window) return info;
        return std::nullopt;
    }

    struct Picture {
        int32_t width = 0;
        int32_t height = 0;
        std::vector<uint8_t> rgba;
        std::vector<uint8_t> At(int x, int y) const {
            const auto* p = &rgba[static_cast<size_t>((y * width + x) * 4)];
            return {p[0], p[1], p[2], p[3]};
        }
    };
    Picture Capture(bbsim_window window) {
        Picture picture;
        EXPECT_EQ(bbsim_screen_capture(machine_, window, nullptr, 0, &picture.width,
                                       &picture.height, 1000),
                  BBSIM_OK)
            << bbsim_last_error();
        picture.rgba.resize(static_cast<size_t>(picture.width * picture.height * 4));
        EXPECT_EQ(bbsim_screen_capture(machine_, window, picture.rgba.data(), picture.rgba.size(),
                                       &picture.width, &picture.height, 1000),
                  BBSIM_OK)
            << bbsim_last_error();
        return picture;
    }

    std::optional<TestWindow> window_;
};

TEST_F(BrindleboxSimScreenTest, AWindowIsListedCapturedClickedTypedAtAndClosed) {
    TestWindow& w = Open("screen test window");
    const std::optional<bbsim_window_info> info = Find(id());
    ASSERT_TRUE(info.has_value());
    EXPECT_STREQ(info->title, "screen test window");
    EXPECT_EQ(info->client_width, 160);
    EXPECT_EQ(info->client_height, 100);
    EXPECT_EQ(info->thread_id, w.threadId());
    EXPECT_EQ(info->visible, 1);
    EXPECT_EQ(info->drop_down_list, 0);
    POINT origin{0, 0};
    ClientToScreen(w.window(), &origin);
    EXPECT_EQ(info->client_x, origin.x);
    EXPECT_EQ(info->client_y, origin.y);

    // The background, the button's corners from inside and outside, and the far corner.
    const Picture picture = Capture(id());
    ASSERT_EQ(picture.width, 160);
    ASSERT_EQ(picture.height, 100);
    const std::vector<uint8_t> grey{200, 200, 200, 255};
    const std::vector<uint8_t> blue{20, 90, 220, 255};
    struct Probe {
        int x, y;
        const std::vector<uint8_t>* colour;
    } probes[] = {{0, 0, &grey},    {39, 30, &grey},  {40, 30, &blue}, {119, 69, &blue},
                  {120, 69, &grey}, {119, 70, &grey}, {159, 99, &grey}};
    for (const Probe& p : probes) EXPECT_EQ(picture.At(p.x, p.y), *p.colour) << p.x << "," << p.y;

    // A click on the button and a right button pressed beside it arrive at the client points.
    ASSERT_EQ(bbsim_screen_click(machine_, id(), 60, 45), BBSIM_OK) << bbsim_last_error();
    ASSERT_EQ(bbsim_screen_mouse_down(machine_, id(), 5, 6, BBSIM_BUTTON_RIGHT), BBSIM_OK);
    ASSERT_EQ(bbsim_screen_mouse_up(machine_, id(), 7, 8, BBSIM_BUTTON_RIGHT), BBSIM_OK);
    ASSERT_EQ(bbsim_screen_key_press(machine_, id(), BBSIM_KEY_ENTER), BBSIM_OK);
    ASSERT_EQ(bbsim_screen_key_press(machine_, id(), BBSIM_KEY_ESCAPE), BBSIM_OK);
    ASSERT_EQ(bbsim_screen_wait_until_idle(machine_, id(), 10000), BBSIM_OK);
    const std::vector<Seen> mouse{
        {WM_MOUSEMOVE, 0, 60, 45}, {WM_LBUTTONDOWN, MK_LBUTTON, 60, 45},
        {WM_LBUTTONUP, 0, 60, 45}, {WM_RBUTTONDOWN, MK_RBUTTON, 5, 6},
        {WM_RBUTTONUP, 0, 7, 8},
    };
    std::vector<Seen> seen = w.seen();
    std::erase_if(seen, [](const Seen& s) { return s.message == WM_KEYDOWN; });
    EXPECT_EQ(seen, mouse);
    const std::vector<Seen> keys{{WM_KEYDOWN, VK_RETURN, 0, 0}, {WM_KEYDOWN, VK_ESCAPE, 0, 0}};
    EXPECT_EQ(w.Of(WM_KEYDOWN), keys);

    // The close box: the window procedure is asked to close, the window goes, its thread ends.
    ASSERT_EQ(bbsim_screen_press_close_box(machine_, id()), BBSIM_OK) << bbsim_last_error();
    ASSERT_TRUE(w.Ended(10000));
    EXPECT_EQ(w.Of(WM_CLOSE).size(), 1u);
    EXPECT_FALSE(Find(id()).has_value());
}

TEST_F(BrindleboxSimScreenTest, APictureIsWrittenAsAPngFileOfTheClientSize) {
    Open("png window");
    const std::string path = (root_ / "window.png").string();
    ASSERT_EQ(bbsim_screen_write_png(machine_, id(), path.c_str(), 1000), BBSIM_OK)
        << bbsim_last_error();
    std::ifstream file(path, std::ios::binary);
    std::vector<unsigned char> head(24);
    file.read(reinterpret_cast<char*>(head.data()), 24);
    ASSERT_TRUE(file);
    EXPECT_EQ(std::memcmp(head.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    auto be32 = [&head](int at) {
        return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3];
    };
    EXPECT_EQ(be32(16), 160);  // IHDR width and height
    EXPECT_EQ(be32(20), 100);
    EXPECT_EQ(bbsim_screen_write_png(machine_, id(), (root_ / "no/such/dir.png").c_str(), 1000),
              BBSIM_E_FILE);
    EXPECT_STRNE(bbsim_last_error(), "");
}

// Every failure is a code with a text, and nothing is written where it fails.
TEST_F(BrindleboxSimScreenTest, BadArgumentsAndGoneWindowsFailWithTheirCodes) {
    TestWindow& w = Open("bad arguments");
    const bbsim_window window = id();
    int32_t width = -1;
    int32_t height = -1;
    size_t count = 0;
    bbsim_window_info info;
    uint8_t small[160 * 100 * 4 - 1];
    bbsim_live_view_config fast;
    bbsim_live_view_config_init(&fast);
    fast.refresh_ms = 1;
    bbsim_machine* m = machine_;
    struct Case {
        const char* what;
        int code;
        std::function<int()> call;
    } cases[] = {
        {"list: no machine", BBSIM_E_INVALID,
         [&] { return bbsim_screen_list_windows(nullptr, &info, 1, &count); }},
        {"list: no count", BBSIM_E_INVALID,
         [&] { return bbsim_screen_list_windows(m, &info, 1, nullptr); }},
        {"list: no array", BBSIM_E_INVALID,
         [&] { return bbsim_screen_list_windows(m, nullptr, 1, &count); }},
        {"capture: window 0", BBSIM_E_INVALID,
         [&] { return bbsim_screen_capture(m, 0, small, sizeof small, &width, &height, 0); }},
        {"capture: no size", BBSIM_E_INVALID,
         [&] { return bbsim_screen_capture(m, window, small, sizeof small, nullptr, &height, 0); }},
        {"capture: no pixels with a capacity", BBSIM_E_INVALID,
         [&] { return bbsim_screen_capture(m, window, nullptr, 4, &width, &height, 0); }},
        {"capture: buffer one byte short", BBSIM_E_INVALID,
         [&] { return bbsim_screen_capture(m, window, small, sizeof small, &width, &height, 0); }},
        {"capture: no machine", BBSIM_E_INVALID,
         [&] {
             return bbsim_screen_capture(nullptr, window, small, sizeof small, &width, &height, 0);
         }},
        {"png: no path", BBSIM_E_INVALID,
         [&] { return bbsim_screen_write_png(m, window, nullptr, 0); }},
        {"mouse: unknown button", BBSIM_E_INVALID,
         [&] { return bbsim_screen_mouse_down(m, window, 1, 1, 7); }},
        {"mouse: outside the window", BBSIM_E_STATE,
         [&] { return bbsim_screen_mouse_move(m, window, 500, 1); }},
        {"key: 0", BBSIM_E_INVALID, [&] { return bbsim_screen_key_press(m, window, 0); }},
        {"key: 255", BBSIM_E_INVALID, [&] { return bbsim_screen_key_press(m, window, 255); }},
        {"list item: not a list", BBSIM_E_STATE,
         [&] { return bbsim_screen_choose_list_item(m, window, 0); }},
        {"list item: -1", BBSIM_E_INVALID,
         [&] { return bbsim_screen_choose_list_item(m, window, -1); }},
        {"idle: no machine", BBSIM_E_INVALID,
         [&] { return bbsim_screen_wait_until_idle(nullptr, window, 0); }},
        {"view: refresh 1 ms", BBSIM_E_INVALID, [&] { return bbsim_live_view_start(m, &fast); }},
        {"view: none to stop", BBSIM_E_STATE, [&] { return bbsim_live_view_stop(m); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.code) << c.what;
        EXPECT_STRNE(bbsim_last_error(), "") << c.what;
    }
    // The short buffer still learnt the size.
    EXPECT_EQ(width, 160);
    EXPECT_EQ(height, 100);
    ASSERT_EQ(bbsim_screen_list_windows(m, nullptr, 0, &count), BBSIM_OK);
    EXPECT_STREQ(bbsim_last_error(), "");  // a success clears it

    // A hidden window takes no input; its close box cannot be pressed.
    ShowWindow(w.window(), SW_HIDE);
    EXPECT_EQ(bbsim_screen_click(m, window, 1, 1), BBSIM_E_STATE);
    EXPECT_NE(std::strstr(bbsim_last_error(), "hidden"), nullptr) << bbsim_last_error();
    EXPECT_EQ(bbsim_screen_press_close_box(m, window), BBSIM_E_STATE);
    EXPECT_EQ(Find(window)->visible, 0);
    ShowWindow(w.window(), SW_SHOW);

    // Once the window is gone, every function names it gone.
    PostMessageA(w.window(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(w.Ended(10000));
    uint8_t pixels[4];
    struct Gone {
        const char* what;
        int result;
    } gone[] = {
        {"capture", bbsim_screen_capture(m, window, pixels, sizeof pixels, &width, &height, 0)},
        {"png", bbsim_screen_write_png(m, window, (root_ / "gone.png").c_str(), 0)},
        {"move", bbsim_screen_mouse_move(m, window, 1, 1)},
        {"down", bbsim_screen_mouse_down(m, window, 1, 1, BBSIM_BUTTON_LEFT)},
        {"up", bbsim_screen_mouse_up(m, window, 1, 1, BBSIM_BUTTON_LEFT)},
        {"click", bbsim_screen_click(m, window, 1, 1)},
        {"key", bbsim_screen_key_press(m, window, BBSIM_KEY_ENTER)},
        {"close box", bbsim_screen_press_close_box(m, window)},
        {"list item", bbsim_screen_choose_list_item(m, window, 0)},
        {"idle", bbsim_screen_wait_until_idle(m, window, 0)},
    };
    for (const Gone& g : gone) EXPECT_EQ(g.result, BBSIM_E_GONE) << g.what;
    EXPECT_NE(std::strstr(bbsim_last_error(), "no window"), nullptr) << bbsim_last_error();
}

// Without a display server the view does not open and the machine goes on off screen. The
// environment is changed while no machine runs, so no other thread reads it meanwhile.
TEST(BrindleboxSimLiveView, WithoutADisplayTheViewDoesNotOpen) {
    const char* had = std::getenv("DISPLAY");
    const std::optional<std::string> saved = had ? std::optional<std::string>(had) : std::nullopt;
    for (const char* display : {static_cast<const char*>(nullptr), "", ":no-such-display.7"}) {
        if (display)
            setenv("DISPLAY", display, 1);
        else
            unsetenv("DISPLAY");
        const std::string root = (std::filesystem::temp_directory_path() /
                                  ("bbsim-no-display-" + std::to_string(::getpid())))
                                     .string();
        bbsim_machine_config config;
        bbsim_machine_config_init(&config);
        config.root = root.c_str();
        bbsim_machine* machine = nullptr;
        ASSERT_EQ(bbsim_machine_start(&config, &machine), BBSIM_OK) << bbsim_last_error();
        EXPECT_EQ(bbsim_live_view_start(machine, nullptr), BBSIM_E_NO_DISPLAY)
            << (display ? display : "unset");
        EXPECT_STRNE(bbsim_last_error(), "");
        EXPECT_EQ(bbsim_live_view_stop(machine), BBSIM_E_STATE);
        EXPECT_EQ(bbsim_run_for(machine, 10), BBSIM_OK);
        EXPECT_EQ(bbsim_machine_stop(machine), BBSIM_OK) << bbsim_last_error();
        std::filesystem::remove_all(root);
    }
    if (saved)
        setenv("DISPLAY", saved->c_str(), 1);
    else
        unsetenv("DISPLAY");
}

}  // namespace
