#include "driver/asio/control/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "driver/asio/control/diag_log.h"
#include "platform/win32/registry.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/tests/machine_root_fixture.h"

namespace {

class SettingsTest : public win32sim::fixtures::MachineRootTest {
protected:
    void SetUp() override {
        // A log of this test's own, switched on, to see what the writers report.
        root_.Write("c/temp/MarlEnableDebugLog.flag", "");
        root_.MakeFolder("c/temp/MarlAsioLog");
        uSetProcessDiagnosticLog(&log_);
    }
    void TearDown() override { uSetProcessDiagnosticLog(nullptr); }

    std::string LogText() const {
        return root_.Read("c/temp/MarlAsioLog/MarlAsioLogDLL_0001f4.log");
    }

    static void Store(HKEY hive, const char* keyPath, const char* name, DWORD type,
                      std::vector<BYTE> data) {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExA(hive, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static void StoreSetting(const char* name, DWORD type, std::vector<BYTE> data) {
        Store(HKEY_CURRENT_USER, kSettingsKeyPath, name, type, std::move(data));
    }
    static void Remove(const char* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKeyPath, 0, KEY_ALL_ACCESS, &key) ==
            ERROR_SUCCESS) {
            RegDeleteValueA(key, name);
            RegCloseKey(key);
        }
    }
    // The stored value as (type, bytes); type REG_NONE with no bytes when absent.
    static std::pair<DWORD, std::vector<BYTE>> Stored(const char* name) {
        BYTE data[16];
        DWORD type = REG_NONE, size = sizeof(data);
        if (RegGetValueA(HKEY_CURRENT_USER, kSettingsKeyPath, name, RRF_RT_ANY, &type, data,
                         &size) != ERROR_SUCCESS)
            return {REG_NONE, {}};
        return {type, std::vector<BYTE>(data, data + size)};
    }

    ADiagnosticLog log_{0x1F4};
};

std::vector<BYTE> Dword(DWORD v) {
    return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
            static_cast<BYTE>(v >> 24)};
}

std::vector<BYTE> Text(const char* s) {
    return std::vector<BYTE>(s, s + std::strlen(s) + 1);
}

constexpr DWORD kAbsent = 0xFFFFFFFFu;  // type marker: the value is not stored

TEST_F(SettingsTest, ReadersApplyDefaultsAndLimits) {
    struct Case {
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
        std::function<DWORD()> read;
        DWORD expected;
    };
    const auto bufferSize = [] { return uGetBufferSizeMillisecs(); };
    const auto realTime = [] { return DWORD{uIsRealTimeEnabled()}; };
    const auto midiIn = [] { return uGetMidiInChannel(); };
    const auto midiOut = [] { return uGetMidiOutChannel(); };
    const auto receive = [] { return DWORD{uGetBeatClockPassThroughReceive()}; };
    const auto send = [] { return DWORD{uGetBeatClockPassThroughSend()}; };
    const Case cases[] = {
        {kBufferSizeMillisecsValue, kAbsent, {}, bufferSize, 8},
        {kBufferSizeMillisecsValue, REG_DWORD, Dword(0), bufferSize, 1},
        {kBufferSizeMillisecsValue, REG_DWORD, Dword(1), bufferSize, 1},
        {kBufferSizeMillisecsValue, REG_DWORD, Dword(8), bufferSize, 8},
        {kBufferSizeMillisecsValue, REG_DWORD, Dword(50), bufferSize, 50},
        {kBufferSizeMillisecsValue, REG_DWORD, Dword(51), bufferSize, 50},
        // Signed: -1 and the most negative are below the range, the largest positive above it.
        {kBufferSizeMillisecsValue, REG_DWORD, Dword(0xFFFFFFFFu), bufferSize, 1},
        {kBufferSizeMillisecsValue, REG_DWORD, Dword(0x80000000u), bufferSize, 1},
        {kBufferSizeMillisecsValue, REG_DWORD, Dword(0x7FFFFFFFu), bufferSize, 50},
        {kBufferSizeMillisecsValue, REG_SZ, Text("20"), bufferSize, 8},
        {kBufferSizeMillisecsValue, REG_BINARY, {20, 0, 0, 0}, bufferSize, 20},
        {kBufferSizeMillisecsValue, REG_BINARY, {20, 0, 0}, bufferSize, 8},
        {kBufferSizeMillisecsValue, REG_BINARY, {20, 0, 0, 0, 0}, bufferSize, 8},
        {kBufferSizeMillisecsValue, REG_DWORD, {20, 0, 0, 0, 0, 0, 0, 0}, bufferSize, 8},
        {kBufferSizeMillisecsValue, REG_DWORD, {20, 0}, bufferSize, 8},
        {kBufferSizeMillisecsValue, REG_QWORD, {20, 0, 0, 0, 0, 0, 0, 0}, bufferSize, 8},
        {kIsRealTimeEnabledValue, kAbsent, {}, realTime, 1},
        {kIsRealTimeEnabledValue, REG_DWORD, Dword(0), realTime, 0},
        {kIsRealTimeEnabledValue, REG_DWORD, Dword(2), realTime, 1},
        {kIsRealTimeEnabledValue, REG_BINARY, {0, 0, 0, 0}, realTime, 0},
        {kIsRealTimeEnabledValue, REG_SZ, Text("0"), realTime, 1},
        {kMidiInChannelValue, kAbsent, {}, midiIn, 1},
        {kMidiInChannelValue, REG_DWORD, Dword(0), midiIn, 0},
        {kMidiInChannelValue, REG_DWORD, Dword(0xFFFFFFFFu), midiIn, 0xFFFFFFFFu},
        {kMidiOutChannelValue, kAbsent, {}, midiOut, 1},
        {kMidiOutChannelValue, REG_BINARY, {16, 0, 0, 0}, midiOut, 16},
        {kMidiOutChannelValue, REG_SZ, Text("16"), midiOut, 1},
        {kBeatClockPassThroughReceiveValue, kAbsent, {}, receive, 1},
        {kBeatClockPassThroughReceiveValue, REG_DWORD, Dword(0), receive, 0},
        {kBeatClockPassThroughReceiveValue, REG_DWORD, Dword(7), receive, 1},
        {kBeatClockPassThroughSendValue, kAbsent, {}, send, 0},
        {kBeatClockPassThroughSendValue, REG_DWORD, Dword(1), send, 1},
        {kBeatClockPassThroughSendValue, REG_BINARY, {1, 0, 0}, send, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " type " + std::to_string(c.type) + " size " +
                     std::to_string(c.data.size()));
        Remove(c.name);
        if (c.type != kAbsent) StoreSetting(c.name, c.type, c.data);
        EXPECT_EQ(c.read(), c.expected);
    }
}

TEST_F(SettingsTest, WithoutTheKeyEveryReaderGivesItsDefault) {
    EXPECT_EQ(uGetBufferSizeMillisecs(), kDefaultBufferSizeMillisecs);
    EXPECT_TRUE(uIsRealTimeEnabled());
    EXPECT_EQ(uGetMidiInChannel(), 1u);
    EXPECT_EQ(uGetMidiOutChannel(), 1u);
    EXPECT_TRUE(uGetBeatClockPassThroughReceive());
    EXPECT_FALSE(uGetBeatClockPassThroughSend());
}

TEST_F(SettingsTest, WritersCreateTheKeyAndStoreDwords) {
    uSetBufferSizeMillisecs(12);
    uSetBeatClockPassThroughReceive(false);
    uSetBeatClockPassThroughSend(true);
    EXPECT_EQ(Stored(kBufferSizeMillisecsValue), std::make_pair(DWORD{REG_DWORD}, Dword(12)));
    EXPECT_EQ(Stored(kBeatClockPassThroughReceiveValue),
              std::make_pair(DWORD{REG_DWORD}, Dword(0)));
    EXPECT_EQ(Stored(kBeatClockPassThroughSendValue), std::make_pair(DWORD{REG_DWORD}, Dword(1)));
    EXPECT_EQ(uGetBufferSizeMillisecs(), 12u);
    EXPECT_FALSE(uGetBeatClockPassThroughReceive());
    EXPECT_TRUE(uGetBeatClockPassThroughSend());

    // A value stored as binary becomes a DWORD when written.
    StoreSetting(kBufferSizeMillisecsValue, REG_BINARY, {30, 0, 0, 0});
    uWriteSettingValue(kBufferSizeMillisecsValue, 31);
    EXPECT_EQ(Stored(kBufferSizeMillisecsValue), std::make_pair(DWORD{REG_DWORD}, Dword(31)));
    EXPECT_EQ(LogText(), "");
}

TEST_F(SettingsTest, AKeyThatCannotBeCreatedIsLogged) {
    // The hive's store is unusable: a folder stands where its file belongs.
    std::filesystem::create_directories(win32sim::RegistryHiveFile(HKEY_CURRENT_USER));
    uSetBufferSizeMillisecs(12);
    EXPECT_EQ(LogText(), "Brindlebox: Failed to create registry key level 1\n");
    EXPECT_EQ(uGetBufferSizeMillisecs(), kDefaultBufferSizeMillisecs);
}

TEST_F(SettingsTest, AValueThatCannotBeWrittenIsLogged) {
    uSetBufferSizeMillisecs(12);
    // The key opens, but the store can no longer be changed: a folder stands where the
    // writers' lock file belongs.
    const std::string lock = win32sim::RegistryHiveLockFile(HKEY_CURRENT_USER);
    std::filesystem::remove(lock);
    std::filesystem::create_directories(lock);
    uSetBufferSizeMillisecs(20);
    EXPECT_EQ(LogText(), "Brindlebox: Failed to write to registry key\n");
    EXPECT_EQ(uGetBufferSizeMillisecs(), 12u);
}

TEST_F(SettingsTest, InstallPathIsReadFromTheMachineKey) {
    char path[MAX_PATH] = "stale";
    EXPECT_EQ(uGetInstallPath(path, sizeof(path)), ERROR_FILE_NOT_FOUND);
    EXPECT_STREQ(path, "");

    Store(HKEY_LOCAL_MACHINE, "SOFTWARE\\MARL\\BRINDLEBOX", kInstallPathValue, REG_SZ,
          Text("c:\\Program Files\\Marl\\Brindlebox"));
    EXPECT_EQ(uGetInstallPath(path, sizeof(path)), ERROR_SUCCESS);
    EXPECT_STREQ(path, "c:\\Program Files\\Marl\\Brindlebox");

    char small[8] = "stale";
    EXPECT_EQ(uGetInstallPath(small, sizeof(small)), ERROR_MORE_DATA);  // too long: left empty
    EXPECT_STREQ(small, "");

    Store(HKEY_LOCAL_MACHINE, kInstallKeyPath, kInstallPathValue, REG_DWORD, Dword(1));
    std::strcpy(path, "stale");
    EXPECT_EQ(uGetInstallPath(path, sizeof(path)), ERROR_UNSUPPORTED_TYPE);
    EXPECT_STREQ(path, "");

    // The per-user key is not where the installer writes.
    Store(HKEY_CURRENT_USER, kSettingsKeyPath, kInstallPathValue, REG_SZ, Text("c:\\user"));
    EXPECT_EQ(uGetInstallPath(path, sizeof(path)), ERROR_UNSUPPORTED_TYPE);
}

}  // namespace
