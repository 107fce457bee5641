// Input delivery to the open input ports: order, timestamps, beat clock, and system-exclusive
// data spread over the clients' headers.
#include <gtest/gtest.h>

#include "driver/midi/tests/driver_fixture.h"

namespace miditest {
namespace {

using marlmidi::InputMessage;

class InputDeliveryTest : public DriverTest {
protected:
    MIDIHDR Header(char* data, DWORD length) {
        MIDIHDR header{};
        header.lpData = data;
        header.dwBufferLength = length;
        header.dwFlags = MHDR_PREPARED;
        return header;
    }
    void Queue(DWORD_PTR user, MIDIHDR* header) {
        ASSERT_EQ(
            InputMessage(MIDM_ADDBUFFER, user, reinterpret_cast<DWORD_PTR>(header), sizeof *header),
            MMSYSERR_NOERROR);
    }
    static std::vector<DWORD_PTR> Values(const Client& client) {
        std::vector<DWORD_PTR> values;
        for (const Notification& n : client.Of(MIM_DATA)) values.push_back(n.param1);
        return values;
    }
    static std::vector<DWORD_PTR> Times(const Client& client) {
        std::vector<DWORD_PTR> times;
        for (const Notification& n : client.Of(MIM_DATA)) times.push_back(n.param2);
        return times;
    }
};

TEST_F(InputDeliveryTest, EveryInputPortGetsBothNotesAndOutputPortsNothing) {
    Client first, output, second;
    Open(true, &first);
    Open(false, &output);
    Open(true, &second);
    Deliver({0x90, 0x3C, 0x7F, 0x80, 0x3C, 0x00});
    for (const Client* c : {&first, &second})
        EXPECT_EQ(Values(*c), (std::vector<DWORD_PTR>{0x7F3C90, 0x003C80}));
    EXPECT_EQ(output.got.size(), 1u);  // its open notification only
}

TEST_F(InputDeliveryTest, BeatClockFirstStampedWithTheArrivalTime) {
    Fake().switches.send = 1;
    Client notStarted, started;
    const DWORD opened = GetTickCount();
    Open(true, &notStarted);
    const DWORD_PTR user = Open(true, &started);
    Sleep(10);
    ASSERT_EQ(InputMessage(MIDM_START, user, 0, 0), 0u);
    Sleep(5);
    Deliver({0xF8, 0x90, 0x3C, 0x7F, 0xF8}, opened + 12);

    // Counted from the open until a start, then from the start.
    EXPECT_EQ(Values(notStarted), (std::vector<DWORD_PTR>{0xF8, 0xF8, 0x7F3C90}));
    EXPECT_EQ(Times(notStarted), (std::vector<DWORD_PTR>{12, 12, 15}));
    EXPECT_EQ(Values(started), (std::vector<DWORD_PTR>{0xF8, 0xF8, 0x7F3C90}));
    EXPECT_EQ(Times(started), (std::vector<DWORD_PTR>{2, 2, 5}));
}

TEST_F(InputDeliveryTest, BeatClockHeldBackByTheSwitch) {
    Client client;
    Open(true, &client);
    Fake().switches.send = 0;
    Deliver({0xF8, 0xFA, 0x90, 0x3C, 0x7F});
    Fake().switches.send = 1;
    Fake().queryResult = MX4_FAILURE;
    Deliver({0xF8, 0xFA, 0x80, 0x3C, 0x00});
    EXPECT_EQ(Values(client), (std::vector<DWORD_PTR>{0x7F3C90, 0x003C80}));
}

TEST_F(InputDeliveryTest, SysExToPortsWithHeadersAndTheLinesOfThoseWithout) {
    Client withHeader, without;
    const DWORD_PTR user = Open(true, &withHeader);
    Open(true, &without);
    char data[8];
    MIDIHDR header = Header(data, sizeof data);
    Queue(user, &header);
    Deliver({0xF0, 0x01, 0x02, 0xF7});
    const auto got = withHeader.Of(MIM_LONGDATA);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, (Bytes{0xF0, 0x01, 0x02, 0xF7}));
    EXPECT_EQ(got[0].flags, MHDR_PREPARED);  // flags are not changed at delivery
    EXPECT_TRUE(without.Of(MIM_LONGDATA).empty());
    const std::string log = Log();
    EXPECT_NE(log.find("Brindlebox: \nMidiIn:LongData\n\n"), std::string::npos);
    EXPECT_NE(log.find("Brindlebox: \nMidiIn:LongData done receive 4 bytes\n\n"),
              std::string::npos);
    EXPECT_NE(log.find("Brindlebox: \nMidiIn:LongData error, no buffer!\n\n"), std::string::npos);
    EXPECT_NE(log.find("Brindlebox: \nMidiIn:LongData failed to receive 4 bytes\n\n"),
              std::string::npos);
    // Detail lines are above the log's verbosity.
    EXPECT_EQ(log.find("[MDIN:"), std::string::npos);
    EXPECT_EQ(log.find("DoDriverCallback"), std::string::npos);
}

TEST_F(InputDeliveryTest, TenByteSysExOverTwoFourByteHeaders) {
    Client client;
    const DWORD_PTR user = Open(true, &client);
    char a[4], b[4];
    MIDIHDR first = Header(a, sizeof a);
    MIDIHDR second = Header(b, sizeof b);
    Queue(user, &first);
    Queue(user, &second);
    Deliver({0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xF7});
    const auto got = client.Of(MIM_LONGDATA);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].param1, reinterpret_cast<DWORD_PTR>(&first));
    EXPECT_EQ(got[0].data, (Bytes{0xF0, 0x01, 0x02, 0x03}));
    EXPECT_EQ(got[1].param1, reinterpret_cast<DWORD_PTR>(&second));
    EXPECT_EQ(got[1].data, (Bytes{0x04, 0x05, 0x06, 0x07}));
    EXPECT_NE(Log().find("\nMidiIn:LongData failed to receive 2 bytes\n"), std::string::npos);
}

// The usual client gives each header back from inside its notification; the rest of the
// message then continues in it.
TEST_F(InputDeliveryTest, HeaderQueuedAgainFromTheNotification) {
    Client client;
    const DWORD_PTR user = Open(true, &client);
    char data[4];
    MIDIHDR header = Header(data, sizeof data);
    client.onNotify = [&](const Notification& n) {
        if (n.message == MIM_LONGDATA)
            InputMessage(MIDM_ADDBUFFER, user, n.param1, sizeof(MIDIHDR));
    };
    Queue(user, &header);
    Deliver({0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xF7});
    const auto got = client.Of(MIM_LONGDATA);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].data, (Bytes{0xF0, 0x01, 0x02, 0x03}));
    EXPECT_EQ(got[1].data, (Bytes{0x04, 0x05, 0x06, 0x07}));
    EXPECT_EQ(got[2].data, (Bytes{0x08, 0xF7}));
    EXPECT_NE(Log().find("\nMidiIn:LongData done receive 10 bytes\n"), std::string::npos);
}

// What a cut message leaves for the next record belongs to that binding only.
TEST_F(InputDeliveryTest, UnfinishedSysExDoesNotOutliveTheBinding) {
    Client client;
    DWORD_PTR user = Open(true, &client);
    Deliver({0xF0, 0x01, 0x02});
    Close(user);
    user = Open(true, &client);
    char data[8];
    MIDIHDR header = Header(data, sizeof data);
    Queue(user, &header);
    Deliver({0x03, 0xF7, 0xF0, 0x05, 0xF7});
    const auto got = client.Of(MIM_LONGDATA);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, (Bytes{0xF0, 0x05, 0xF7}));
}

}  // namespace
}  // namespace miditest
