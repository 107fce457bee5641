// The port messages: capabilities, opening and closing with the device-control binding, the
// input header queue, reset and unprepare, output data and its completion.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/midi/capabilities.h"
#include "driver/midi/port_table.h"
#include "driver/midi/tests/driver_fixture.h"

namespace miditest {
namespace {

using marlmidi::InputMessage;
using marlmidi::OutputMessage;

class PortMessagesTest : public DriverTest {
protected:
    MIDIHDR Header(char* data, DWORD length) {
        MIDIHDR header{};
        header.lpData = data;
        header.dwBufferLength = length;
        EXPECT_EQ(
            InputMessage(MIDM_PREPARE, 0, reinterpret_cast<DWORD_PTR>(&header), sizeof header),
            MMSYSERR_NOERROR);
        return header;
    }
    DWORD AddBuffer(DWORD_PTR user, MIDIHDR* header) {
        return InputMessage(MIDM_ADDBUFFER, user, reinterpret_cast<DWORD_PTR>(header),
                            sizeof *header);
    }
};

std::u16string Name(const WCHAR* name) {
    return std::u16string(name);
}

TEST_F(PortMessagesTest, OneDeviceOfEachKindWithItsCapabilities) {
    EXPECT_EQ(InputMessage(MIDM_GETNUMDEVS, 0, 0, 0), 1u);
    EXPECT_EQ(OutputMessage(MODM_GETNUMDEVS, 0, 0, 0), 1u);

    MIDIINCAPSW in{};
    ASSERT_EQ(InputMessage(MIDM_GETDEVCAPS, 0, reinterpret_cast<DWORD_PTR>(&in), sizeof in), 0u);
    EXPECT_EQ(in.wMid, 0x00FF);
    EXPECT_EQ(in.wPid, 1);
    EXPECT_EQ(in.vDriverVersion, 0x0100u);
    EXPECT_EQ(Name(in.szPname), u"Marl Brindlebox");
    EXPECT_EQ(in.dwSupport, 0u);

    MIDIOUTCAPSW out{};
    ASSERT_EQ(OutputMessage(MODM_GETDEVCAPS, 0, reinterpret_cast<DWORD_PTR>(&out), sizeof out), 0u);
    EXPECT_EQ(out.wMid, 0x00FF);
    EXPECT_EQ(out.wPid, 1);
    EXPECT_EQ(out.vDriverVersion, 0x0100u);
    EXPECT_EQ(Name(out.szPname), u"Marl Brindlebox");
    EXPECT_EQ(out.wTechnology, MOD_MIDIPORT);
    EXPECT_EQ(out.wVoices, 0);
    EXPECT_EQ(out.wNotes, 0);
    EXPECT_EQ(out.wChannelMask, 0xFFFF);
    EXPECT_EQ(out.dwSupport, 0u);
    EXPECT_EQ(Fake().opens, 0);  // no device access for any of it
}

TEST_F(PortMessagesTest, CapabilitiesNeverBeyondTheBytesOffered) {
    unsigned char buffer[sizeof(MIDIOUTCAPSW) + 8];
    std::memset(buffer, 0xAB, sizeof buffer);
    ASSERT_EQ(OutputMessage(MODM_GETDEVCAPS, 0, reinterpret_cast<DWORD_PTR>(buffer), 6), 0u);
    EXPECT_EQ(buffer[0], 0xFF);  // wMid
    for (std::size_t i = 6; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xAB) << i;
    std::memset(buffer, 0xAB, sizeof buffer);
    ASSERT_EQ(
        InputMessage(MIDM_GETDEVCAPS, 0, reinterpret_cast<DWORD_PTR>(buffer), sizeof(MIDIINCAPSW)),
        0u);
    for (std::size_t i = sizeof(MIDIINCAPSW); i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xAB);
    EXPECT_EQ(InputMessage(MIDM_GETDEVCAPS, 0, 0, sizeof(MIDIINCAPSW)), MMSYSERR_INVALPARAM);
}

TEST_F(PortMessagesTest, FirstOpenBindsLastCloseReleases) {
    Client a, b, c;
    const DWORD_PTR in = Open(true, &a);
    EXPECT_EQ(Fake().opens, 1);
    EXPECT_EQ(Fake().callbackHandle, Fake().openResult);
    EXPECT_EQ(Fake().callback, &marlmidi::HandleHidiMsg);
    const DWORD_PTR out = Open(false, &b);
    const DWORD_PTR in2 = Open(true, &c);
    EXPECT_EQ(Fake().opens, 1);  // further opens of either port reuse the handle

    EXPECT_EQ(Close(in), 0u);
    EXPECT_EQ(Close(out), 0u);
    EXPECT_EQ(Fake().closes, 0);
    EXPECT_EQ(Close(in2), 0u);
    EXPECT_EQ(Fake().closes, 1);
    EXPECT_EQ(Fake().closedHandles, std::vector<MX4_handle_t>{Fake().openResult});

    Open(false, &a);
    EXPECT_EQ(Fake().opens, 2);  // bound again by the next open
}

TEST_F(PortMessagesTest, NullHandleIsTriedAgainByTheNextOpen) {
    Fake().openResult = nullptr;
    Client a, b;
    DWORD result = 1;
    const DWORD_PTR out = Open(false, &a, &result);
    EXPECT_EQ(result, MMSYSERR_NOERROR);  // the open succeeds without a handle
    OutputMessage(MODM_DATA, out, 0x7F3C90, 0);
    EXPECT_TRUE(Fake().sent.empty());  // and nothing reaches the mixer

    Fake().openResult = reinterpret_cast<MX4_handle_t>(0x77);
    Open(true, &b);
    EXPECT_EQ(Fake().opens, 2);
    EXPECT_EQ(Fake().callbackHandle, reinterpret_cast<MX4_handle_t>(0x77));
    OutputMessage(MODM_DATA, out, 0x7F3C90, 0);
    EXPECT_EQ(Fake().SentBytes(), (std::vector<Bytes>{{0x90, 0x3C, 0x7F}}));
}

TEST_F(PortMessagesTest, OpenAndCloseNotifyTheClient) {
    Client in, out;
    const DWORD_PTR user = Open(true, &in);
    const DWORD_PTR outUser = Open(false, &out);
    ASSERT_EQ(in.got.size(), 1u);
    EXPECT_EQ(in.got[0].message, MIM_OPEN);
    EXPECT_EQ(in.got[0].device, reinterpret_cast<HDRVR>(HandleFor(&in)));
    EXPECT_EQ(in.got[0].param1, 0u);
    EXPECT_EQ(in.got[0].param2, 0u);
    ASSERT_EQ(out.got.size(), 1u);
    EXPECT_EQ(out.got[0].message, MOM_OPEN);
    Close(user);
    Close(outUser);
    ASSERT_EQ(in.got.size(), 2u);
    EXPECT_EQ(in.got[1].message, MIM_CLOSE);
    ASSERT_EQ(out.got.size(), 2u);
    EXPECT_EQ(out.got[1].message, MOM_CLOSE);
}

TEST_F(PortMessagesTest, ClientWithoutCallbackGetsNothing) {
    MIDIOPENDESC description{};
    DWORD_PTR user = 0;
    ASSERT_EQ(InputMessage(MIDM_OPEN, reinterpret_cast<DWORD_PTR>(&user),
                           reinterpret_cast<DWORD_PTR>(&description), CALLBACK_NULL),
              MMSYSERR_NOERROR);
    open_.push_back(user);
    Deliver({0x90, 0x3C, 0x7F});  // delivered to nobody, and nothing breaks
    EXPECT_EQ(Close(user), 0u);
}

TEST_F(PortMessagesTest, TheHundredAndFirstOpenFails) {
    std::vector<Client> clients(marlmidi::kMaxPortInstances + 1);
    std::vector<DWORD_PTR> users;
    for (std::size_t i = 0; i < marlmidi::kMaxPortInstances; ++i)
        users.push_back(Open(i % 2 == 0, &clients[i]));
    DWORD result = 0;
    DWORD_PTR slot = 0x5A5A;
    MIDIOPENDESC description{};
    description.dwCallback = reinterpret_cast<DWORD_PTR>(&ClientCallback);
    description.dwInstance = reinterpret_cast<DWORD_PTR>(&clients.back());
    result = OutputMessage(MODM_OPEN, reinterpret_cast<DWORD_PTR>(&slot),
                           reinterpret_cast<DWORD_PTR>(&description), CALLBACK_FUNCTION);
    EXPECT_EQ(result, MMSYSERR_ERROR);
    EXPECT_EQ(slot, 0x5A5Au);                 // nothing left behind
    EXPECT_TRUE(clients.back().got.empty());  // and no notification

    Close(users[37]);
    Open(true, &clients.back(), &result);
    EXPECT_EQ(result, MMSYSERR_NOERROR);
}

TEST_F(PortMessagesTest, AddBufferErrors) {
    Client in, out;
    const DWORD_PTR inUser = Open(true, &in);
    const DWORD_PTR outUser = Open(false, &out);
    char data[8];
    MIDIHDR header = Header(data, sizeof data);
    MIDIHDR other = Header(data, sizeof data);
    EXPECT_EQ(AddBuffer(outUser, &header), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(AddBuffer(inUser, &header), MMSYSERR_NOERROR);
    EXPECT_EQ(AddBuffer(inUser, &other), MMSYSERR_NOERROR);
    EXPECT_EQ(AddBuffer(inUser, &other), MMSYSERR_ERROR);   // the last one is compared too
    EXPECT_EQ(AddBuffer(inUser, &header), MMSYSERR_ERROR);  // and the first
    // Flags are left as they are.
    EXPECT_EQ(header.dwFlags, MHDR_PREPARED);

    // A header queued on another input port would join the two queues.
    Client second;
    const DWORD_PTR inUser2 = Open(true, &second);
    EXPECT_EQ(AddBuffer(inUser2, &header), MMSYSERR_ERROR);
}

TEST_F(PortMessagesTest, PrepareReplacesTheFlags) {
    MIDIHDR header{};
    MIDIHDR stale{};
    header.dwFlags = MHDR_DONE | MHDR_INQUEUE | 0x100;
    header.lpNext = &stale;
    EXPECT_EQ(InputMessage(MIDM_PREPARE, 0, reinterpret_cast<DWORD_PTR>(&header), sizeof header),
              0u);
    EXPECT_EQ(header.dwFlags, MHDR_PREPARED);
    EXPECT_EQ(header.lpNext, nullptr);
    header.dwFlags = MHDR_DONE;
    EXPECT_EQ(OutputMessage(MODM_PREPARE, 0, reinterpret_cast<DWORD_PTR>(&header), sizeof header),
              0u);
    EXPECT_EQ(header.dwFlags, MHDR_PREPARED);
    EXPECT_EQ(OutputMessage(MODM_UNPREPARE, 0, reinterpret_cast<DWORD_PTR>(&header), 0),
              MMSYSERR_NOTSUPPORTED);
}

TEST_F(PortMessagesTest, HeaderQueuedAgainAfterItCameBack) {
    Client in;
    const DWORD_PTR user = Open(true, &in);
    char a[4], b[4];
    MIDIHDR first = Header(a, sizeof a);
    MIDIHDR second = Header(b, sizeof b);
    ASSERT_EQ(AddBuffer(user, &first), 0u);
    ASSERT_EQ(AddBuffer(user, &second), 0u);
    Deliver({0xF0, 0x01, 0xF7});
    ASSERT_EQ(in.Of(MIM_LONGDATA).size(), 1u);
    // Queued again without a new prepare: it goes behind the second.
    ASSERT_EQ(AddBuffer(user, &first), 0u);
    Deliver({0xF0, 0x02, 0xF7});
    Deliver({0xF0, 0x03, 0xF7});
    const auto long_ = in.Of(MIM_LONGDATA);
    ASSERT_EQ(long_.size(), 3u);
    EXPECT_EQ(long_[1].param1, reinterpret_cast<DWORD_PTR>(&second));
    EXPECT_EQ(long_[1].data, (Bytes{0xF0, 0x02, 0xF7}));
    EXPECT_EQ(long_[2].param1, reinterpret_cast<DWORD_PTR>(&first));
    EXPECT_EQ(long_[2].data, (Bytes{0xF0, 0x03, 0xF7}));
}

TEST_F(PortMessagesTest, ResetHandsQueuedHeadersBack) {
    Client in;
    const DWORD_PTR user = Open(true, &in);
    Sleep(25);
    char a[8], b[8];
    MIDIHDR first = Header(a, sizeof a);
    MIDIHDR second = Header(b, sizeof b);
    first.dwBytesRecorded = 99;
    ASSERT_EQ(AddBuffer(user, &first), 0u);
    ASSERT_EQ(AddBuffer(user, &second), 0u);
    EXPECT_EQ(InputMessage(MIDM_RESET, user, 0, 0), 0u);
    const auto back = in.Of(MIM_LONGDATA);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].param1, reinterpret_cast<DWORD_PTR>(&first));
    EXPECT_EQ(back[1].param1, reinterpret_cast<DWORD_PTR>(&second));
    for (const Notification& n : back) {
        EXPECT_TRUE(n.data.empty());
        EXPECT_EQ(n.flags, MHDR_PREPARED | MHDR_DONE);
        EXPECT_EQ(n.param2, 25u);  // counted from the open: no start yet
    }
    // The queue is empty now: nothing is written into the headers any more.
    std::memset(a, 0x11, sizeof a);
    Deliver({0xF0, 0x01, 0xF7});
    EXPECT_EQ(in.Of(MIM_LONGDATA).size(), 2u);
    EXPECT_EQ(a[0], 0x11);
    EXPECT_NE(Log().find("MidiIn:LongData error, no buffer!"), std::string::npos);
}

TEST_F(PortMessagesTest, UnprepareTakesAQueuedHeaderOff) {
    Client in;
    const DWORD_PTR user = Open(true, &in);
    char a[8], b[8];
    MIDIHDR first = Header(a, sizeof a);
    MIDIHDR second = Header(b, sizeof b);
    ASSERT_EQ(AddBuffer(user, &first), 0u);
    ASSERT_EQ(AddBuffer(user, &second), 0u);
    EXPECT_EQ(InputMessage(MIDM_UNPREPARE, user, reinterpret_cast<DWORD_PTR>(&first), sizeof first),
              0u);
    EXPECT_EQ(first.dwFlags, MHDR_PREPARED);  // otherwise untouched
    std::memset(a, 0x11, sizeof a);
    Deliver({0xF0, 0x01, 0xF7});
    const auto got = in.Of(MIM_LONGDATA);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].param1, reinterpret_cast<DWORD_PTR>(&second));
    EXPECT_EQ(a[0], 0x11);
}

TEST_F(PortMessagesTest, ClosedPortsHeadersAreNeverWrittenAgain) {
    Client closing, staying;
    const DWORD_PTR user = Open(true, &closing);
    const DWORD_PTR other = Open(true, &staying);
    char a[8], b[8];
    MIDIHDR header = Header(a, sizeof a);
    MIDIHDR kept = Header(b, sizeof b);
    ASSERT_EQ(AddBuffer(user, &header), 0u);
    ASSERT_EQ(AddBuffer(other, &kept), 0u);
    Close(user);
    EXPECT_TRUE(closing.Of(MIM_LONGDATA).empty());  // forgotten, not handed back
    std::memset(a, 0x11, sizeof a);
    Deliver({0x90, 0x3C, 0x7F, 0xF0, 0x01, 0xF7});
    EXPECT_EQ(a[0], 0x11);
    EXPECT_EQ(closing.got.back().message, MIM_CLOSE);  // nothing after the close
    EXPECT_EQ(staying.Of(MIM_LONGDATA).size(), 1u);
}

TEST_F(PortMessagesTest, LongDataNeedsAPreparedHeader) {
    Client out;
    const DWORD_PTR user = Open(false, &out);
    char data[] = {static_cast<char>(0xF0), 0x01, static_cast<char>(0xF7)};
    MIDIHDR header{};
    header.lpData = data;
    header.dwBufferLength = sizeof data;
    EXPECT_EQ(
        OutputMessage(MODM_LONGDATA, user, reinterpret_cast<DWORD_PTR>(&header), sizeof header),
        MIDIERR_UNPREPARED);
    EXPECT_TRUE(Fake().sent.empty());
    EXPECT_TRUE(out.Of(MOM_DONE).empty());

    ASSERT_EQ(
        OutputMessage(MODM_PREPARE, user, reinterpret_cast<DWORD_PTR>(&header), sizeof header), 0u);
    EXPECT_EQ(
        OutputMessage(MODM_LONGDATA, user, reinterpret_cast<DWORD_PTR>(&header), sizeof header),
        0u);
    // Finished before the call returned.
    EXPECT_EQ(header.dwFlags, MHDR_PREPARED | MHDR_DONE);
    const auto done = out.Of(MOM_DONE);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].param1, reinterpret_cast<DWORD_PTR>(&header));
    EXPECT_EQ(done[0].param2, 0u);
    EXPECT_EQ(done[0].flags & MHDR_DONE, MHDR_DONE);
    EXPECT_EQ(Fake().SentBytes(), (std::vector<Bytes>{{0xF0, 0x01, 0xF7}}));
}

TEST_F(PortMessagesTest, ShortMessagesAlwaysAnswerZero) {
    Client out;
    const DWORD_PTR user = Open(false, &out);
    EXPECT_EQ(OutputMessage(MODM_DATA, user, 0x7F3C90, 0), 0u);
    EXPECT_EQ(OutputMessage(MODM_DATA, user, 0x0005C0, 0), 0u);
    EXPECT_EQ(OutputMessage(MODM_DATA, user, 0x4000E0, 0), 0u);
    EXPECT_EQ(Fake().SentBytes(), (std::vector<Bytes>{{0x90, 0x3C, 0x7F}}));
}

// The receive switch is read at every real-time message, so a change takes effect at once.
TEST_F(PortMessagesTest, SwitchReadAfreshForEveryMessage) {
    Client out;
    const DWORD_PTR user = Open(false, &out);
    OutputMessage(MODM_DATA, user, 0xF8, 0);
    Fake().switches.receive = 0;
    OutputMessage(MODM_DATA, user, 0xF8, 0);
    Fake().switches.receive = 1;
    OutputMessage(MODM_DATA, user, 0xF8, 0);
    EXPECT_EQ(Fake().SentBytes(), (std::vector<Bytes>{{0xF8}, {0xF8}}));
    EXPECT_EQ(Fake().switchQueries, 3);
}

struct UnsupportedCase {
    bool input;
    UINT message;
};

TEST_F(PortMessagesTest, UnsupportedMessages) {
    const UnsupportedCase cases[] = {
        {false, MODM_GETVOLUME},
        {false, MODM_SETVOLUME},
        {false, MODM_CACHEPATCHES},
        {false, MODM_CACHEDRUMPATCHES},
        {false, DRVM_INIT},
        {false, 99},
        {true, DRVM_INIT},
        {true, MODM_DATA},
        {true, 63},
    };
    for (const UnsupportedCase& c : cases)
        EXPECT_EQ((c.input ? InputMessage : OutputMessage)(c.message, 0, 0, 0),
                  MMSYSERR_NOTSUPPORTED)
            << c.message;
}

TEST_F(PortMessagesTest, StopAndResetChangeNothingForInput) {
    Client in;
    const DWORD_PTR user = Open(true, &in);
    EXPECT_EQ(InputMessage(MIDM_STOP, user, 0, 0), 0u);
    EXPECT_EQ(InputMessage(MIDM_RESET, user, 0, 0), 0u);
    Deliver({0xB0, 0x01, 0x02});
    EXPECT_EQ(in.Of(MIM_DATA).size(), 1u);  // input keeps being delivered
    EXPECT_EQ(OutputMessage(MODM_RESET, user, 0, 0), 0u);
}

}  // namespace
}  // namespace miditest
