// DriverProc's answers and lines, the library entry point, and the host the driver stays out of.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/midi/host_exclusion.h"
#include "driver/midi/midi_driver.h"
#include "driver/midi/midi_log.h"
#include "driver/midi/tests/fake_device_control.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/tests/machine_root_fixture.h"

namespace miditest {
namespace {

// Needs no virtual clock and no attached driver, unlike DriverTest: these tests call
// DriverMessage, LibraryEntry and the exclusion functions directly and judge them by return value
// and log text.
class DriverProcTest : public win32sim::fixtures::MachineRootTest {
protected:
    void SetUp() override {
        // Flag and folder come before the log is put in place, because MidiLog checks for the flag
        // at its first due line and never again.
        root_.Write("c/temp/MarlEnableDebugLog.flag", "");
        root_.MakeFolder("c/temp/MarlAsioLog");
        marlmidi::ReplaceLog(&log_);
    }
    // The driver must drop its pointer before log_ goes away with the fixture.
    void TearDown() override { marlmidi::ReplaceLog(nullptr); }

    std::string Log() const { return root_.Read("c/temp/MarlAsioLog/MarlAsioLogDLL_000001.log"); }
    // Opens the key if it exists already, so a second call in the same test replaces the earlier
    // name. A failed ASSERT_EQ leaves only this function, not the calling test.
    static void SetExcludedHost(const char* name) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, marlmidi::kExclusionKeyPath, 0, nullptr, 0,
                                  KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size counts the terminating zero, as REG_SZ data requires: "other.exe" is written
        // with 10 bytes.
        RegSetValueExA(key, marlmidi::kExcludedHostValue, 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(name),
                       static_cast<DWORD>(std::strlen(name) + 1));
        RegCloseKey(key);
    }

    // The process id 1 becomes the 000001 in the file name that Log() reads.
    marlmidi::MidiLog log_{1};
};

struct MessageCase {
    UINT message;
    LRESULT result;
    const char* line;
};

// No exclusion is set here, so the default host name applies; it does not occur in this program's
// path, and the driver answers normally.
TEST_F(DriverProcTest, AnswersAndLines) {
    const MessageCase cases[] = {
        {DRV_LOAD, 1, "DRV_LOAD"},
        {DRV_ENABLE, 1, "DRV_ENABLE"},
        {DRV_OPEN, 1, "DRV_OPEN"},
        {DRV_CLOSE, 1, "DRV_CLOSE"},
        {DRV_DISABLE, 1, "DRV_DISABLE"},
        {DRV_FREE, 1, "DRV_FREE"},
        {DRV_CONFIGURE, 0, "DRV_CONFIGURE"},
        {DRV_QUERYCONFIGURE, 0, "DRV_QUERYCONFIGURE"},
        {DRV_INSTALL, DRVCNF_OK, "DRV_INSTALL"},
        // Messages of its own it does not know go to the default handler.
        {DRV_REMOVE, DRVCNF_OK, "DRV_????"},
        {DRV_EXITSESSION, 0, "DRV_????"},
        {DRV_USER + 1, 0, "DRV_????"},
    };
    for (const MessageCase& c : cases) {
        const std::size_t before = Log().size();
        EXPECT_EQ(marlmidi::DriverMessage(0, nullptr, c.message, 0, 0), c.result) << c.line;
        // The line end in the expected text makes the message name match in full, not just as the
        // beginning of a longer one.
        EXPECT_NE(
            Log().find(std::string("Brindlebox: MarlMidi DriverProc: ") + c.line + "\n", before),
            std::string::npos)
            << c.line;
    }
}

struct PathCase {
    const char* path;
    const char* host;
    bool names;
};

// The host name may stand anywhere in the path, even in a folder name, and case is ignored:
// "myhost" is found in "MyHost.exe". "audiostudio10.exe" is one zero short of the name and does
// not match.
TEST_F(DriverProcTest, PathNamesTheHostInAnyCase) {
    const PathCase cases[] = {
        {"c:\\Program Files\\Studio\\AudioStudio100.exe", "AUDIOSTUDIO100.EXE", true},
        {"C:\\APPS\\AUDIOSTUDIO100.EXE", "AUDIOSTUDIO100.EXE", true},
        {"c:\\apps\\audiostudio100.exe.bak\\host.exe", "AUDIOSTUDIO100.EXE", true},  // anywhere
        {"c:\\apps\\audiostudio10.exe", "AUDIOSTUDIO100.EXE", false},
        {"c:\\apps\\host.exe", "", false},
        {"c:\\apps\\MyHost.exe", "myhost", true},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(marlmidi::PathNamesHost(c.path, c.host), c.names) << c.path;
}

TEST_F(DriverProcTest, ExcludedHostSetting) {
    // Must come before the first SetExcludedHost, whose value stays in place for the rest of the
    // test. The checks after it expect each call to pick up the current setting.
    EXPECT_EQ(marlmidi::ExcludedHostName(), "AUDIOSTUDIO100.EXE");  // absent: the default
    SetExcludedHost("other.exe");
    EXPECT_EQ(marlmidi::ExcludedHostName(), "other.exe");
    SetExcludedHost("");
    EXPECT_EQ(marlmidi::ExcludedHostName(), "");
    EXPECT_FALSE(marlmidi::IsHostExcluded());  // an empty setting excludes nothing
}

// Mixed case in the setting shows that the exclusion ignores case on its way through the registry
// as well.
TEST_F(DriverProcTest, ExcludedHostRefusesEverything) {
    // This test program is the host: its path is "c:\marl_midi_tests".
    SetExcludedHost("Marl_MIDI_Tests");
    EXPECT_EQ(marlmidi::DriverMessage(0, nullptr, DRV_LOAD, 0, 0), 0);
    EXPECT_EQ(marlmidi::DriverMessage(0, nullptr, DRV_ENABLE, 0, 0), 0);
    EXPECT_EQ(marlmidi::DriverMessage(0, nullptr, DRV_OPEN, 0, 0), 0);
    // Closing is the exception: it succeeds even in an excluded host, while loading, enabling and
    // opening are refused with 0.
    EXPECT_EQ(marlmidi::DriverMessage(0, nullptr, DRV_CLOSE, 0, 0), 1);
    // The refusal has to come before the reason is looked at, so it is the same for attach and
    // detach. On process attach, FALSE makes Windows fail the load of the library.
    for (DWORD reason : {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_PROCESS_DETACH})
        EXPECT_EQ(marlmidi::LibraryEntry(nullptr, reason, FakeApi()), FALSE) << reason;
    const std::string log = Log();
    EXPECT_NE(log.find("Brindlebox: MIDI DLL loaded by: c:\\marl_midi_tests\n"), std::string::npos);
    EXPECT_NE(log.find("Brindlebox: MarlMidi DriverProc: Disabling for compatibility with this "
                       "host\n"),
              std::string::npos);
    // The host's path is logged even when it is excluded, but the attach itself must not be
    // reached.
    EXPECT_EQ(log.find("DllMain: attach"), std::string::npos);
}

TEST_F(DriverProcTest, LibraryEntryOutsideTheExcludedHost) {
    HMODULE self = GetModuleHandleA(nullptr);
    EXPECT_EQ(marlmidi::LibraryEntry(self, DLL_PROCESS_ATTACH, FakeApi()), TRUE);
    // Thread detach stands for the reasons the entry point has no name for; it still returns TRUE
    // and is logged as unknown.
    EXPECT_EQ(marlmidi::LibraryEntry(self, DLL_THREAD_DETACH, FakeApi()), TRUE);
    EXPECT_EQ(marlmidi::LibraryEntry(self, DLL_PROCESS_DETACH, FakeApi()), TRUE);
    const std::string log = Log();
    const std::size_t attach = log.find("Brindlebox: MarlMidi DllMain: attach\n");
    const std::size_t unknown = log.find("Brindlebox: MarlMidi DllMain: (unknown reason)\n");
    const std::size_t detach = log.find("Brindlebox: MarlMidi DllMain: detach\n");
    // These checks are needed beside the order checks below: npos is the largest size_t, so a
    // missing "unknown" line would still satisfy attach < unknown.
    EXPECT_NE(attach, std::string::npos);
    EXPECT_NE(unknown, std::string::npos);
    EXPECT_NE(detach, std::string::npos);
    EXPECT_LT(attach, unknown);
    EXPECT_LT(unknown, detach);
    EXPECT_NE(log.find("Brindlebox: MIDI DLL loaded by: "), std::string::npos);
}

}  // namespace
}  // namespace miditest
