#include "platform/win32/machine_root.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/tests/machine_root_fixture.h"

namespace win32sim {
namespace {

using fixtures::MachineRootTest;

class PathMappingTest : public MachineRootTest {
protected:
    void SetUp() override {
        root_.MakeFolder("c/Temp/MarlAsioLog");
        root_.Write("c/Temp/Log.TXT", "x");
    }
};

struct MappingCase {
    const char* windowsPath;
    const char* expected;  // below the root
    bool parentExists;
    bool isDriveRoot;
};

TEST_F(PathMappingTest, MapsBelowTheRootMatchingCaseInsensitively) {
    const MappingCase cases[] = {
        {"c:\\temp\\log.txt", "c/Temp/Log.TXT", true, false},
        {"C:/TEMP/new.txt", "c/Temp/new.txt", true, false},
        {"c:\\temp\\marlasiolog\\MarlAsioLogDLL_0001f4.log",
         "c/Temp/MarlAsioLog/MarlAsioLogDLL_0001f4.log", true, false},
        {"c:\\temp\\missing\\x.log", "c/Temp/missing/x.log", false, false},
        {"c:\\temp\\.\\\\log.txt", "c/Temp/Log.TXT", true, false},
        {"c:\\temp\\sub\\..\\log.txt", "c/Temp/Log.TXT", true, false},
        {"c:\\..\\..\\etc\\passwd", "c/etc/passwd", false, false},
        {"c:\\temp\\..\\..\\..\\x", "c/x", true, false},
        {"..\\..\\x", "c/x", true, false},
        {"temp\\log.txt", "c/Temp/Log.TXT", true, false},
        {"/tmp/elsewhere", "c/tmp/elsewhere", false, false},
        {"c:temp", "c/Temp", true, false},
        {"c:\\", "c", true, true},
        {"C:", "c", true, true},
    };
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.windowsPath);
        HostPath host;
        ASSERT_EQ(MapWindowsPath(c.windowsPath, &host), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(host.path, root_.Host(c.expected));
        EXPECT_EQ(host.parentExists, c.parentExists);
        EXPECT_EQ(host.isDriveRoot, c.isDriveRoot);
    }
}

TEST_F(PathMappingTest, RefusesPathsWithoutAFolderOrWithForbiddenNames) {
    const std::pair<const char*, DWORD> cases[] = {
        {"", ERROR_PATH_NOT_FOUND},
        {"d:\\x", ERROR_PATH_NOT_FOUND},  // no such drive
        {"\\\\server\\share\\x", ERROR_PATH_NOT_FOUND},
        {"c:\\temp\\a<b", ERROR_INVALID_NAME},
        {"c:\\temp\\stream:name", ERROR_INVALID_NAME},
        {"c:\\temp\\what?", ERROR_INVALID_NAME},
        {"c:\\temp\\star*", ERROR_INVALID_NAME},
        {"c:\\temp\\\"quoted\"", ERROR_INVALID_NAME},
        {"c:\\temp\\line\nbreak", ERROR_INVALID_NAME},
    };
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(path);
        HostPath host;
        EXPECT_EQ(MapWindowsPath(path, &host), error);
    }
    HostPath host;
    EXPECT_EQ(MapWindowsPath(nullptr, &host), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(PathMappingTest, OtherDrivesExistWhenTheirFolderDoes) {
    root_.MakeFolder("d");
    HostPath host;
    ASSERT_EQ(MapWindowsPath("D:\\Data", &host), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(host.path, root_.Host("d/Data"));
}

TEST_F(PathMappingTest, PrefersTheExactNameAmongSeveralCaseVariants) {
    root_.MakeFolder("c/Data");
    root_.MakeFolder("c/DATA");
    HostPath host;
    ASSERT_EQ(MapWindowsPath("c:\\Data", &host), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(host.path, root_.Host("c/Data"));
    ASSERT_EQ(MapWindowsPath("c:\\data", &host), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(host.path, root_.Host("c/DATA"));  // the first variant in sorted order
}

TEST(DevicePathTest, RecognizesBothDeviceNamespaces) {
    EXPECT_TRUE(IsDevicePath("\\\\?\\usb#vid_0000#pid_0000"));
    EXPECT_TRUE(IsDevicePath("\\\\.\\isopump0"));
    EXPECT_TRUE(IsDevicePath("//./isopump0"));
    EXPECT_FALSE(IsDevicePath("\\\\server\\share"));
    EXPECT_FALSE(IsDevicePath("c:\\temp"));
    EXPECT_FALSE(IsDevicePath("\\\\?"));
    EXPECT_FALSE(IsDevicePath(nullptr));
}

TEST_F(PathMappingTest, HostPathsBelowADriveReadAsWindowsPaths) {
    std::string windows;
    ASSERT_TRUE(HostToWindowsPath(root_.Host("c/Temp/Log.TXT"), &windows));
    EXPECT_EQ(windows, "c:\\Temp\\Log.TXT");
    ASSERT_TRUE(HostToWindowsPath(root_.Host("c"), &windows));
    EXPECT_EQ(windows, "c:\\");
    EXPECT_FALSE(HostToWindowsPath(root_.Host("registry/HKEY_CURRENT_USER.reg"), &windows));
    EXPECT_FALSE(HostToWindowsPath("/usr/bin/env", &windows));
}

// Sets an environment variable for the scope of a test and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(MachineRootChoiceTest, FollowsTheEnvironmentUnlessSetExplicitly) {
    SetMachineRoot("");
    {
        ScopedEnv root("BRINDLEBOX_ROOT", "/srv/machine");
        EXPECT_EQ(MachineRoot(), "/srv/machine");
        SetMachineRoot("/explicit/root/");
        EXPECT_EQ(MachineRoot(), "/explicit/root");
        SetMachineRoot("");
    }
    {
        ScopedEnv root("BRINDLEBOX_ROOT", nullptr);
        ScopedEnv state("XDG_STATE_HOME", "/home/dj/.state");
        EXPECT_EQ(MachineRoot(), "/home/dj/.state/brindlebox");
    }
    {
        ScopedEnv root("BRINDLEBOX_ROOT", nullptr);
        ScopedEnv state("XDG_STATE_HOME", nullptr);
        ScopedEnv home("HOME", "/home/dj");
        EXPECT_EQ(MachineRoot(), "/home/dj/.local/state/brindlebox");
    }
}

}  // namespace
}  // namespace win32sim
