// brindlebox panel live on a real X server: a private Xvfb, the command started as a user starts
// it with DISPLAY pointing there, real input from xdotool on the panel's real window and the
// server's screen read back in screenshots. A click on the page button shows the next page; a
// click on "Mono" reaches the mixer as controller 49 with 127, which the command's report names
// once Escape has closed the panel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/asio/panel/panel_layout.h"
#include "driver/asio/panel/panel_tables.h"
#include "sim/liveview/tests/x_server.h"
#include "tools/brindlebox/tests/run_command.h"

extern char** environ;

namespace {

using x11_test::ShellValues;
using x11_test::WallClockWait;

bool IsGreen(std::uint32_t rgb) {
    const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    return g > r + 50 && g > b + 30;
}

// The command, running with its output going to a file, killed if still running at the end.
class Command {
public:
    ~Command() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Start(const std::vector<std::string>& args, const std::string& display,
               const std::string& outPath) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.emplace_back(*e);
        env.push_back("DISPLAY=" + display);
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, (outPath + ".err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) pid_ = -1;
        return spawned == 0;
    }
    // Waits (wall clock) for the command's end; its exit status, or -1 when it did not end.
    int Wait(int seconds) {
        int status = -1;
        const bool ended = WallClockWait(
            [&] {
                int s = 0;
                if (waitpid(pid_, &s, WNOHANG) != pid_) return false;
                status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
                pid_ = -1;
                return true;
            },
            seconds);
        return ended ? status : -1;
    }

private:
    pid_t pid_ = -1;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class PanelLiveOnX : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = x11_test::MissingPrograms();
        if (!missing.empty()) GTEST_SKIP() << x11_test::MissingProgramsMessage(missing);
        std::string error;
        ASSERT_TRUE(server_.Start(800, 600, &error)) << error;
    }
    x11_test::Output X(const std::vector<std::string>& argv) {
        return x11_test::Run(argv, server_.display());
    }
    // The pixel at a point of the panel's client area on the X screen, from a new screenshot.
    bool PixelAt(int x, int y, std::uint32_t* rgb) {
        x11_test::Screenshot shot;
        std::string error;
        if (!x11_test::TakeScreenshot(server_.display(), (folder_.path() + "/screen.png"), &shot,
                                      &error) ||
            shot.width < left_ + x + 1 || shot.height < top_ + y + 1)
            return false;
        *rgb = shot.At(left_ + x, top_ + y);
        return true;
    }
    bool GreenAt(float x, float y) {
        std::uint32_t rgb = 0;
        return PixelAt(static_cast<int>(x), static_cast<int>(y), &rgb) && IsGreen(rgb);
    }
    void Click(const std::string& xid, int x, int y) {
        ASSERT_EQ(X({"xdotool", "mousemove", "--window", xid, std::to_string(x), std::to_string(y),
                     "click", "1"})
                      .status,
                  0);
    }

    x11_test::Xvfb server_;
    brindleboxtest::TempFolder folder_;
    int left_ = 0;
    int top_ = 0;
};

const PanelRadioButton& Radio(const char* label) {
    for (const PanelRadioButton& b : RadioButtonTable)
        if (std::string(b.label) == label) return b;
    return RadioButtonTable[0];
}

TEST_F(PanelLiveOnX, RealClicksTurnThePageAndReachTheMixer) {
    brindleboxtest::TempFolder root;
    const std::string out = folder_.path() + "/report.json";
    Command command;
    ASSERT_TRUE(command.Start(
        {BRINDLEBOX, "--json", "--root", root.path(), "panel"}, server_.display(), out));

    std::string xid;
    ASSERT_TRUE(WallClockWait(
        [&] {
            const x11_test::Output found =
                X({"xdotool", "search", "--name", std::string("^") + kPanelWindowTitle + "$"});
            std::istringstream ids(found.text);
            return found.status == 0 && (ids >> xid) &&
                   xid.find_first_not_of("0123456789") == std::string::npos;
        },
        30))
        << ReadFile(out + ".err");
    auto geometry = ShellValues(X({"xdotool", "getwindowgeometry", "--shell", xid}).text);
    ASSERT_EQ(geometry["WIDTH"], std::to_string(kPanelClientWidth));
    ASSERT_EQ(geometry["HEIGHT"], std::to_string(kPanelClientHeight));
    left_ = std::stoi(geometry["X"]);
    top_ = std::stoi(geometry["Y"]);

    // The panel has the mixer and its controls: main out on stereo.
    const PanelRadioButton& stereo = Radio("Stereo");
    const PanelRadioButton& mono = Radio("Mono");
    ASSERT_TRUE(WallClockWait([&] { return GreenAt(stereo.x, stereo.y); }, 30));

    // "Mono", clicked for real, goes to the mixer, and the panel shows what the mixer has.
    Click(xid, static_cast<int>(mono.x), static_cast<int>(mono.y));
    EXPECT_TRUE(WallClockWait([&] { return GreenAt(mono.x, mono.y); }, 30));

    // The page button shows the Deck Inputs page: one of Deck 1's record sources is on.
    const PanelRadioButton& deck1 = Radio("PH / CD 1");
    const PanelRadioButton& deck1Post = Radio("Deck 1 POST");
    ASSERT_FALSE(GreenAt(deck1.x, deck1.y) || GreenAt(deck1Post.x, deck1Post.y));
    Click(xid, (kPageButtonRect.left + kPageButtonRect.right) / 2,
          (kPageButtonRect.top + kPageButtonRect.bottom) / 2);
    EXPECT_TRUE(WallClockWait(
        [&] { return GreenAt(deck1.x, deck1.y) || GreenAt(deck1Post.x, deck1Post.y); }, 30));

    // Escape in the real window closes the panel; the command reports and ends.
    ASSERT_EQ(X({"xdotool", "windowfocus", "--sync", xid}).status, 0);
    ASSERT_EQ(X({"xdotool", "key", "Escape"}).status, 0);
    ASSERT_EQ(command.Wait(60), 0) << ReadFile(out) << ReadFile(out + ".err");
    const nlohmann::json report = brindleboxtest::ParseJson(ReadFile(out));
    ASSERT_TRUE(report.is_object()) << ReadFile(out);
    EXPECT_TRUE(report["ok"].get<bool>());
    bool monoReached = false;
    for (const nlohmann::json& change : report["mixer_received"])
        monoReached |= change["controller"] == 49 && change["value"] == 127;
    EXPECT_TRUE(monoReached) << report["mixer_received"].dump();
}

}  // namespace
