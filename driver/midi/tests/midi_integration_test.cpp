// The MIDI driver through the multimedia client functions on the simulated machine: what the
// ports report, opening and closing with the device-control binding, the limits and errors of
// the port messages, and the host the driver stays out of.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/midi/install/midi_install.h"
#include "driver/midi/tests/midi_machine.h"
#include "platform/win32/mmddk.h"
#include "platform/win32/module.h"
#include "platform/win32/multimedia_service.h"
#include "platform/win32/registry.h"

namespace miditest {
namespace {

class MidiPortsTest : public MidiMachineTest {
protected:
    void ExpectCapabilities() {
        ASSERT_EQ(midiInGetNumDevs(), 1u);
        ASSERT_EQ(midiOutGetNumDevs(), 1u);
        MIDIINCAPSA in{};
        ASSERT_EQ(midiInGetDevCapsA(0, &in, sizeof in), MMSYSERR_NOERROR);
        EXPECT_EQ(in.wMid, 0x00FF);
        EXPECT_EQ(in.wPid, 1);
        EXPECT_EQ(in.vDriverVersion, 0x0100u);
        EXPECT_STREQ(in.szPname, "Marl Brindlebox");
        EXPECT_EQ(in.dwSupport, 0u);
        MIDIOUTCAPSA out{};
        ASSERT_EQ(midiOutGetDevCapsA(0, &out, sizeof out), MMSYSERR_NOERROR);
        EXPECT_EQ(out.wMid, 0x00FF);
        EXPECT_EQ(out.wPid, 1);
        EXPECT_EQ(out.vDriverVersion, 0x0100u);
        EXPECT_STREQ(out.szPname, "Marl Brindlebox");
        EXPECT_EQ(out.wTechnology, MOD_MIDIPORT);
        EXPECT_EQ(out.wVoices, 0);
        EXPECT_EQ(out.wNotes, 0);
        EXPECT_EQ(out.wChannelMask, 0xFFFF);
        EXPECT_EQ(out.dwSupport, 0u);
        MIDIOUTCAPSW wide{};
        ASSERT_EQ(midiOutGetDevCapsW(0, &wide, sizeof wide), MMSYSERR_NOERROR);
        EXPECT_EQ(std::u16string(wide.szPname), u"Marl Brindlebox");
        EXPECT_EQ(midiInGetDevCapsA(1, &in, sizeof in), MMSYSERR_BADDEVICEID);
        EXPECT_EQ(Mx4Opens(), 0);  // capabilities need no device
    }
};

TEST_F(MidiPortsTest, PortsWithoutTheMixer) {
    ExpectCapabilities();
}

TEST_F(MidiPortsTest, PortsWithTheMixer) {
    PlugMixer();
    ExpectCapabilities();
}

TEST_F(MidiPortsTest, FirstOpenBindsLastCloseReleases) {
    MidiClient& client = NewClient();
    HMIDIIN in = OpenIn(client);
    EXPECT_EQ(Mx4Opens(), 1);
    HMIDIOUT out = OpenOut(client);
    HMIDIIN in2 = OpenIn(client);
    EXPECT_EQ(Mx4Opens(), 1);
    CloseIn(in);
    CloseOut(out);
    EXPECT_EQ(Mx4Closes(), 0);
    CloseIn(in2);
    EXPECT_EQ(Mx4Closes(), 1);
    OpenOut(client);
    EXPECT_EQ(Mx4Opens(), 2);

    const auto got = client.Got();
    ASSERT_GE(got.size(), 6u);
    EXPECT_EQ(got[0].message, MIM_OPEN);
    EXPECT_EQ(got[1].message, MOM_OPEN);
    EXPECT_EQ(got[3].message, MIM_CLOSE);
    EXPECT_EQ(got[4].message, MOM_CLOSE);
}

TEST_F(MidiPortsTest, TheHundredAndFirstOpenFails) {
    MidiClient& client = NewClient();
    std::vector<HMIDIIN> inputs;
    for (int i = 0; i < 100; ++i) {
        if (i % 2 == 0)
            inputs.push_back(OpenIn(client));
        else
            OpenOut(client);
    }
    HMIDIOUT refused = nullptr;
    EXPECT_EQ(midiOutOpen(&refused, 0, reinterpret_cast<DWORD_PTR>(&MidiClient::Callback),
                          client.Instance(), CALLBACK_FUNCTION),
              MMSYSERR_ERROR);
    EXPECT_EQ(refused, nullptr);
    HMIDIIN refusedIn = nullptr;
    EXPECT_EQ(midiInOpen(&refusedIn, 0, 0, 0, CALLBACK_NULL), MMSYSERR_ERROR);
    EXPECT_EQ(client.Of(MIM_OPEN).size() + client.Of(MOM_OPEN).size(), 100u);
    CloseIn(inputs[10]);
    EXPECT_NE(OpenOut(client), nullptr);
    EXPECT_EQ(Mx4Opens(), 1);
}

TEST_F(MidiPortsTest, AddBufferErrors) {
    MidiClient& client = NewClient();
    HMIDIIN in = OpenIn(client);
    HMIDIOUT out = OpenOut(client);
    char data[16];
    MIDIHDR header{};
    header.lpData = data;
    header.dwBufferLength = sizeof data;
    EXPECT_EQ(midiInAddBuffer(in, &header, sizeof header), MIDIERR_UNPREPARED);
    ASSERT_EQ(midiInPrepareHeader(in, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(header.dwFlags, MHDR_PREPARED);
    EXPECT_EQ(midiInAddBuffer(in, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInAddBuffer(in, &header, sizeof header), MMSYSERR_ERROR);
    // An output handle is no input handle to the client functions ...
    EXPECT_EQ(midiInAddBuffer(reinterpret_cast<HMIDIIN>(out), &header, sizeof header),
              MMSYSERR_INVALHANDLE);
    // ... nor to the driver, asked directly for an output instance of its own.
    HMODULE driver = GetModuleHandleA(marlmidi::kInstalledMidiLibrary);
    ASSERT_NE(driver, nullptr);
    auto* midMessage = reinterpret_cast<MIDMESSAGEPROC*>(
        reinterpret_cast<void*>(GetProcAddress(driver, "midMessage")));
    auto* modMessage = reinterpret_cast<MIDMESSAGEPROC*>(
        reinterpret_cast<void*>(GetProcAddress(driver, "modMessage")));
    ASSERT_TRUE(midMessage && modMessage);
    MIDIOPENDESC description{};
    DWORD_PTR outputInstance = 0;
    ASSERT_EQ(modMessage(0, MODM_OPEN, reinterpret_cast<DWORD_PTR>(&outputInstance),
                         reinterpret_cast<DWORD_PTR>(&description), CALLBACK_NULL),
              MMSYSERR_NOERROR);
    MIDIHDR other{};
    other.dwFlags = MHDR_PREPARED;
    EXPECT_EQ(midMessage(0, MIDM_ADDBUFFER, outputInstance, reinterpret_cast<DWORD_PTR>(&other),
                         sizeof other),
              MMSYSERR_INVALHANDLE);
    EXPECT_EQ(modMessage(0, MODM_CLOSE, outputInstance, 0, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInReset(in), MMSYSERR_NOERROR);  // the header goes back before it goes away
}

TEST_F(MidiPortsTest, ClientFunctionsCheckWhatTheyAreGiven) {
    MidiClient& client = NewClient();
    HMIDIIN in = nullptr;
    EXPECT_EQ(midiInOpen(&in, 1, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(midiInOpen(&in, 0, 1, 0, CALLBACK_WINDOW), MMSYSERR_INVALFLAG);
    EXPECT_EQ(midiInOpen(nullptr, 0, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
    in = OpenIn(client);
    EXPECT_EQ(midiInStart(in), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInStop(in), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutShortMsg(reinterpret_cast<HMIDIOUT>(in), 0x7F3C90), MMSYSERR_INVALHANDLE);
    MIDIHDR header{};
    EXPECT_EQ(midiInPrepareHeader(in, &header, 8), MMSYSERR_INVALPARAM);  // too small a size
    CloseIn(in);
    EXPECT_EQ(midiInClose(in), MMSYSERR_INVALHANDLE);  // closed already
    EXPECT_EQ(midiInStart(in), MMSYSERR_INVALHANDLE);
}

TEST_F(MidiPortsTest, OutputHeadersPrepareAndUnprepare) {
    MidiClient& client = NewClient();
    HMIDIOUT out = OpenOut(client);
    char data[] = {static_cast<char>(0xF0), 0x01, static_cast<char>(0xF7)};
    MIDIHDR header{};
    header.lpData = data;
    header.dwBufferLength = sizeof data;
    EXPECT_EQ(midiOutLongMsg(out, &header, sizeof header), MIDIERR_UNPREPARED);
    ASSERT_EQ(midiOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutLongMsg(out, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(header.dwFlags, MHDR_PREPARED | MHDR_DONE);
    ASSERT_EQ(client.Of(MOM_DONE).size(), 1u);  // before the call returned
    // The driver leaves unpreparing to the multimedia service.
    EXPECT_EQ(midiOutUnprepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    EXPECT_EQ(header.dwFlags & MHDR_PREPARED, 0u);
}

// The driver stays out of the host named by the setting: here the test program itself.
TEST_F(MidiPortsTest, ExcludedHost) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Marl\\Brindlebox", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char name[] = "MARL_MIDI_Integration_Tests";
    RegSetValueExA(key, "MidiExcludedHost", 0, REG_SZ, reinterpret_cast<const BYTE*>(name),
                   sizeof name);
    RegCloseKey(key);

    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("c:\\windows\\system32\\MarlMidiBrindlebox.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    EXPECT_EQ(GetModuleHandleA(marlmidi::kInstalledMidiLibrary), nullptr);

    EXPECT_EQ(midiInGetNumDevs(), 0u);
    EXPECT_EQ(midiOutGetNumDevs(), 0u);
    HMIDIIN in = nullptr;
    EXPECT_EQ(midiInOpen(&in, 0, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(Mx4Opens(), 0);
    // Its log lines are checked by the driver's own tests; the file both libraries write is
    // checked by the log file's own program.
}

}  // namespace
}  // namespace miditest
