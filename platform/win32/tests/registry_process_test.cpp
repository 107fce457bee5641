// The registry shared by processes: concurrent writers keep each other's values and readers
// never see a store file half written.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "platform/win32/registry.h"
#include "platform/win32/src/registry_file.h"
#include "platform/win32/src/registry_watch.h"
#include "platform/win32/tests/machine_root_fixture.h"

namespace {

class RegistryProcessTest : public win32sim::fixtures::MachineRootTest {};

constexpr char kKey[] = "SOFTWARE\\Marl\\Brindlebox";
constexpr int kValuesPerProcess = 200;

// Writes count values named prefix000, prefix001, ... each through its own open and close,
// as the settings writers do. Returns the number of failed calls.
int WriteValues(const char* prefix, int count) {
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
            ++failures;
            continue;
        }
        char name[32];
        std::snprintf(name, sizeof(name), "%s%03d", prefix, i);
        const DWORD value = static_cast<DWORD>(i);
        if (RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                           sizeof(value)) != ERROR_SUCCESS)
            ++failures;
        RegCloseKey(key);
    }
    return failures;
}

// The number of values under the key, or -1 when the key cannot be read.
int CountValues() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
    int count = 0;
    char name[32];
    for (;; ++count) {
        DWORD chars = sizeof(name);
        LONG result = RegEnumValueA(key, static_cast<DWORD>(count), name, &chars, nullptr, nullptr,
                                    nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS) {
            count = -1;
            break;
        }
    }
    RegCloseKey(key);
    return count;
}

TEST_F(RegistryProcessTest, TwoProcessesWritingAtOnceKeepEveryValue) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);

    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(start[1]);
        char go;
        if (::read(start[0], &go, 1) != 1) ::_exit(255);
        const int failures = WriteValues("Child", kValuesPerProcess);
        ::_exit(failures > 254 ? 254 : failures);
    }
    ::close(start[0]);

    // A reader watches the store while both processes write: the number of values it sees
    // never drops, which it would if it met a store file half written.
    std::atomic<bool> writing{true};
    int readFailures = 0, drops = 0;
    std::thread reader([&] {
        int last = 0;
        while (writing.load()) {
            int count = CountValues();
            if (count < 0) ++readFailures;
            if (count < last) ++drops;
            if (count > last) last = count;
        }
    });

    ASSERT_EQ(::write(start[1], "g", 1), 1);
    ::close(start[1]);
    const int parentFailures = WriteValues("Parent", kValuesPerProcess);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    writing = false;
    reader.join();

    EXPECT_EQ(parentFailures, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFailures, 0);
    EXPECT_EQ(drops, 0);
    EXPECT_EQ(CountValues(), 2 * kValuesPerProcess);
    for (const char* name : {"Parent000", "Parent199", "Child000", "Child199", "child123"}) {
        DWORD value = 0, size = sizeof(value);
        EXPECT_EQ(
            RegGetValueA(HKEY_CURRENT_USER, kKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size),
            ERROR_SUCCESS)
            << name;
    }
}

// A child forked from a reader that keeps the hive parsed writes a value and reads it back,
// taking in the news of its own write; the parent still sees the value at its next read. It is
// the folder's shared count of writes that tells it so: here the parent never takes in the
// kernel's events once the count is mapped.
TEST_F(RegistryProcessTest, AChildsWriteShowsInTheParentAtTheNextRead) {
    win32sim::registry::SetEventIntervalForTests(INT64_MAX);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    const auto has = [](const char* name) {
        DWORD size = 0;
        return RegGetValueA(HKEY_CURRENT_USER, kKey, name, RRF_RT_REG_DWORD, nullptr, nullptr,
                            &size) == ERROR_SUCCESS;
    };
    EXPECT_FALSE(has("Child000"));
    const auto kept = win32sim::registry::ReaderCountsForTests();
    EXPECT_FALSE(has("Child000"));
    EXPECT_EQ(win32sim::registry::ReaderCountsForTests().parses, kept.parses);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (has("Child000")) ::_exit(1);
        if (WriteValues("Child", 1) != 0) ::_exit(2);
        ::_exit(has("Child000") ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(has("Child000"));
    win32sim::registry::SetEventIntervalForTests(-1);
}

}  // namespace
