// The control panel as a host opens it: inside the host with the private selector, and as the
// control-panel program that controlPanel starts from "InstallPath" without it.
//
// The program is a process of its own, with a machine of its own on the same machine root: it
// does not reach the mixer of this process, and its windows are not on this process's screen.
// What it did is read from its diagnostic log (one file per process, named by its process id),
// and it is asked to close as the program documents: SIGTERM presses its panel's close box.
// It runs on the wall clock, so those waits are on the wall clock, with a bound.
//
// A program of its own: the diagnostic log is switched on before the library first logs in
// this process.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/asio-host/driver_install.h"
#include "tools/asio-host/tests/host_fixture.h"

extern char** environ;

namespace asiohosttest {
namespace {

constexpr AsioLong kShowInProcessPanelSelector = static_cast<AsioLong>(0xD7286892u);
constexpr char kPanelTitle[] = "Brindlebox Audio Driver Control Panel";
constexpr int kPanelWidth = 669;
constexpr int kPanelHeight = 327;
constexpr auto kProgramBound = std::chrono::seconds(60);

int CountIn(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Host files through the C++ streams (the machine's own file functions take Windows paths).
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits on the wall clock, bounded, for a condition on something outside this machine.
bool WaitOutside(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kProgramBound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool ProcessEnded(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

class ControlPanelTest : public LoggingHostMachineTest {
protected:
    static std::set<std::string> LogFiles() {
        std::set<std::string> files;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(LogFolder(), ec))
            files.insert(entry.path().string());
        return files;
    }

    // The visible panel window on this machine's screen, or 0.
    bbsim_window PanelWindow(bbsim_window_info* info = nullptr) const {
        std::size_t count = 0;
        if (bbsim_screen_list_windows(machine_->machine(), nullptr, 0, &count) != BBSIM_OK)
            return 0;
        std::vector<bbsim_window_info> windows(count + 1);
        if (bbsim_screen_list_windows(machine_->machine(), windows.data(), windows.size(),
                                      &count) != BBSIM_OK)
            return 0;
        for (std::size_t i = 0; i < count && i < windows.size(); ++i)
            if (windows[i].visible && std::string(windows[i].title) == kPanelTitle) {
                if (info) *info = windows[i];
                return windows[i].window;
            }
        return 0;
    }
    // Waits through the machine (its time) for the condition.
    bool WaitOnMachine(const std::function<bool()>& condition, std::uint32_t timeoutMs) {
        auto test = [](void* c) {
            return (*static_cast<const std::function<bool()>*>(c))() ? 1 : 0;
        };
        return bbsim_wait(machine_->machine(), test, const_cast<std::function<bool()>*>(&condition),
                          timeoutMs) == BBSIM_OK;
    }
};

struct PanelCall {
    IASIO* driver = nullptr;
    ASIOError result = ASE_NotPresent;
};

TEST_F(ControlPanelTest, InTheHostThePanelOpensOnItsThreadAndClosesWithEscape) {
    AsioHost* host = StartHost();
    ASSERT_NE(host->driver(), nullptr);
    ASSERT_EQ(host->driver()->future(kShowInProcessPanelSelector, nullptr), ASE_SUCCESS);

    // controlPanel shows the panel modally: the host's window thread calls it.
    PanelCall call{host->driver()};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* c = static_cast<PanelCall*>(p);
            c->result = c->driver->controlPanel();
            return 0;
        },
        &call, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(WaitOnMachine([&] { return PanelWindow() != 0; }, 10000));
    bbsim_window_info info{};
    const bbsim_window window = PanelWindow(&info);
    EXPECT_EQ(info.client_width, kPanelWidth);
    EXPECT_EQ(info.client_height, kPanelHeight);
    // In the host's process the panel reaches the mixer: it asks for all its controls.
    EXPECT_TRUE(
        WaitOnMachine([] { return CountIn(OwnLog(), "Requesting all controls") > 0; }, 10000));
    EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    ASSERT_EQ(bbsim_screen_wait_until_idle(machine_->machine(), window, 10000), BBSIM_OK);
    ASSERT_EQ(bbsim_screen_key_press(machine_->machine(), window, BBSIM_KEY_ESCAPE), BBSIM_OK);
    ASSERT_EQ(WaitForSingleObject(thread, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(thread);
    EXPECT_EQ(call.result, ASE_OK);
    EXPECT_EQ(PanelWindow(), 0u);
    EXPECT_EQ(CountIn(OwnLog(), "Control panel closed"), 1);
    EXPECT_EQ(CountIn(OwnLog(), "CP launch path"), 0);
    // The host streamed on meanwhile, and still does.
    EXPECT_TRUE(host->WaitForBlocks(10, 2000));
}

TEST_F(ControlPanelTest, WithoutTheSelectorTheInstalledProgramShowsItsPanelAndEnds) {
    AsioHost* host = StartHost();
    ASSERT_NE(host->driver(), nullptr);
    const std::set<std::string> before = LogFiles();
    EXPECT_EQ(host->driver()->controlPanel(), ASE_OK);
    EXPECT_EQ(
        CountIn(OwnLog(), std::string("CP launch path: ") + asiohost::kInstalledControlPanelPath),
        1);
    EXPECT_EQ(PanelWindow(), 0u);  // not in this process

    // The program's log: a new file, named by its process id.
    std::string childLog;
    ASSERT_TRUE(WaitOutside([&] {
        for (const std::string& file : LogFiles())
            if (!before.count(file) && file != LogOf(::getpid()) &&
                CountIn(ReadFile(file), "AAsio constructing") > 0) {
                childLog = file;
                return true;
            }
        return false;
    }));
    const std::string name = std::filesystem::path(childLog).stem().string();
    const pid_t pid = static_cast<pid_t>(std::stoul(name.substr(name.rfind('_') + 1), nullptr, 16));
    ASSERT_NE(pid, ::getpid());

    // Asked to close, it presses its panel's close box once the panel shows, then releases
    // the driver object and the library and ends.
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_TRUE(WaitOutside([&] { return ProcessEnded(pid); }));
    const std::string log = ReadFile(childLog);
    const std::size_t closed = log.find("Control panel closed");
    ASSERT_NE(closed, std::string::npos) << log;
    EXPECT_NE(log.find("Finished disposing of AAsio instance", closed), std::string::npos);
    // Its own machine has no mixer: the panel never got to ask one for its controls.
    EXPECT_EQ(CountIn(log, "Requesting all controls"), 0);
    EXPECT_EQ(CountIn(log, "CP launch path"), 0);
}

// Runs the installed program directly with the machine root in its environment, as the
// machine's CreateProcessA does; SIGTERM after `closeAfterLog` shows in its log (empty: never).
// Its exit status, or -1.
int RunProgram(const std::string& root, const std::string& closeAfterLog) {
    const std::string program = root + "/c/Program Files/Marl/ControlPanel.exe";
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (std::string(*e).rfind("BRINDLEBOX_ROOT=", 0) != 0) env.emplace_back(*e);
    env.push_back("BRINDLEBOX_ROOT=" + root);
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    if (!closeAfterLog.empty()) {
        char name[64];
        std::snprintf(name, sizeof name, "/c/temp/MarlAsioLog/MarlAsioLogDLL_%06x.log",
                      static_cast<unsigned>(pid));
        const std::string log = root + name;
        if (WaitOutside([&] { return CountIn(ReadFile(log), closeAfterLog) > 0; }))
            ::kill(pid, SIGTERM);
        else
            ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ControlPanelTest, TheProgramExitsZeroWhenItsPanelRanAndOneWithoutADriver) {
    // Installed and registered on this machine's root: the panel runs until it is closed.
    EXPECT_EQ(RunProgram(Root(), "AAsio constructing"), 0);

    // A root where nothing was installed but the program itself: no driver in the ASIO list.
    std::string bare = (std::filesystem::temp_directory_path() / "brindlebox-bare-XXXXXX").string();
    ASSERT_NE(::mkdtemp(bare.data()), nullptr);
    std::filesystem::create_directories(bare + "/c/Program Files/Marl");
    std::filesystem::copy_file(CONTROL_PANEL_PROGRAM,
                               bare + "/c/Program Files/Marl/ControlPanel.exe");
    EXPECT_EQ(RunProgram(bare, ""), 1);
    std::error_code ec;
    std::filesystem::remove_all(bare, ec);
}

}  // namespace
}  // namespace asiohosttest
