// The machine's system through the C interface: its root and Windows paths, its threads, the
// multimedia service's drivers, and the limits and restart state the header names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "sim/api/tests/machine_fixture.h"
#include "sim/include/brindlebox_sim.h"

extern "C" int bbsim_system_check_from_c(void);

namespace {

TEST(BrindleboxSimSystemHeader, CompilesAndWorksFromC) {
    EXPECT_EQ(bbsim_system_check_from_c(), 0);
}

class BrindleboxSimSystemTest : public bbsim_test::MachineTest {
protected:
    BrindleboxSimSystemTest() : MachineTest("bbsim-system-") {}

    // The mapped host path, or "" with the failure recorded.
    static std::string Map(const char* windowsPath, int expected = BBSIM_OK) {
        char path[4096];
        size_t length = 0;
        EXPECT_EQ(bbsim_map_windows_path(windowsPath, path, sizeof path, &length), expected)
            << windowsPath << ": " << bbsim_last_error();
        return expected == BBSIM_OK ? std::string(path, length) : std::string();
    }
};

TEST_F(BrindleboxSimSystemTest, TheRootIsTheOneTheMachineStartedWith) {
    size_t length = 0;
    ASSERT_EQ(bbsim_machine_root(nullptr, 0, &length), BBSIM_OK);
    EXPECT_EQ(length, rootText_.size());
    std::string text(length + 1, 'x');
    ASSERT_EQ(bbsim_machine_root(text.data(), text.size(), &length), BBSIM_OK);
    EXPECT_EQ(text, rootText_ + '\0');

    // One byte short of the terminating 0: refused, the length still told, nothing written.
    std::string small(length, 'x');
    size_t told = 0;
    EXPECT_EQ(bbsim_machine_root(small.data(), small.size(), &told), BBSIM_E_INVALID);
    EXPECT_EQ(told, rootText_.size());
    EXPECT_EQ(small, std::string(length, 'x'));
    EXPECT_EQ(bbsim_machine_root(text.data(), text.size(), nullptr), BBSIM_E_INVALID);
    EXPECT_EQ(bbsim_machine_root(nullptr, 8, &told), BBSIM_E_INVALID);
}

TEST_F(BrindleboxSimSystemTest, WindowsPathsMapBelowTheRootAsTheMachinesFilesDo) {
    std::filesystem::create_directories(root_ / "c" / "Windows" / "System32");
    const std::string system = (root_ / "c" / "Windows" / "System32").string();
    struct Case {
        const char* windowsPath;
        std::string host;
    };
    const Case cases[] = {
        // Existing folders match whatever their case; new components keep theirs.
        {"c:\\windows\\system32\\Mx.dll", system + "/Mx.dll"},
        {"C:/WINDOWS/System32/../System32/mx.dll", system + "/mx.dll"},
        // ".." stops at the drive's root; no drive is c:.
        {"c:\\..\\..\\temp\\a.txt", (root_ / "c" / "temp" / "a.txt").string()},
        {"\\temp\\a.txt", (root_ / "c" / "temp" / "a.txt").string()},
    };
    for (const Case& c : cases) EXPECT_EQ(Map(c.windowsPath), c.host) << c.windowsPath;

    for (const char* refused : {"", "q:\\nothing\\here", "\\\\server\\share\\x", "c:\\a<b"})
        Map(refused, BBSIM_E_INVALID);
    EXPECT_EQ(bbsim_map_windows_path(nullptr, nullptr, 0, nullptr), BBSIM_E_INVALID);
    char tiny[4];
    size_t length = 0;
    EXPECT_EQ(bbsim_map_windows_path("c:\\temp", tiny, sizeof tiny, &length), BBSIM_E_INVALID);
    EXPECT_EQ(length, (root_ / "c" / "temp").string().size());
}

TEST_F(BrindleboxSimSystemTest, ThreadsAreCountedWhileTheMachineRunsAndAfterItStopped) {
    // The test's own thread joined the machine by starting it.
    const int running = bbsim_machine_thread_count();
    EXPECT_GE(running, 1);
    bbsim_mixer_config config;
    bbsim_mixer_config_init(&config);
    bbsim_mixer* mixer = nullptr;
    ASSERT_EQ(bbsim_mixer_plug(machine_, &config, &mixer), BBSIM_OK) << bbsim_last_error();
    EXPECT_GE(bbsim_machine_thread_count(), running);

    ASSERT_EQ(bbsim_machine_stop(machine_), BBSIM_OK) << bbsim_last_error();
    machine_ = nullptr;
    EXPECT_EQ(bbsim_machine_thread_count(), 0);
}

TEST_F(BrindleboxSimSystemTest, MidiDriversUnloadWhenNoneIsOpen) {
    // Nothing loaded: nothing to end, and the next session loads afresh.
    EXPECT_EQ(bbsim_machine_unload_midi_drivers(machine_), BBSIM_OK) << bbsim_last_error();
    EXPECT_EQ(bbsim_machine_unload_midi_drivers(machine_), BBSIM_OK) << bbsim_last_error();
    EXPECT_EQ(bbsim_machine_unload_midi_drivers(nullptr), BBSIM_E_INVALID);
}

TEST_F(BrindleboxSimSystemTest, TheNamedLimitsAreTheMixersOwn) {
    bbsim_mixer_config config;
    bbsim_mixer_config_init(&config);
    bbsim_mixer* mixer = nullptr;
    ASSERT_EQ(bbsim_mixer_plug(machine_, &config, &mixer), BBSIM_OK) << bbsim_last_error();
    struct Case {
        const char* what;
        int result;
        int expected;
    };
    const Case cases[] = {
        {"drift at the top", bbsim_mixer_set_drift(mixer, BBSIM_MAX_DRIFT_PPM), BBSIM_OK},
        {"drift at the bottom", bbsim_mixer_set_drift(mixer, -BBSIM_MAX_DRIFT_PPM), BBSIM_OK},
        {"drift above", bbsim_mixer_set_drift(mixer, BBSIM_MAX_DRIFT_PPM + 1), BBSIM_E_INVALID},
        {"drift below", bbsim_mixer_set_drift(mixer, -BBSIM_MAX_DRIFT_PPM - 1), BBSIM_E_INVALID},
        {"delay at the top", bbsim_mixer_set_loopback_delay(mixer, BBSIM_MAX_LOOPBACK_DELAY_FRAMES),
         BBSIM_OK},
        {"delay above", bbsim_mixer_set_loopback_delay(mixer, BBSIM_MAX_LOOPBACK_DELAY_FRAMES + 1),
         BBSIM_E_INVALID},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST_F(BrindleboxSimSystemTest, APowerCycleIsNoUpdateRestartPending) {
    // Switched off and on, the mixer starts again at once: no restart is left pending.
    bbsim_mixer_config config;
    bbsim_mixer_config_init(&config);
    bbsim_mixer* mixer = nullptr;
    ASSERT_EQ(bbsim_mixer_plug(machine_, &config, &mixer), BBSIM_OK) << bbsim_last_error();
    bbsim_mixer_state state{};
    state.restarting = -1;
    ASSERT_EQ(bbsim_mixer_get_state(mixer, &state), BBSIM_OK);
    EXPECT_EQ(state.restarting, 0);
    ASSERT_EQ(bbsim_mixer_power_cycle(mixer), BBSIM_OK);
    ASSERT_EQ(bbsim_mixer_get_state(mixer, &state), BBSIM_OK);
    EXPECT_EQ(state.restarting, 0);
    EXPECT_EQ(state.restarts, 1u);
}

}  // namespace
