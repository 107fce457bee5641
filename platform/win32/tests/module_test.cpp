// Loading libraries as the system does: imports found among the machine's files first, and
// the entry point called at the first load and the last free.
#include "platform/win32/module.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/win32/last_error.h"
#include "platform/win32/sync.h"
#include "platform/win32/system.h"
#include "platform/win32/tests/driver_library_fixture.h"

namespace win32sim::fixtures {
namespace {

std::mutex gEventsLock;
std::vector<std::string> gEvents;

}  // namespace

std::vector<std::string> DriverEvents() {
    std::lock_guard guard(gEventsLock);
    return gEvents;
}

void ClearDriverEvents() {
    std::lock_guard guard(gEventsLock);
    gEvents.clear();
}

}  // namespace win32sim::fixtures

// Called by the test driver library.
extern "C" __attribute__((visibility("default"))) void TestDriverEvent(const char* event) {
    std::lock_guard guard(win32sim::fixtures::gEventsLock);
    win32sim::fixtures::gEvents.emplace_back(event);
}

namespace {

using win32sim::fixtures::DriverEvents;
using win32sim::fixtures::DriverLibraryTest;
using Events = std::vector<std::string>;

class ModuleTest : public DriverLibraryTest {};

TEST_F(ModuleTest, ImportsComeFromTheMachineAndEntryPointRunsOnce) {
    HMODULE driver = LoadLibraryA(win32sim::fixtures::kTestDriverPath);
    ASSERT_NE(driver, nullptr);
    // The import is the machine's copy, not the one beside the built driver.
    HMODULE import = GetModuleHandleA(win32sim::fixtures::kTestImportName);
    ASSERT_NE(import, nullptr);
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(import, path, MAX_PATH), 0u);
    EXPECT_STREQ(path, "c:\\windows\\system32\\marl_test_midi_import.dll");

    EXPECT_EQ(LoadLibraryA(win32sim::fixtures::kTestDriverPath), driver);
    EXPECT_EQ(DriverEvents(), Events{"attach"});
    EXPECT_TRUE(DisableThreadLibraryCalls(driver));
    EXPECT_TRUE(FreeLibrary(driver));
    EXPECT_EQ(DriverEvents(), Events{"attach"});
    EXPECT_TRUE(FreeLibrary(driver));
    EXPECT_EQ(DriverEvents(), (Events{"attach", "detach"}));
    // Gone, and its import with it.
    EXPECT_EQ(GetModuleHandleA(win32sim::fixtures::kTestDriverName), nullptr);
    EXPECT_EQ(GetModuleHandleA(win32sim::fixtures::kTestImportName), nullptr);
}

// A thread of a library can hold it and drop that reference as its last step, also when it is
// the last one: the library goes (unmapped from the process) and the thread ends with its code.
TEST_F(ModuleTest, AThreadEndsByDroppingTheLastReferenceOnItsLibrary) {
    HMODULE driver = LoadLibraryA(win32sim::fixtures::kTestDriverPath);
    ASSERT_NE(driver, nullptr);
    using StartFunction = HANDLE (*)(const char*);
    auto start = reinterpret_cast<StartFunction>(
        reinterpret_cast<void*>(GetProcAddress(driver, "StartSelfReleasingThread")));
    ASSERT_NE(start, nullptr);
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "TestDriverThreadMayEnd");
    HANDLE thread = start("TestDriverThreadMayEnd");
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(FreeLibrary(driver));  // the host's reference; the thread's remains
    EXPECT_EQ(DriverEvents(), Events{"attach"});
    EXPECT_NE(GetModuleHandleA(win32sim::fixtures::kTestDriverName), nullptr);

    SetEvent(go);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(DriverEvents(), (Events{"attach", "thread ends", "detach"}));
    EXPECT_EQ(GetModuleHandleA(win32sim::fixtures::kTestDriverName), nullptr);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        EXPECT_EQ(line.find(win32sim::fixtures::kTestDriverName), std::string::npos) << line;
    CloseHandle(thread);
    CloseHandle(go);
}

TEST_F(ModuleTest, EntryPointRefusing) {
    Refuse("attach");
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(win32sim::fixtures::kTestDriverPath), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    EXPECT_EQ(DriverEvents(), (Events{"attach", "detach"}));
    EXPECT_EQ(GetModuleHandleA(win32sim::fixtures::kTestDriverName), nullptr);
    EXPECT_EQ(GetModuleHandleA(win32sim::fixtures::kTestImportName), nullptr);
}

TEST_F(ModuleTest, ImportThatCannotLoadFailsTheLoad) {
    root_.Write("c/windows/system32/marl_test_midi_import.dll", "not a library");
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(win32sim::fixtures::kTestDriverPath), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_TRUE(DriverEvents().empty());
    EXPECT_EQ(GetModuleHandleA(win32sim::fixtures::kTestDriverName), nullptr);
}

TEST_F(ModuleTest, FilesThatAreNoLibraries) {
    root_.Write("c/windows/system32/text.dll", "not a library");
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("c:\\windows\\system32\\text.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(LoadLibraryA("c:\\windows\\system32\\absent.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
