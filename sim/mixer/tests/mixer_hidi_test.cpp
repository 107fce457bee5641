// The mixer's HIDI side on the bus: replies, its own packets, the control surface, beat clock,
// ports and reply and write faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "sim/mixer/identity.h"
#include "sim/mixer/tests/mixer_host.h"

namespace mixertest {
namespace {

using mixer::ReplyFault;

// Copies the first n data bytes, which start at byte 5 of the packet.
Data DataOf(const Received& r, std::size_t n) {
    return {r.bytes.begin() + 5, r.bytes.begin() + 5 + n};
}

// Holds when everything after the first n data bytes is zero, so leftovers from an earlier reply
// would show.
bool ZeroFrom(const Received& r, std::size_t n) {
    return std::all_of(r.bytes.begin() + 5 + n, r.bytes.end(),
                       [](std::uint8_t b) { return b == 0; });
}

class MixerHidiTest : public MixerHostTest {
protected:
    void SetUp() override {
        // The shared setup has to come before the mixer is plugged in. If plugging fails, the
        // fatal assertion keeps the test body from running without a device.
        MixerHostTest::SetUp();
        ASSERT_TRUE(PlugMixer());
    }
    // The next packet of `kind` from now on.
    std::optional<Received> Next(std::uint8_t kind, std::size_t from,
                                 machine::Time timeout = 10 * kMs) {
        // `from` is a packet count taken before the action under test; packets received earlier
        // are not considered, while one that has already arrived since then is found.
        return reader->Await(kind, from, timeout);
    }
};

TEST_F(MixerHidiTest, EveryRequestGetsItsReplyOfTheContractLength) {
    struct Case {
        std::uint8_t kind;
        Data request;
        std::size_t length;
        Data expected;
    };
    // Asking for 200 flash bytes is cut to 54, and the reply states the reduced length. The
    // table's first entry begins with its own address, 0x4000, low byte first.
    const std::vector<Case> cases = {
        {0x01, {}, 6, {1, 2, 0, 0, 0, 100}},
        {0x13, {}, 1, {0}},
        {0x45, {}, 2, {0, 0}},
        {0x42, {9, 8, 7}, 2, {1, 1}},
        {0x1A, {}, 2, {0x0C, 0x0B}},
        {0x1B, {}, 2, {0x0D, 0x0B}},
        {0x15, {0, 0, 0x40, 0, 54}, 59, {0, 0, 0x40, 0, 54, 0x00, 0x40, 0, 0}},
        {0x15, {0, 0, 0x40, 0, 200}, 59, {0, 0, 0x40, 0, 54}},
    };
    for (const Case& c : cases) {
        const auto reply = Ask(c.kind, c.request);
        ASSERT_TRUE(reply) << std::hex << int(c.kind);
        EXPECT_TRUE(HasMarker(reply->bytes));
        // Only as many bytes are compared as the case lists, so a long reply can be checked by its
        // start. For shorter replies the rest must be zero.
        const Data head = DataOf(*reply, c.expected.size());
        EXPECT_EQ(head, c.expected) << std::hex << int(c.kind);
        if (c.length < 59) {
            EXPECT_TRUE(ZeroFrom(*reply, c.length)) << std::hex << int(c.kind);
        }
    }
    // The flash read carries the table the mixer holds.
    std::vector<std::uint8_t> table(54);
    mixer->ReadFlash(0x4000, table);
    const auto read = Ask(0x15, {0, 0, 0x40, 0, 54});
    ASSERT_TRUE(read);
    Data expected = {0, 0, 0x40, 0, 54};
    expected.insert(expected.end(), table.begin(), table.end());
    EXPECT_EQ(DataOf(*read, 59), expected);
}

TEST_F(MixerHidiTest, PacketsWithoutAnswerOrWithoutMarkerGetNone) {
    const std::size_t before = reader->count();
    // The packet is still recorded and is the first of the three read back below; without the
    // marker it merely gets no reply.
    EXPECT_EQ(Send(0x01, {}, false), STATUS_SUCCESS);  // no marker: not taken
    EXPECT_EQ(Send(0x41, {3, 0xB0, 42, 1}), STATUS_SUCCESS);
    EXPECT_EQ(Send(0x77), STATUS_SUCCESS);
    // Absence can only be shown by waiting, here for the same 10 ms that Next allows a packet by
    // default.
    machine::Delay(10 * kMs);
    EXPECT_EQ(reader->count(), before);
    EXPECT_EQ(mixer->ControlValue(42), 1);
    const auto packets = mixer->HostPackets(0, 100);
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[2].bytes[0], 0x77);
}

TEST_F(MixerHidiTest, HostAnnouncementAndSecondHostReportPorts) {
    std::size_t from = reader->count();
    ASSERT_EQ(Send(0x36, {1}), STATUS_SUCCESS);
    auto own = Next(0x49, from);
    ASSERT_TRUE(own);
    // Byte 4 tells which port the packet is about: 0 for this host's, 1 for the other one.
    EXPECT_EQ(own->bytes[4], 0);
    EXPECT_EQ(mixer->Status().hostAnnouncements, 1u);

    from = reader->count();
    mixer->SetOtherHost(true);
    auto other = Next(0x49, from);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->bytes[4], 1);
    // The reply has one byte per port, so 0, 1 means that the second port is now taken.
    EXPECT_EQ(DataOf(*Ask(0x45), 2), (Data{0, 1}));

    from = reader->count();
    mixer->OtherPortControlActivity();
    EXPECT_TRUE(Next(0xFD, from));

    from = reader->count();
    mixer->SetOtherHost(false);
    // Kind 0x46 reports a port becoming free, where 0x49 reported one being taken.
    auto free = Next(0x46, from);
    ASSERT_TRUE(free);
    EXPECT_EQ(free->bytes[4], 1);
    EXPECT_EQ(DataOf(*Ask(0x45), 2), (Data{0, 0}));
}

TEST_F(MixerHidiTest, UserActionsBecomeHidiInput) {
    struct Case {
        const char* what;
        std::function<bool()> act;
        Data message;
    };
    // The expected data opens with the number of MIDI bytes. Deck input 2 is control 112 + 2 =
    // 114, and a button gives velocity 0x7F on press and 0 on release.
    const std::vector<Case> cases = {
        {"control", [&] { return mixer->MoveControl(42, 10); }, {3, 0xB0, 42, 10}},
        {"press", [&] { return mixer->PressButton(5); }, {3, 0x90, 5, 0x7F}},
        {"release", [&] { return mixer->ReleaseButton(5); }, {3, 0x80, 5, 0}},
        {"deck input", [&] { return mixer->SetDeckInput(2, true); }, {3, 0xB0, 114, 1}},
        {"control point",
         [&] { return mixer->SelectControlPoint(1); },
         {5, 0xF0, 0x17, 0x52, 1, 0xF7}},
        {"raw message",
         [&] {
             const std::uint8_t m[] = {0xB0, 49, 127};
             return mixer->SendHidiInput(m);
         },
         {3, 0xB0, 49, 127}},
    };
    for (const Case& c : cases) {
        const std::size_t from = reader->count();
        ASSERT_TRUE(c.act()) << c.what;
        const auto packet = Next(0x40, from);
        ASSERT_TRUE(packet) << c.what;
        EXPECT_TRUE(HasMarker(packet->bytes));
        EXPECT_EQ(DataOf(*packet, c.message.size()), c.message) << c.what;
    }
    EXPECT_EQ(mixer->ControlValue(114), 1);
    // Control 50 does not exist, control 21 ends at 15, the deck inputs are 0 to 3 and control
    // point 2 is out of range; a refused action returns false.
    EXPECT_FALSE(mixer->MoveControl(50, 1));
    EXPECT_FALSE(mixer->MoveControl(21, 16));
    EXPECT_FALSE(mixer->SetDeckInput(4, true));
    EXPECT_FALSE(mixer->SelectControlPoint(2));

    const std::size_t from = reader->count();
    // The array fills all 59 data bytes. This kind carries no count, so the data begins with the
    // first byte given.
    const std::uint8_t c[59] = {0xC0, 0xFF};
    ASSERT_TRUE(mixer->SendCPacket(c));
    const auto cPacket = Next(0x43, from);
    ASSERT_TRUE(cPacket);
    EXPECT_EQ(DataOf(*cPacket, 2), (Data{0xC0, 0xFF}));
}

TEST_F(MixerHidiTest, HostOutputSetsControlsAndLampsAndAllControlsAreAnswered) {
    // Three messages share one packet of 9 MIDI bytes. The last tries to switch a deck input,
    // which the host may not do, and it does not hold up the two before it.
    ASSERT_EQ(Send(0x41, {9, 0xB0, 40, 64, 0x90, 9, 0x7F, 0xB0, 112, 1}), STATUS_SUCCESS);
    ASSERT_EQ(Send(0x41, {2, 0xF8, 0xF8}), STATUS_SUCCESS);
    EXPECT_EQ(mixer->ControlValue(40), 64);
    EXPECT_EQ(mixer->ControlValue(112), 0);
    EXPECT_TRUE(mixer->LampLit(9));
    EXPECT_EQ(mixer->Status().beatClockFromHost, 2u);

    const std::size_t from = reader->count();
    ASSERT_EQ(Send(0x41, {4, 0xF0, 0x17, 0x04, 0xF7}), STATUS_SUCCESS);
    // The answer needs two packets, since one has room for just 19 control changes.
    ASSERT_TRUE(WaitFor([&] { return reader->count() >= from + 2; }, 10 * kMs));
    std::map<int, int> values;
    for (const Received& r : reader->packets()) {
        if (r.bytes[0] != 0x40) continue;
        // Byte 5 is the count, and the bound admits whole messages only: with 57 bytes the last
        // one starts at 54.
        for (int i = 0; i + 2 < r.bytes[5]; i += 3) {
            EXPECT_EQ(r.bytes[6 + i], 0xB0);
            values[r.bytes[7 + i]] = r.bytes[8 + i];
        }
    }
    // The map is keyed by control number, so a repeated control would leave it too small.
    EXPECT_EQ(values.size(), mixer::kControls.size());
    EXPECT_EQ(values[40], 64);
    EXPECT_EQ(values[46], 127);
}

TEST_F(MixerHidiTest, BeatClockTicks24TimesABeatAtTheTempo) {
    std::size_t from = reader->count();
    ASSERT_TRUE(mixer->StartBeatClock(120.0));
    const auto start = Next(0x40, from);
    ASSERT_TRUE(start);
    EXPECT_EQ(DataOf(*start, 2), (Data{1, 0xFA}));
    // A tick comes every 500 / 24 = 20.83 ms, the first one interval after the start. The 48th is
    // due at 1000 ms and the 49th at 1020.8 ms, so the extra 2 ms let in the last wanted tick and
    // no more.
    machine::Delay(1000 * kMs + 2 * kMs);
    mixer->StopBeatClock();
    // Leaves time for four more ticks, which would break the count if stopping did not work.
    machine::Delay(100 * kMs);

    std::vector<machine::Time> ticks;
    bool stopped = false;
    for (const Received& r : reader->packets()) {
        if (r.bytes[0] != 0x40) continue;
        if (r.bytes[6] == 0xF8) ticks.push_back(r.time);
        if (r.bytes[6] == 0xFC) stopped = true;
    }
    ASSERT_EQ(ticks.size(), 48u);  // a beat is 500 ms at 120 beats per minute
    // 48 ticks have 47 gaps of 208333.3 units of 100 ns. The tolerance of 1250 units is 0.125 ms
    // over the whole span, so a drift from rounding each gap to whole milliseconds would fail.
    EXPECT_NEAR(static_cast<double>(ticks.back() - ticks.front()), 47 * 208333.3, 1250.0);
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(mixer->StartBeatClock(5.0));
}

TEST_F(MixerHidiTest, ReplyFaults) {
    // Dropped.
    mixer->SetReplyFault(0x45, ReplyFault::kDrop, 0, 1);
    EXPECT_FALSE(Ask(0x45, {}, 50 * kMs));
    EXPECT_TRUE(Ask(0x45)) << "only one reply is dropped";

    // Without the marker.
    mixer->SetReplyFault(mixer::kAnyKind, ReplyFault::kNoMarker, 0, 1);
    auto spoilt = Ask(0x01);
    ASSERT_TRUE(spoilt);
    EXPECT_FALSE(HasMarker(spoilt->bytes));
    // The contents are still right, so the marker alone was spoilt.
    EXPECT_EQ(DataOf(*spoilt, 2), (Data{1, 2}));

    // Late by time.
    mixer->SetReplyFault(0x13, ReplyFault::kLateTime, 30, 1);
    const machine::Time asked = machine::InterruptTime();
    std::size_t from = reader->count();
    // The first wait ends before the 30 ms are over. Keeping the same `from` then lets Next find
    // the reply when it does come.
    EXPECT_FALSE(Ask(0x13, {}, 20 * kMs));
    auto late = Next(0x13, from, 50 * kMs);
    ASSERT_TRUE(late);
    EXPECT_GE(late->time, asked + 30 * kMs);

    // Late by packets: it comes as the fifth packet after the request, after four others.
    mixer->SetReplyFault(0x42, ReplyFault::kLatePackets, 4, 1);
    from = reader->count();
    EXPECT_FALSE(Ask(0x42, {}, 5 * kMs));
    // Presses are used because each puts one packet on the bus. Three are not enough; the fourth
    // releases the reply, which lands at index from + 4.
    for (int i = 0; i < 3; ++i) mixer->PressButton(static_cast<std::uint8_t>(i));
    machine::Delay(5 * kMs);
    EXPECT_FALSE(Next(0x42, from, 0));
    mixer->PressButton(3);
    ASSERT_TRUE(Next(0x42, from));
    const auto packets = reader->packets();
    ASSERT_EQ(packets.size(), from + 5);
    EXPECT_EQ(packets[from + 4].bytes[0], 0x42);

    // Until cleared.
    mixer->SetReplyFault(0x01, ReplyFault::kDrop, 0, mixer::kForever);
    // Asked twice, to tell a lasting fault from one that spoils a single reply.
    EXPECT_FALSE(Ask(0x01, {}, 5 * kMs));
    EXPECT_FALSE(Ask(0x01, {}, 5 * kMs));
    mixer->SetReplyFault(0x01, ReplyFault::kNone, 0, 0);
    EXPECT_TRUE(Ask(0x01));
}

TEST_F(MixerHidiTest, HidiWritesFailWithTheInjectedStatus) {
    struct Case {
        mixer::HidiWriteFault fault;
        NTSTATUS status;
    };
    for (const Case& c :
         {Case{mixer::HidiWriteFault::kNoSuchDevice, STATUS_NO_SUCH_DEVICE},
          Case{mixer::HidiWriteFault::kInvalidParameter, STATUS_INVALID_PARAMETER}}) {
        // The fault covers one write, so the first Send fails with the injected status and the
        // second goes through.
        mixer->SetHidiWriteFault(c.fault, 1);
        EXPECT_EQ(Send(0x01), c.status);
        EXPECT_EQ(Send(0x41, {3, 0xB0, 22, 1}), STATUS_SUCCESS);
    }
    const auto packets = mixer->HostPackets(0, 10);
    // Refused writes are recorded too: two rounds leave four packets, refused and accepted in
    // turn, while the status counts only the two that were accepted.
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_TRUE(packets[0].refused);
    EXPECT_FALSE(packets[1].refused);
    EXPECT_EQ(mixer->Status().hostPackets, 2u);
}

}  // namespace
}  // namespace mixertest
