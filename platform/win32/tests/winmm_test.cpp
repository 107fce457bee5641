// The multimedia services: DriverCallback's kinds, DefDriverProc's answers, and the MIDI client
// functions over a driver library the service loads from the registry's list.
#include <gtest/gtest.h>

#include "platform/win32/mmddk.h"
#include "platform/win32/module.h"
#include "platform/win32/multimedia_service.h"
#include "platform/win32/tests/driver_library_fixture.h"

namespace {

using win32sim::fixtures::DriverEvents;
using Events = std::vector<std::string>;

struct Call {
    HDRVR device;
    UINT message;
    DWORD_PTR instance, param1, param2;
};
std::vector<Call> gCalls;

void CALLBACK Record(HDRVR device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                     DWORD_PTR param2) {
    gCalls.push_back({device, message, instance, param1, param2});
}

TEST(DriverCallbackTest, DeliversTheKindsOfferedHere) {
    gCalls.clear();
    auto* device = reinterpret_cast<HDRVR>(0x10);
    const auto function = reinterpret_cast<DWORD_PTR>(&Record);
    EXPECT_TRUE(DriverCallback(function, DCB_FUNCTION, device, MIM_DATA, 7, 0x90, 3));
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].device, device);
    EXPECT_EQ(gCalls[0].message, MIM_DATA);
    EXPECT_EQ(gCalls[0].instance, 7u);
    EXPECT_EQ(gCalls[0].param1, 0x90u);
    EXPECT_EQ(gCalls[0].param2, 3u);
    EXPECT_FALSE(DriverCallback(0, DCB_FUNCTION, device, MIM_DATA, 0, 0, 0));

    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_TRUE(
        DriverCallback(reinterpret_cast<DWORD_PTR>(event), DCB_EVENT, device, MIM_DATA, 0, 0, 0));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    CloseHandle(event);
    EXPECT_FALSE(
        DriverCallback(reinterpret_cast<DWORD_PTR>(event), DCB_EVENT, device, MIM_DATA, 0, 0, 0));

    EXPECT_TRUE(DriverCallback(0, DCB_NULL, device, MIM_DATA, 0, 0, 0));
    // No message queues here for windows and threads.
    EXPECT_FALSE(DriverCallback(1, DCB_WINDOW, device, MIM_DATA, 0, 0, 0));
    EXPECT_FALSE(DriverCallback(1, DCB_TASK, device, MIM_DATA, 0, 0, 0));
    EXPECT_EQ(gCalls.size(), 1u);
}

TEST(DriverCallbackTest, DefaultDriverAnswers) {
    const std::pair<UINT, LRESULT> answers[] = {
        {DRV_LOAD, 1},
        {DRV_FREE, 1},
        {DRV_ENABLE, 1},
        {DRV_DISABLE, 1},
        {DRV_INSTALL, DRVCNF_OK},
        {DRV_REMOVE, DRVCNF_OK},
        {DRV_OPEN, 0},
        {DRV_CLOSE, 0},
        {DRV_QUERYCONFIGURE, 0},
        {DRV_USER, 0},
    };
    for (const auto& [message, answer] : answers)
        EXPECT_EQ(DefDriverProc(0, nullptr, message, 0, 0), answer) << message;
}

class MultimediaServiceTest : public win32sim::fixtures::DriverLibraryTest {
protected:
    void SetUp() override {
        DriverLibraryTest::SetUp();
        gCalls.clear();
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                                  "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32", 0,
                                  nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // A missing library first: it is passed over, and the numbering does not count it.
        Set(key, "midi", "absent.dll");
        Set(key, "midi3", win32sim::fixtures::kTestDriverName);
        Set(key, "wave", "other.dll");
        RegCloseKey(key);
    }
    void TearDown() override { EXPECT_TRUE(win32sim::UnloadMultimediaDrivers()); }
    static void Set(HKEY key, const char* name, const char* value) {
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>(std::string(value).size() + 1));
    }
};

TEST_F(MultimediaServiceTest, LoadsTheListedDriversAndEndsThem) {
    EXPECT_EQ(midiInGetNumDevs(), 2u);
    EXPECT_EQ(midiOutGetNumDevs(), 1u);
    EXPECT_EQ(DriverEvents(),
              (Events{"attach", "DriverProc 1 id 0", "DriverProc 2 id 0", "DriverProc 3 id 0"}));
    win32sim::fixtures::ClearDriverEvents();
    EXPECT_TRUE(win32sim::UnloadMultimediaDrivers());
    EXPECT_EQ(DriverEvents(),
              (Events{"DriverProc 4 id 55", "DriverProc 5 id 55", "DriverProc 6 id 55", "detach"}));
    EXPECT_EQ(GetModuleHandleA(win32sim::fixtures::kTestDriverName), nullptr);
}

TEST_F(MultimediaServiceTest, DriverRefusingToLoadIsNotUsed) {
    Refuse("load");
    EXPECT_EQ(midiInGetNumDevs(), 0u);
    EXPECT_EQ(DriverEvents(), (Events{"attach", "DriverProc 1 id 0", "detach"}));
}

TEST_F(MultimediaServiceTest, ClientFunctionsReachTheDriver) {
    HMIDIIN in = nullptr;
    ASSERT_EQ(midiInOpen(&in, 1, reinterpret_cast<DWORD_PTR>(&Record), 0x77, CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].device, reinterpret_cast<HDRVR>(in));
    EXPECT_EQ(gCalls[0].message, MIM_OPEN);
    EXPECT_EQ(gCalls[0].instance, 0x77u);
    EXPECT_FALSE(win32sim::UnloadMultimediaDrivers());  // a device is open

    MIDIHDR header{};
    char data[4];
    header.lpData = data;
    header.dwBufferLength = sizeof data;
    EXPECT_EQ(midiInAddBuffer(in, &header, sizeof header), MIDIERR_UNPREPARED);
    // A driver that leaves preparing to the service.
    ASSERT_EQ(midiInPrepareHeader(in, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(header.dwFlags, MHDR_PREPARED);
    EXPECT_EQ(midiInAddBuffer(in, &header, sizeof header), MMSYSERR_NOERROR);
    header.dwFlags |= MHDR_INQUEUE;
    EXPECT_EQ(midiInUnprepareHeader(in, &header, sizeof header), MIDIERR_STILLPLAYING);
    header.dwFlags &= ~MHDR_INQUEUE;
    EXPECT_EQ(midiInUnprepareHeader(in, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(header.dwFlags, 0u);
    EXPECT_EQ(midiInStart(in), MMSYSERR_NOERROR);

    HMIDIOUT out = nullptr;
    ASSERT_EQ(midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutShortMsg(out, 0x7F3C90), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutOpen(&out, 1, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(midiInClose(in), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutClose(out), MMSYSERR_NOERROR);

    const Events events = DriverEvents();
    const Events tail(events.end() - 7, events.end());
    EXPECT_EQ(tail, (Events{"in open 1 flags 30000", "in 59 user 101", "in 60 user 101",
                            "out open 0 flags 0", "out data 7f3c90 user 100", "in 56 user 101",
                            "out 4 user 100"}))
        << testing::PrintToString(events);
}

}  // namespace
