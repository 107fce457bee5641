#include "platform/win32/registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/registry_store.h"
#include "platform/win32/tests/machine_root_fixture.h"

namespace {

using win32sim::fixtures::MachineRootTest;

constexpr char kKey[] = "SOFTWARE\\Marl\\Brindlebox";

class RegistryTest : public MachineRootTest {
protected:
    // Creates (or opens) a key under HKEY_CURRENT_USER with full access.
    HKEY Create(const char* path, DWORD* disposition = nullptr) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, &key, disposition),
                  ERROR_SUCCESS);
        return key;
    }
    static LONG SetDword(HKEY key, const char* name, DWORD value) {
        return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                              sizeof(value));
    }
    static LONG SetString(HKEY key, const char* name, const char* text) {
        return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                              static_cast<DWORD>(std::strlen(text) + 1));
    }
    static LONG SetBinary(HKEY key, const char* name, std::vector<BYTE> bytes) {
        return RegSetValueExA(key, name, 0, REG_BINARY, bytes.data(),
                              static_cast<DWORD>(bytes.size()));
    }
};

TEST_F(RegistryTest, CreateReportsWhetherTheKeyIsNewAndMakesEveryLevel) {
    DWORD disposition = 0;
    HKEY key = Create(kKey, &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(key);
    key = Create("software\\MARL\\brindlebox\\", &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(key);

    HKEY level = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Marl", 0, KEY_READ, &level),
              ERROR_SUCCESS);
    RegCloseKey(level);
}

TEST_F(RegistryTest, OpenFailsForMissingKeysAndBadArguments) {
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "\\SOFTWARE", 0, KEY_READ, &key),
              ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(0x4321), "x", 0, KEY_READ, &key),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(key, HKEY_CURRENT_USER);
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x4321)), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, HivesAreSeparate) {
    HKEY key = Create(kKey);
    ASSERT_EQ(SetDword(key, "V", 1), ERROR_SUCCESS);
    RegCloseKey(key);
    for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT}) {
        HKEY other = nullptr;
        EXPECT_EQ(RegOpenKeyExA(hive, kKey, 0, KEY_READ, &other), ERROR_FILE_NOT_FOUND);
    }
    EXPECT_TRUE(std::filesystem::exists(win32sim::RegistryHiveFile(HKEY_CURRENT_USER)));
    EXPECT_FALSE(std::filesystem::exists(win32sim::RegistryHiveFile(HKEY_LOCAL_MACHINE)));
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirCase) {
    HKEY key = Create(kKey);
    ASSERT_EQ(SetDword(key, "BufferSizeMillisecs", 8), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, "BUFFERSIZEMILLISECS", 9), ERROR_SUCCESS);  // same value
    RegCloseKey(key);

    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\marl\\BRINDLEBOX", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD value = 0, size = sizeof(value), type = 0;
    EXPECT_EQ(RegQueryValueExA(key, "buffersizemillisecs", nullptr, &type,
                               reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(type, REG_DWORD);
    char name[64];
    DWORD chars = sizeof(name);
    ASSERT_EQ(RegEnumValueA(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "BufferSizeMillisecs");
    EXPECT_EQ(RegEnumValueA(key, 1, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);

    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS);
    chars = sizeof(name);
    ASSERT_EQ(RegEnumKeyExA(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "Marl");
    RegCloseKey(key);
}

TEST_F(RegistryTest, QueryGivesTheSizeAndAsksForMoreRoom) {
    HKEY key = Create(kKey);
    ASSERT_EQ(SetString(key, "InstallPath", "c:\\Program Files\\Marl"), ERROR_SUCCESS);
    const DWORD needed = sizeof("c:\\Program Files\\Marl");

    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "InstallPath", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(type, REG_SZ);

    char small[8];
    size = sizeof(small);
    EXPECT_EQ(
        RegQueryValueExA(key, "InstallPath", nullptr, &type, reinterpret_cast<BYTE*>(small), &size),
        ERROR_MORE_DATA);
    EXPECT_EQ(size, needed);

    char exact[sizeof("c:\\Program Files\\Marl")];
    size = sizeof(exact);
    EXPECT_EQ(RegQueryValueExA(key, "InstallPath", nullptr, nullptr, reinterpret_cast<BYTE*>(exact),
                               &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(exact, "c:\\Program Files\\Marl");

    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExA(key, "InstallPath", nullptr, nullptr, reinterpret_cast<BYTE*>(exact),
                               nullptr),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

TEST_F(RegistryTest, TypeRestrictedReadsAcceptOnlyWhatTheyAskFor) {
    HKEY key = Create(kKey);
    ASSERT_EQ(SetDword(key, "Dword", 7), ERROR_SUCCESS);
    ASSERT_EQ(SetBinary(key, "Binary4", {1, 0, 0, 0}), ERROR_SUCCESS);
    ASSERT_EQ(SetBinary(key, "Binary3", {1, 0, 0}), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key, "String", "8"), ERROR_SUCCESS);
    RegCloseKey(key);

    struct Case {
        const char* value;
        DWORD flags;
        LONG result;
        DWORD data;
    };
    const Case cases[] = {
        {"Dword", RRF_RT_REG_DWORD, ERROR_SUCCESS, 7},
        {"Dword", RRF_RT_DWORD, ERROR_SUCCESS, 7},
        {"Dword", RRF_RT_ANY, ERROR_SUCCESS, 7},
        {"Dword", RRF_RT_REG_BINARY, ERROR_UNSUPPORTED_TYPE, 0},
        {"Binary4", RRF_RT_DWORD, ERROR_SUCCESS, 1},
        {"Binary4", RRF_RT_REG_DWORD, ERROR_UNSUPPORTED_TYPE, 0},
        {"Binary3", RRF_RT_DWORD, ERROR_DATATYPE_MISMATCH, 0},
        {"Binary3", RRF_RT_REG_BINARY, ERROR_SUCCESS, 1},
        {"String", RRF_RT_DWORD, ERROR_UNSUPPORTED_TYPE, 0},
        {"Missing", RRF_RT_DWORD, ERROR_FILE_NOT_FOUND, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " " + std::to_string(c.flags));
        DWORD data = 0, size = sizeof(data);
        EXPECT_EQ(RegGetValueA(HKEY_CURRENT_USER, kKey, c.value, c.flags | RRF_ZEROONFAILURE,
                               nullptr, &data, &size),
                  c.result);
        EXPECT_EQ(data, c.data);
    }
    DWORD data = 0, size = sizeof(data);
    EXPECT_EQ(RegGetValueA(HKEY_CURRENT_USER, "SOFTWARE\\Missing", "Dword", RRF_RT_DWORD, nullptr,
                           &data, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegGetValueA(HKEY_CURRENT_USER, kKey, "Dword", 0, nullptr, &data, &size),
              ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, StringReadsComeBackTerminatedAndExpandedOnRequest) {
    HKEY key = Create(kKey);
    const char raw[] = {'a', 'b', 'c'};  // stored without its terminator
    ASSERT_EQ(RegSetValueExA(key, "Raw", 0, REG_SZ, reinterpret_cast<const BYTE*>(raw), 3),
              ERROR_SUCCESS);
    const char expandable[] = "%BRINDLEBOX_TEST_FOLDER%\\x %UNSET_BRINDLEBOX_VARIABLE%";
    ASSERT_EQ(RegSetValueExA(key, "Expand", 0, REG_EXPAND_SZ,
                             reinterpret_cast<const BYTE*>(expandable), sizeof(expandable)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ::setenv("BRINDLEBOX_TEST_FOLDER", "c:\\data", 1);

    char text[128];
    DWORD size = sizeof(text), type = 0;
    ASSERT_EQ(RegGetValueA(HKEY_CURRENT_USER, kKey, "Raw", RRF_RT_REG_SZ, &type, text, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    EXPECT_STREQ(text, "abc");

    size = sizeof(text);
    ASSERT_EQ(RegGetValueA(HKEY_CURRENT_USER, kKey, "Expand", RRF_RT_REG_SZ, &type, text, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_STREQ(text, "c:\\data\\x %UNSET_BRINDLEBOX_VARIABLE%");

    size = sizeof(text);
    ASSERT_EQ(RegGetValueA(HKEY_CURRENT_USER, kKey, "Expand", RRF_RT_ANY | RRF_NOEXPAND, &type,
                           text, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_EXPAND_SZ);
    EXPECT_STREQ(text, expandable);
    ::unsetenv("BRINDLEBOX_TEST_FOLDER");
}

TEST_F(RegistryTest, EnumerationEndsWithNoMoreItems) {
    HKEY key = Create(kKey);
    for (const char* sub : {"Zeta", "alpha", "Mid"}) {
        HKEY child = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(key, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
            ERROR_SUCCESS);
        RegCloseKey(child);
    }
    ASSERT_EQ(SetDword(key, "Second", 2), ERROR_SUCCESS);
    ASSERT_EQ(SetBinary(key, "First", {1, 2, 3}), ERROR_SUCCESS);

    std::vector<std::string> keys;
    char name[32];
    for (DWORD i = 0;; ++i) {
        DWORD chars = sizeof(name);
        FILETIME written{};
        LONG result = RegEnumKeyExA(key, i, name, &chars, nullptr, nullptr, nullptr, &written);
        if (result == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(result, ERROR_SUCCESS);
        EXPECT_EQ(chars, std::strlen(name));
        EXPECT_NE(written.dwHighDateTime, 0u);
        keys.push_back(name);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"alpha", "Mid", "Zeta"}));

    DWORD chars = 3;  // "Mid" needs 4 with its terminator
    EXPECT_EQ(RegEnumKeyExA(key, 1, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);

    BYTE data[8];
    DWORD type = 0, size = sizeof(data);
    chars = sizeof(name);
    ASSERT_EQ(RegEnumValueA(key, 1, name, &chars, nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_STREQ(name, "First");
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 3u);
    size = 2;
    chars = sizeof(name);
    EXPECT_EQ(RegEnumValueA(key, 1, name, &chars, nullptr, &type, data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 3u);
    chars = sizeof(name);
    EXPECT_EQ(RegEnumValueA(key, 2, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
}

TEST_F(RegistryTest, DeleteRules) {
    HKEY key = Create("SOFTWARE\\Marl\\Brindlebox\\Child");
    ASSERT_EQ(SetDword(key, "V", 1), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "v"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "v"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);

    // A key with subkeys stays; its leaves go first.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, kKey), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "SOFTWARE\\Marl\\Brindlebox\\Missing"),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "software\\marl\\brindlebox\\child"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, kKey), ERROR_SUCCESS);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);  // not the hive
}

TEST_F(RegistryTest, AHandleToADeletedKeyFailsWithKeyDeleted) {
    HKEY key = Create(kKey);
    HKEY other = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_ALL_ACCESS, &other), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyA(other, ""), ERROR_SUCCESS);

    DWORD size = 0;
    char name[8];
    DWORD chars = sizeof(name);
    HKEY child = nullptr;
    EXPECT_EQ(SetDword(key, "V", 1), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_KEY_DELETED);
    EXPECT_EQ(
        RegCreateKeyExA(key, "Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
        ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(other), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(other), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, AccessRightsOfAHandleAreEnforced) {
    HKEY key = Create(kKey);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    HKEY child = nullptr;
    EXPECT_EQ(SetDword(key, "V", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(key, "V"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(
        RegCreateKeyExA(key, "Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
        ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(key, ""), ERROR_ACCESS_DENIED);
    RegCloseKey(key);

    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(key, "V", 1), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
}

TEST_F(RegistryTest, AValueWrittenIsSeenThroughEveryHandleAtOnce) {
    HKEY writer = Create(kKey);
    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &reader), ERROR_SUCCESS);
    for (DWORD v : {1u, 2u, 3u}) {
        ASSERT_EQ(SetDword(writer, "V", v), ERROR_SUCCESS);
        DWORD read = 0, size = sizeof(read);
        ASSERT_EQ(
            RegQueryValueExA(reader, "V", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size),
            ERROR_SUCCESS);
        EXPECT_EQ(read, v);
    }
    RegCloseKey(writer);
    RegCloseKey(reader);
}

// A store file is kept parsed between reads until it changes. A hand edit (or anything else
// that changes the file behind the layer's back) shows within a millisecond, however it was
// made: the file replaced whole, or written over in place with the same size. (Writes through
// the layer, by any process, show at the very next read: registry_process_test.cpp.)
TEST_F(RegistryTest, AChangeByHandShowsWithinAMillisecond) {
    const std::string file = "registry/HKEY_CURRENT_USER.reg";
    const auto content = [](int v) {
        return "[SOFTWARE\\Marl\\Brindlebox]\n\"V\"=dword:0000000" + std::to_string(v) + "\n";
    };
    const auto read = [] {
        DWORD data = 0, size = sizeof(data);
        EXPECT_EQ(RegGetValueA(HKEY_CURRENT_USER, kKey, "V", RRF_RT_DWORD, nullptr, &data, &size),
                  ERROR_SUCCESS);
        return data;
    };
    // Outside any machine, on the wall clock: reads until v shows, within a bound far beyond
    // the millisecond.
    const auto shows = [&](DWORD v) {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (read() != v && std::chrono::steady_clock::now() < bound) {
        }
        return read() == v;
    };
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "written in place");
        root_.Write(file, content(1));
        root_.Age(file, std::chrono::hours(1));  // old enough to be kept
        EXPECT_TRUE(shows(1));
        EXPECT_EQ(read(), 1u);
        if (replace) {
            root_.Write(file + ".new", content(2));
            std::filesystem::rename(root_.Host(file + ".new"), root_.Host(file));
        } else {
            root_.Write(file, content(2));
        }
        EXPECT_TRUE(shows(2));
    }
}

TEST_F(RegistryTest, ADamagedStoreFileLosesOnlyTheDamagedLines) {
    using namespace std::string_literals;
    root_.Write("registry/HKEY_CURRENT_USER.reg",
                "; damaged by hand\n"
                "[SOFTWARE\\Marl\\Brindlebox]\n"
                "\"BufferSizeMillisecs\"=dword:0000000c\n"
                "\"Broken\"=dword:\n"
                "\x00\x01 binary garbage \xfe\n"
                "\"MidiInChannel\"=hex:03,00,00,00\n"s);
    DWORD data = 0, size = sizeof(data);
    EXPECT_EQ(RegGetValueA(HKEY_CURRENT_USER, kKey, "BufferSizeMillisecs", RRF_RT_DWORD, nullptr,
                           &data, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(data, 12u);
    EXPECT_EQ(RegGetValueA(HKEY_CURRENT_USER, kKey, "Broken", RRF_RT_DWORD, nullptr, &data, &size),
              ERROR_FILE_NOT_FOUND);

    // Writing keeps what was readable and drops the rest.
    HKEY key = Create(kKey);
    ASSERT_EQ(SetDword(key, "IsRealTimeEnabled", 0), ERROR_SUCCESS);
    RegCloseKey(key);
    const std::string stored = root_.Read("registry/HKEY_CURRENT_USER.reg");
    EXPECT_NE(stored.find("\"BufferSizeMillisecs\"=dword:0000000c"), std::string::npos);
    EXPECT_NE(stored.find("\"MidiInChannel\"=hex:03,00,00,00"), std::string::npos);
    EXPECT_NE(stored.find("\"IsRealTimeEnabled\"=dword:00000000"), std::string::npos);
    EXPECT_EQ(stored.find("Broken"), std::string::npos);
}

TEST_F(RegistryTest, AnUnusableStoreFailsCleanly) {
    std::filesystem::create_directories(win32sim::RegistryHiveFile(HKEY_CURRENT_USER));
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_CANTREAD);
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_CANTREAD);
    EXPECT_EQ(key, nullptr);
}

}  // namespace
