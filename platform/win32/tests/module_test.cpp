// Loading libraries as the system does: imports found among the machine's files first, and
// the entry point called at the first load and the last free.
#include "platform/win32/module.h"

#include <gtest/gtest.h>

#include "platform/win32/last_error.h"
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
