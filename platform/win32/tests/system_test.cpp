#include "platform/win32/system.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/win32/files.h"
#include "platform/win32/registry.h"
#include "platform/win32/setupapi.h"
#include "platform/win32/sync.h"
#include "platform/win32/tests/machine_root_fixture.h"

namespace {

using win32sim::fixtures::MachineRootTest;

// Waits for a condition, checking every few milliseconds, for at most ten seconds.
bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::uint64_t Intervals(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The creation time lies between a file an earlier process left and now.
TEST_F(MachineRootTest, ProcessCreationFollowsOlderFilesAndPrecedesNow) {
    FILETIME created{}, exited{}, kernel{}, user{};
    ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user));
    EXPECT_EQ(Intervals(exited), 0u);
    const auto sinceUnixEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const std::uint64_t now = static_cast<std::uint64_t>(sinceUnixEpoch.count()) / 100u +
                              116444736000000000ull;
    EXPECT_LE(Intervals(created), now);
    root_.Write("c/old.txt", "");
    root_.Age("c/old.txt", std::chrono::hours(24));
    WIN32_FILE_ATTRIBUTE_DATA old{};
    ASSERT_TRUE(GetFileAttributesExA("c:\\old.txt", GetFileExInfoStandard, &old));
    EXPECT_GT(Intervals(created), Intervals(old.ftLastWriteTime));

    SetLastError(0);
    EXPECT_FALSE(GetProcessTimes(GetCurrentThread(), &created, &exited, &kernel, &user));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(SystemTest, ProcessIdIsTheHostsOne) {
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
}

TEST(SystemTest, ModuleFileNameOfTheProgramAndOfALibrary) {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    ASSERT_GT(length, 3u);
    EXPECT_EQ(length, std::strlen(path));
    EXPECT_EQ(std::string(path, 3), "c:\\");  // the test program lies outside the machine root
    EXPECT_TRUE(EndsWith(path, "\\marl_win32_tests")) << path;

    auto* insideLibrary = reinterpret_cast<HMODULE>(reinterpret_cast<void*>(&RegCloseKey));
    EXPECT_GT(GetModuleFileNameA(insideLibrary, path, MAX_PATH), 0u);
    EXPECT_TRUE(EndsWith(path, "\\libmarl_win32.so")) << path;

    auto* insideProgram = reinterpret_cast<HMODULE>(reinterpret_cast<void*>(&EndsWith));
    EXPECT_GT(GetModuleFileNameA(insideProgram, path, MAX_PATH), 0u);
    EXPECT_TRUE(EndsWith(path, "\\marl_win32_tests")) << path;

    SetLastError(0);
    EXPECT_EQ(
        GetModuleFileNameA(reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x10)), path, MAX_PATH),
        0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(SystemTest, ModuleFileNameIsTruncatedToTheBuffer) {
    char full[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, full, MAX_PATH);
    char small[5];
    std::memset(small, 'x', sizeof(small));
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof(small)), 5u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(small), std::string(full, 4));
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    char exact[MAX_PATH];
    EXPECT_EQ(GetModuleFileNameA(nullptr, exact, length), length);  // no room for the NUL
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(SystemTest, MessageBoxesAreAnsweredByTheirDefaultButton) {
    const std::pair<UINT, int> cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_ICONERROR, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_RETRYCANCEL | MB_DEFBUTTON4, IDRETRY},  // no fourth button: the first
    };
    for (const auto& [type, answer] : cases) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(MessageBoxA(nullptr, "Register Server failed! (-101)",
                              "Marl Brindlebox ASIO Driver", type),
                  answer);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "Marl Brindlebox ASIO Driver: Register Server failed! (-101)\n");
    }
}

TEST(SystemTest, VersionIsATenOrLaterSystem) {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwMajorVersion, 10u);
    EXPECT_EQ(info.dwMinorVersion, 0u);
    EXPECT_EQ(info.dwBuildNumber, 19045u);
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);

    OSVERSIONINFOEXA ex{};
    ex.dwOSVersionInfoSize = sizeof(ex);
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
    EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);

    info.dwOSVersionInfoSize = sizeof(info) - 1;
    EXPECT_FALSE(GetVersionExA(&info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

DWORD Format(DWORD id, char* buffer, DWORD size,
             DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS) {
    return FormatMessageA(flags, nullptr, id, 0, buffer, size, nullptr);
}

TEST(FormatMessageTest, GivesTheSystemsTexts) {
    const std::pair<DWORD, const char*> cases[] = {
        {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
        {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
        {ERROR_KEY_DELETED,
         "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
        {0x80070005u, "Access is denied.\r\n"},  // an HRESULT from a Win32 error
        {static_cast<DWORD>(E_FAIL), "Unspecified error\r\n"},
    };
    for (const auto& [id, text] : cases) {
        char buffer[256];
        EXPECT_EQ(Format(id, buffer, sizeof(buffer)), std::strlen(text));
        EXPECT_STREQ(buffer, text);
    }
}

TEST(FormatMessageTest, KnowsEveryErrorOfTheLayer) {
    const long codes[] = {
        ERROR_INVALID_FUNCTION,
        ERROR_FILE_NOT_FOUND,
        ERROR_PATH_NOT_FOUND,
        ERROR_TOO_MANY_OPEN_FILES,
        ERROR_ACCESS_DENIED,
        ERROR_INVALID_HANDLE,
        ERROR_NOT_ENOUGH_MEMORY,
        ERROR_BAD_FORMAT,
        ERROR_INVALID_DATA,
        ERROR_OUTOFMEMORY,
        ERROR_NOT_READY,
        ERROR_BAD_COMMAND,
        ERROR_CRC,
        ERROR_GEN_FAILURE,
        ERROR_SHARING_VIOLATION,
        ERROR_NOT_SUPPORTED,
        ERROR_DEV_NOT_EXIST,
        ERROR_FILE_EXISTS,
        ERROR_INVALID_PARAMETER,
        ERROR_BROKEN_PIPE,
        ERROR_INSUFFICIENT_BUFFER,
        ERROR_INVALID_NAME,
        ERROR_MOD_NOT_FOUND,
        ERROR_PROC_NOT_FOUND,
        ERROR_BUSY,
        ERROR_ALREADY_EXISTS,
        ERROR_MORE_DATA,
        ERROR_NO_MORE_ITEMS,
        ERROR_IO_DEVICE,
        ERROR_NOT_FOUND,
        ERROR_NO_SYSTEM_RESOURCES,
        ERROR_TIMEOUT,
        ERROR_DEVICE_NOT_CONNECTED,
        ERROR_BADKEY,
        ERROR_CANTOPEN,
        ERROR_CANTREAD,
        ERROR_CANTWRITE,
        ERROR_KEY_DELETED,
        ERROR_NOT_OWNER,
        ERROR_SEM_TIMEOUT,
        ERROR_DEVICE_REMOVED,
        ERROR_NOACCESS,
        ERROR_WRITE_PROTECT,
        ERROR_HANDLE_EOF,
        ERROR_DISK_FULL,
        ERROR_NEGATIVE_SEEK,
        ERROR_DIR_NOT_EMPTY,
        ERROR_FILENAME_EXCED_RANGE,
        ERROR_DIRECTORY,
        ERROR_BAD_PATHNAME,
        ERROR_DATATYPE_MISMATCH,
        ERROR_UNSUPPORTED_TYPE,
        ERROR_NO_ASSOCIATION,
        ERROR_RESOURCE_LANG_NOT_FOUND,
        ERROR_MR_MID_NOT_FOUND,
        ERROR_IO_PENDING,
        ERROR_OPERATION_ABORTED,
        ERROR_INTERNAL_ERROR,
        ERROR_INVALID_USER_BUFFER,
    };
    for (long code : codes) {
        char buffer[256];
        const DWORD length = Format(static_cast<DWORD>(code), buffer, sizeof(buffer));
        EXPECT_GT(length, 2u) << code;
        EXPECT_TRUE(EndsWith(buffer, ".\r\n")) << code;
    }
}

TEST(FormatMessageTest, FailsAsTheSystemDoes) {
    char buffer[256];
    EXPECT_EQ(Format(0x12345u, buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    EXPECT_EQ(Format(ERROR_MR_MID_NOT_FOUND, buffer, sizeof(buffer), FORMAT_MESSAGE_FROM_SYSTEM),
              0u);  // its inserts would need arguments
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_GT(Format(ERROR_MR_MID_NOT_FOUND, buffer, sizeof(buffer)), 0u);
    EXPECT_NE(std::strstr(buffer, "number 0x%1 in"), nullptr);
    EXPECT_EQ(Format(ERROR_FILE_NOT_FOUND, buffer, 10), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(Format(ERROR_FILE_NOT_FOUND, buffer, sizeof(buffer),
                     FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND,
                             MAKELANGID(0x07, SUBLANG_DEFAULT), buffer, sizeof(buffer), nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
    EXPECT_GT(
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND,
                       MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), buffer, sizeof(buffer), nullptr),
        0u);
}

// True while a child of this process has ended and not been reaped.
bool HasZombieChild() {
    const std::string parent = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    bool zombie = false;
    while (struct dirent* entry = ::readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (name) state ppid ...: the name may hold blanks, so read after its last ')'.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos || close + 4 > line.size()) continue;
        const char state = line[close + 2];
        const std::string rest = line.substr(close + 4);
        if (state == 'Z' && rest.substr(0, rest.find(' ')) == parent) zombie = true;
    }
    ::closedir(proc);
    return zombie;
}

class ShellExecuteTest : public MachineRootTest {
protected:
    void SetUp() override {
        root_.MakeFolder("c/temp/monitor");
        // Writes its arguments and machine root into a marker in its working folder.
        const std::string script =
            "#!/bin/sh\n"
            "printf '%s|%s|%s' \"$1\" \"$2\" \"$BRINDLEBOX_ROOT\" > started.tmp\n"
            "mv started.tmp started.txt\n";
        root_.Write("c/temp/monitor/monitor.bat", script);
        root_.Write("c/temp/monitor/tool", script);
        ::chmod(root_.Host("c/temp/monitor/tool").c_str(), 0755);
        root_.Write("c/temp/readme.txt", "text");
    }
};

TEST_F(ShellExecuteTest, StartsScriptsAndProgramsBelowTheRoot) {
    for (const char* program : {"c:\\temp\\monitor\\monitor.bat", "C:\\Temp\\Monitor\\TOOL"}) {
        SCOPED_TRACE(program);
        std::remove(root_.Host("c/temp/monitor/started.txt").c_str());
        HINSTANCE result =
            ShellExecuteA(nullptr, "open", program, "\"c:\\temp\\My Logs\\log 1f4.log\" second",
                          "c:\\temp\\monitor", SW_SHOWNORMAL);
        EXPECT_GT(reinterpret_cast<INT_PTR>(result), 32);
        ASSERT_TRUE(WaitFor([&] { return root_.Exists("c/temp/monitor/started.txt"); }));
        EXPECT_EQ(root_.Read("c/temp/monitor/started.txt"),
                  "c:\\temp\\My Logs\\log 1f4.log|second|" + root_.path());
    }
    EXPECT_TRUE(WaitFor([] { return !HasZombieChild(); }));
}

// In virtual time the machine's threads run on one CPU; a program is a process of its own and
// may run wherever the machine's process may.
TEST_F(ShellExecuteTest, AProgramStartedInVirtualTimeMayRunOnEveryCpu) {
    const auto allowed = [](const std::string& status) {
        const std::size_t at = status.find("Cpus_allowed_list:");
        return at == std::string::npos ? std::string() : status.substr(at, status.find('\n', at) - at);
    };
    std::ifstream own("/proc/thread-self/status");
    const std::string before =
        allowed(std::string(std::istreambuf_iterator<char>(own), std::istreambuf_iterator<char>()));
    ASSERT_FALSE(before.empty());
    root_.Write("c/temp/monitor/cpus",
                "#!/bin/sh\ncat /proc/self/status > cpus.tmp\nmv cpus.tmp cpus.txt\n");
    ::chmod(root_.Host("c/temp/monitor/cpus").c_str(), 0755);

    ASSERT_TRUE(machine::StartClock(machine::ClockMode::Virtual));
    HINSTANCE result = ShellExecuteA(nullptr, "open", "c:\\temp\\monitor\\cpus", nullptr,
                                     "c:\\temp\\monitor", SW_SHOWNORMAL);
    EXPECT_EQ(machine::StopClock(), 0);
    EXPECT_GT(reinterpret_cast<INT_PTR>(result), 32);
    ASSERT_TRUE(WaitFor([&] { return root_.Exists("c/temp/monitor/cpus.txt"); }));
    EXPECT_EQ(allowed(root_.Read("c/temp/monitor/cpus.txt")), before);
    EXPECT_TRUE(WaitFor([] { return !HasZombieChild(); }));
}

TEST_F(ShellExecuteTest, ReportsFailuresWithSmallNumbers) {
    struct Case {
        const char* operation;
        const char* file;
        const char* directory;
        INT_PTR result;
    };
    const Case cases[] = {
        {nullptr, "c:\\temp\\monitor\\absent.bat", nullptr, SE_ERR_FNF},
        {nullptr, "c:\\nowhere\\monitor.bat", nullptr, SE_ERR_PNF},
        {"print", "c:\\temp\\monitor\\monitor.bat", nullptr, SE_ERR_NOASSOC},
        {"open", "c:\\temp\\readme.txt", nullptr, SE_ERR_NOASSOC},
        {"open", "c:\\temp\\monitor", nullptr, SE_ERR_NOASSOC},
        {"open", "c:\\temp\\monitor\\monitor.bat", "c:\\nowhere", SE_ERR_PNF},
        {"open", "", nullptr, SE_ERR_FNF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, c.operation, c.file, nullptr,
                                                          c.directory, SW_SHOWNORMAL)),
                  c.result);
    }
}

}  // namespace
