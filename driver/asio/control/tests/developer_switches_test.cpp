// The developer switches: which monitor scripts count as trusted, and what the switches do to
// the shared block and the log.
#include "driver/asio/control/developer_switches.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "driver/asio/control/settings.h"
#include "driver/asio/control/tests/mixer_machine.h"
#include "driver/asio/control/wrapper_list.h"

namespace {

class TrustedFileTest : public win32sim::fixtures::MachineRootTest {
protected:
    void SetUp() override {
        root_.Write("c/temp/monitor/monitor.bat", "echo started\n");
        Chmod("c/temp/monitor", 0755);
        Chmod("c/temp/monitor/monitor.bat", 0644);
    }
    void Chmod(const char* relative, mode_t mode) const {
        ASSERT_EQ(::chmod(root_.Host(relative).c_str(), mode), 0);
    }
    // Changing owners needs the superuser.
    bool Chown(const char* relative, uid_t uid, gid_t gid) const {
        return ::geteuid() == 0 && ::chown(root_.Host(relative).c_str(), uid, gid) == 0;
    }
    static bool Trusted() {
        return uIsTrustedDeveloperFile(kMonitorScriptPath) &&
               uIsTrustedDeveloperFile(kMonitorScriptFolder);
    }
};

TEST_F(TrustedFileTest, OnlyFilesNobodyElseCanChangeAreTrusted) {
    struct Case {
        const char* name;
        mode_t scriptMode;
        mode_t folderMode;
        bool trusted;
    };
    for (const Case& c :
         {Case{"owner-writable only", 0644, 0755, true}, Case{"read-only", 0444, 0555, true},
          Case{"script writable by everyone", 0646, 0755, false},
          Case{"folder writable by everyone", 0644, 0757, false},
          Case{"folder open to all", 0644, 0777, false}}) {
        Chmod("c/temp/monitor/monitor.bat", c.scriptMode);
        Chmod("c/temp/monitor", c.folderMode);
        EXPECT_EQ(Trusted(), c.trusted) << c.name;
    }
    EXPECT_FALSE(uIsTrustedDeveloperFile("c:\\temp\\monitor\\missing.bat"));
}

TEST_F(TrustedFileTest, OwnersAndGroupsOtherThanThisUserOrTheAdministrators) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs the superuser";
    struct Case {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool trusted;
    };
    for (const Case& c : {Case{"another user's script", 4321, 0, 0644, false},
                          Case{"administrators' group may write", 0, 0, 0664, true},
                          Case{"another group may write", 0, 4321, 0664, false},
                          Case{"another group may only read", 0, 4321, 0644, true}}) {
        ASSERT_TRUE(Chown("c/temp/monitor/monitor.bat", c.owner, c.group));
        Chmod("c/temp/monitor/monitor.bat", c.mode);
        EXPECT_EQ(Trusted(), c.trusted) << c.name;
    }
}

class DeveloperSwitchesTest : public controltest::MixerMachineTest {
protected:
    void SetUp() override {
        MixerMachineTest::SetUp();
        PlugMixer();
        wrapper_ = uCreateMarlAudioDeviceInterfaceWrapper(false);
        ASSERT_NE(wrapper_, nullptr);
    }
    void TearDown() override {
        DeleteDeviceWrapper(wrapper_);
        uSetLogThreshold(kInitialLogThreshold);
        MixerMachineTest::TearDown();
    }
    AsioInfoView Info() { return GetAsioInfo(wrapper_); }

    DeviceWrapper* wrapper_ = nullptr;
};

TEST_F(DeveloperSwitchesTest, SchedulingOverridesAndDiagnosticFlags) {
    const std::int32_t words[3] = {3, 20, 960};
    std::string bytes(reinterpret_cast<const char*>(words), sizeof words);
    root_.Write("c/temp/MarlOverrideSchedulingParams.flag", bytes);
    root_.Write("c/temp/MarlKernelLoopback.flag", "");
    root_.Write("c/temp/MarlAsioNotifyTiming.flag", "");
    uApplyDeveloperSwitches(wrapper_);
    EXPECT_EQ(SharedView(Info())->schedulingOverride[0], 3);
    EXPECT_EQ(SharedView(Info())->schedulingOverride[1], 20);
    EXPECT_EQ(SharedView(Info())->schedulingOverride[2], 960);
    EXPECT_FALSE(root_.Exists("c/temp/MarlOverrideSchedulingParams.flag"));
    EXPECT_EQ(SharedView(Info())->kernelLoopback, 1);
    EXPECT_EQ(SharedView(Info())->eraseBuffers, 0);
    EXPECT_EQ(SharedView(Info())->asioNotifyTiming, 1);
    // The stream restarts with the new parameters and the setting ends where it was.
    EXPECT_NE(
        log_->Text().find("Brindlebox: Setting kernel driver buffer millisecs to 9\nSET 72SET "
                          "73Brindlebox: Setting kernel driver buffer millisecs to 8\n"),
        std::string::npos);
    EXPECT_EQ(uGetBufferSizeMillisecs(), 8u);
    EXPECT_EQ(uGetLogThreshold(), kInitialLogThreshold);  // the log's flag is there

    // Only whole words are taken; without the log's flag the log falls silent.
    root_.Write("c/temp/MarlOverrideSchedulingParams.flag", std::string("\x07\0\0\0\x09\0", 6));
    std::filesystem::remove(root_.Host("c/temp/MarlEnableDebugLog.flag"));
    uApplyDeveloperSwitches(wrapper_);
    EXPECT_EQ(SharedView(Info())->schedulingOverride[0], 7);
    EXPECT_EQ(SharedView(Info())->schedulingOverride[1], 20);
    EXPECT_EQ(SharedView(Info())->kernelLoopback, 1);
    EXPECT_EQ(uGetLogThreshold(), 0);
}

TEST_F(DeveloperSwitchesTest, TheMonitorScriptStartsOnlyWhenNobodyElseCanChangeIt) {
    root_.Write("c/temp/MarlAutoLaunchLog.flag", "");
    root_.Write("c/temp/monitor/monitor.bat", "printf '%s\\n' \"$1\" > started.txt\n");
    ASSERT_EQ(::chmod(root_.Host("c/temp/monitor").c_str(), 0777), 0);
    uApplyDeveloperSwitches(wrapper_);
    EXPECT_EQ(log_->Count("Brindlebox: Not starting c:\\temp\\monitor\\monitor.bat: it or its "
                          "folder is not owned by this user or the administrators, or others "
                          "may change it\n"),
              1);

    ASSERT_EQ(::chmod(root_.Host("c/temp/monitor").c_str(), 0755), 0);
    uApplyDeveloperSwitches(wrapper_);
    // The script is a program of the host: wait for it in real time, with a bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (root_.Read("c/temp/monitor/started.txt").empty() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(root_.Read("c/temp/monitor/started.txt"),
              "c:\\temp\\MarlAsioLog\\MarlAsioLogDLL_0001f4.log\n");
}

}  // namespace
