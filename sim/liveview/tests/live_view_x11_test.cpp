// The live view on a real X server: a private Xvfb, the machine on the wall clock with a window
// of the test's own, real input from xdotool, and a screenshot of the server's screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "sim/api/tests/test_window.h"
#include "sim/include/brindlebox_sim.h"
#include "sim/liveview/tests/x_server.h"

// SDL's session bus connection (libdbus, for the screen saver and input methods) keeps an
// allocation of libdbus's own after SDL_Quit; it is the library's, not the view's. Nothing else
// is suppressed.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

namespace {

using x11_test::ShellValues;
using x11_test::WallClockWait;

using bbsim_test::Seen;
using bbsim_test::TestWindow;
using bbsim_test::WindowLook;
class LiveViewOnX : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = x11_test::MissingPrograms();
        if (!missing.empty()) GTEST_SKIP() << x11_test::MissingProgramsMessage(missing);
        std::string error;
        ASSERT_TRUE(server_.Start(640, 480, &error)) << error;
        // The environment changes before the machine and the view have threads to read it.
        if (const char* had = std::getenv("DISPLAY")) savedDisplay_ = had;
        setenv("DISPLAY", server_.display().c_str(), 1);
        changedDisplay_ = true;

        root_ = std::filesystem::temp_directory_path() / ("bbsim-x11-" + std::to_string(getpid()));
        std::filesystem::create_directories(root_);
        rootText_ = root_.string();
        bbsim_machine_config config;
        bbsim_machine_config_init(&config);
        config.clock = BBSIM_CLOCK_REAL;
        config.root = rootText_.c_str();
        ASSERT_EQ(bbsim_machine_start(&config, &machine_), BBSIM_OK) << bbsim_last_error();
    }
    // The view, the window and the machine go before the server, so that no X client loses its
    // display under it.
    void TearDown() override {
        if (viewOpen_) {
            EXPECT_EQ(bbsim_live_view_stop(machine_), BBSIM_OK) << bbsim_last_error();
        }
        window_.reset();
        if (machine_) {
            EXPECT_EQ(bbsim_machine_stop(machine_), BBSIM_OK) << bbsim_last_error();
        }
        if (changedDisplay_) {
            if (savedDisplay_)
                setenv("DISPLAY", savedDisplay_->c_str(), 1);
            else
                unsetenv("DISPLAY");
        }
        if (!root_.empty()) std::filesystem::remove_all(root_);
    }

    x11_test::Output X(const std::vector<std::string>& argv) {
        return x11_test::Run(argv, server_.display());
    }
    // The X window titled `title`, searched for until it shows (at most 20 s).
    std::string FindRealWindow(const std::string& title) {
        std::string found;
        WallClockWait(
            [&] {
                const x11_test::Output out = X({"xdotool", "search", "--name", "^" + title + "$"});
                std::istringstream ids(out.text);
                std::string id;
                if (out.status == 0 && (ids >> id) &&
                    id.find_first_not_of("0123456789") == std::string::npos)
                    found = id;
                return !found.empty();
            },
            20);
        return found;
    }

    x11_test::Xvfb server_;
    std::optional<std::string> savedDisplay_;
    bool changedDisplay_ = false;
    std::filesystem::path root_;
    std::string rootText_;
    bbsim_machine* machine_ = nullptr;
    bool viewOpen_ = false;
    std::optional<TestWindow> window_;
};

TEST_F(LiveViewOnX, ARealClickReachesTheMachineWindowAndItsPixelsShow) {
    WindowLook look;
    look.title = "bbsim live view " + std::to_string(getpid());
    window_.emplace(look);
    TestWindow& w = *window_;
    ASSERT_EQ(bbsim_live_view_start(machine_, nullptr), BBSIM_OK) << bbsim_last_error();
    viewOpen_ = true;
    EXPECT_EQ(bbsim_live_view_start(machine_, nullptr), BBSIM_E_STATE);

    const std::string xid = FindRealWindow(look.title);
    ASSERT_FALSE(xid.empty()) << "no X window titled " << look.title;
    auto geometry = ShellValues(X({"xdotool", "getwindowgeometry", "--shell", xid}).text);
    ASSERT_EQ(geometry["WIDTH"], "160");
    ASSERT_EQ(geometry["HEIGHT"], "100");
    const int left = std::stoi(geometry["X"]);
    const int top = std::stoi(geometry["Y"]);

    // The window's picture reaches the X screen: the button inside, the background around it.
    const std::uint32_t blue = 0x145ADC;
    const std::uint32_t grey = 0xC8C8C8;
    x11_test::Screenshot shot;
    std::string error;
    const std::string png = (root_ / "screen.png").string();
    const bool shown = WallClockWait(
        [&] {
            return x11_test::TakeScreenshot(server_.display(), png, &shot, &error) &&
                   shot.width >= left + 160 && shot.height >= top + 100 &&
                   shot.At(left + 80, top + 50) == blue && shot.At(left + 5, top + 5) == grey;
        },
        20);
    ASSERT_TRUE(shown) << error << " pixel at the button: " << std::hex
                       << (shot.pixels.empty() ? 0u : shot.At(left + 80, top + 50));
    EXPECT_EQ(shot.At(left + 40, top + 30), blue);  // the button's corners
    EXPECT_EQ(shot.At(left + 119, top + 69), blue);
    EXPECT_EQ(shot.At(left + 39, top + 30), grey);
    EXPECT_EQ(shot.At(left + 159, top + 99), grey);

    // The real pointer onto the button, a click: the machine window's procedure sees it there.
    ASSERT_EQ(X({"xdotool", "mousemove", "--window", xid, "60", "45", "click", "1"}).status, 0);
    auto clicked = [](void* window) {
        return static_cast<int>(static_cast<TestWindow*>(window)->Of(WM_LBUTTONUP).size());
    };
    ASSERT_EQ(bbsim_wait(machine_, clicked, &w, 20000), BBSIM_OK) << bbsim_last_error();
    const std::vector<Seen> downs = w.Of(WM_LBUTTONDOWN);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0], (Seen{WM_LBUTTONDOWN, MK_LBUTTON, 60, 45}));
    EXPECT_EQ(w.Of(WM_LBUTTONUP)[0], (Seen{WM_LBUTTONUP, 0, 60, 45}));

    // Keys of the focused real window reach the machine window.
    ASSERT_EQ(X({"xdotool", "windowfocus", "--sync", xid}).status, 0);
    ASSERT_EQ(X({"xdotool", "key", "Return", "Escape"}).status, 0);
    auto typed = [](void* window) {
        return static_cast<int>(static_cast<TestWindow*>(window)->Of(WM_KEYDOWN).size() >= 2);
    };
    ASSERT_EQ(bbsim_wait(machine_, typed, &w, 20000), BBSIM_OK) << bbsim_last_error();
    const std::vector<Seen> keys{{WM_KEYDOWN, VK_RETURN, 0, 0}, {WM_KEYDOWN, VK_ESCAPE, 0, 0}};
    EXPECT_EQ(w.Of(WM_KEYDOWN), keys);

    // A new title shows on the real window; a machine window that goes takes its real one along.
    const std::string renamed = look.title + " renamed";
    SetWindowTextA(w.window(), renamed.c_str());
    EXPECT_FALSE(FindRealWindow(renamed).empty());
    PostMessageA(w.window(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(w.Ended(20000));
    EXPECT_TRUE(WallClockWait(
        [&] {
            return X({"xdotool", "search", "--name", "^" + renamed + "$"}).status != 0;
        },
        20));
}

}  // namespace
