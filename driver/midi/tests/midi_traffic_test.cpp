// MIDI through the driver between clients and the virtual mixer: controls moved at the mixer,
// notes and system-exclusive data from clients, beat clock both ways under the pass-through
// switches, and ports closed while the mixer keeps sending.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "driver/midi/tests/midi_machine.h"
#include "platform/win32/sync.h"

namespace miditest {
namespace {

constexpr std::uint8_t kController = 22;

class MidiTrafficTest : public MidiMachineTest {
protected:
    void SetUp() override {
        MidiMachineTest::SetUp();
        PlugMixer();
    }

    std::uint64_t BeatsFromHost() { return mixer_->Status().beatClockFromHost; }
    static std::size_t Count(MidiClient& client, DWORD_PTR value) {
        std::size_t n = 0;
        for (DWORD_PTR v : client.Data())
            if (v == value) ++n;
        return n;
    }
};

TEST_F(MidiTrafficTest, ControlMovesReachEveryInputClientInOrder) {
    MidiClient& first = NewClient();
    MidiClient& second = NewClient();
    MidiClient& third = NewClient();
    MidiClient& output = NewClient();
    OpenIn(first);
    OpenOut(output);
    HMIDIIN started = OpenIn(second);
    OpenIn(third);
    ASSERT_EQ(midiInStart(started), MMSYSERR_NOERROR);
    ASSERT_TRUE(WaitForInputPath(first));
    second.Clear();
    third.Clear();

    const std::uint8_t values[] = {0, 17, 127, 64, 65, 3};
    std::vector<DWORD_PTR> expected;
    for (std::uint8_t v : values) {
        ASSERT_TRUE(mixer_->MoveControl(kController, v));
        expected.push_back(0xB0u | (kController << 8) | (DWORD_PTR{v} << 16));
    }
    for (MidiClient* client : {&first, &second, &third}) {
        ASSERT_TRUE(WaitFor([&] { return client->Data().size() >= expected.size(); }));
        EXPECT_EQ(client->Data(), expected);
    }
    EXPECT_TRUE(output.Of(MIM_DATA).empty());
    EXPECT_EQ(Mx4Opens(), 1);
}

TEST_F(MidiTrafficTest, NotesAndSysExReachTheMixerUnchangedAndInOrder) {
    MidiClient& client = NewClient();
    HMIDIOUT out = OpenOut(client);
    ASSERT_EQ(midiOutShortMsg(out, 0x7F3C90), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutShortMsg(out, 0x0005C0), MMSYSERR_NOERROR);  // program change: nothing
    ASSERT_EQ(midiOutShortMsg(out, 0x4016B0), MMSYSERR_NOERROR);
    char identity[] = {'\xF0', '\x7E', '\x7F', '\x06', '\x01', '\xF7'};
    char mixed[] = {'\x90', '\x3D', '\x40', '\xF0', '\x17', '\x01',
                    '\x02', '\xF7', '\x80', '\x3D', '\x00'};
    std::vector<char> big(100, '\x11');
    big.front() = '\xF0';
    big.back() = '\xF7';
    struct Buffer {
        char* data;
        DWORD length;
    };
    for (const Buffer& b : {Buffer{identity, sizeof identity}, Buffer{mixed, sizeof mixed},
                            Buffer{big.data(), static_cast<DWORD>(big.size())}}) {
        MIDIHDR header{};
        header.lpData = b.data;
        header.dwBufferLength = b.length;
        ASSERT_EQ(midiOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
        ASSERT_EQ(midiOutLongMsg(out, &header, sizeof header), MMSYSERR_NOERROR);
        ASSERT_EQ(midiOutUnprepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(midiOutShortMsg(out, 0x003C80), MMSYSERR_NOERROR);

    Bytes bigChunk(58, 0x11);
    bigChunk.front() = 0xF0;
    const std::vector<Bytes> expected = {
        {0x90, 0x3C, 0x7F},
        {0xB0, 0x16, 0x40},
        {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},
        {0x90, 0x3D, 0x40},
        {0xF0, 0x17, 0x01, 0x02, 0xF7},
        {0x80, 0x3D, 0x00},
        bigChunk,
        {0x80, 0x3C, 0x00},
    };
    // Short messages may share a packet; each system-exclusive message has one of its own.
    Bytes stream;
    for (const Bytes& m : expected) stream.insert(stream.end(), m.begin(), m.end());
    const auto received = [&] {
        Bytes all;
        for (const Bytes& packet : HidiOut()) all.insert(all.end(), packet.begin(), packet.end());
        return all;
    };
    ASSERT_TRUE(WaitFor([&] { return received().size() >= stream.size(); }));
    EXPECT_EQ(received(), stream);
    for (const Bytes& packet : HidiOut()) {
        if (packet.front() == 0xF0) {
            EXPECT_TRUE(packet.back() == 0xF7 || packet.size() == 58);
        }
    }
    EXPECT_EQ(client.Of(MOM_DONE).size(), 3u);
}

TEST_F(MidiTrafficTest, BeatClockFromTheMixerUnderTheSendSwitch) {
    MidiClient& client = NewClient();
    OpenIn(client);
    ASSERT_TRUE(WaitForInputPath(client));

    SetSwitch("BeatClockPassThroughSend", 1);
    ASSERT_TRUE(mixer_->StartBeatClock(300.0));  // a tick every 8.3 ms
    ASSERT_TRUE(WaitFor([&] { return Count(client, 0xF8) >= 12; }));
    EXPECT_EQ(Count(client, 0xFA), 1u);  // the start, a real-time byte too

    // Off: once the record being handled is through, no more ticks.
    SetSwitch("BeatClockPassThroughSend", 0);
    Sleep(20);
    const std::size_t ticks = Count(client, 0xF8);
    Sleep(300);
    EXPECT_EQ(Count(client, 0xF8), ticks);
    // Absent: off too.
    SetSwitch("BeatClockPassThroughSend", -1);
    Sleep(300);
    EXPECT_EQ(Count(client, 0xF8), ticks);
    // And on again: read afresh for every record.
    SetSwitch("BeatClockPassThroughSend", 1);
    ASSERT_TRUE(WaitFor([&] { return Count(client, 0xF8) >= ticks + 5; }));
    mixer_->StopBeatClock();
}

TEST_F(MidiTrafficTest, BeatClockToTheMixerUnderTheReceiveSwitch) {
    MidiClient& client = NewClient();
    MidiClient& listener = NewClient();
    HMIDIOUT out = OpenOut(client);
    OpenIn(listener);
    ASSERT_TRUE(WaitForInputPath(listener));
    struct Step {
        int receive;  // -1: absent
        std::uint64_t counted;
    };
    for (const Step& step : {Step{1, 3}, Step{0, 0}, Step{-1, 3}}) {
        SetSwitch("BeatClockPassThroughReceive", step.receive);
        const std::uint64_t before = BeatsFromHost();
        for (int i = 0; i < 3; ++i) ASSERT_EQ(midiOutShortMsg(out, 0xF8), MMSYSERR_NOERROR);
        // A note behind them shows when everything sent before it has arrived (it may share
        // the beat clock's packet).
        const std::size_t messages = HidiOut().size();
        ASSERT_EQ(midiOutShortMsg(out, 0x7F3C90), MMSYSERR_NOERROR);
        ASSERT_TRUE(WaitFor([&] {
            const auto out = HidiOut();
            const Bytes note = {0x90, 0x3C, 0x7F};
            return out.size() > messages && out.back().size() >= note.size() &&
                   std::equal(note.begin(), note.end(), out.back().end() - 3);
        }));
        EXPECT_EQ(BeatsFromHost() - before, step.counted) << step.receive;
    }
}

// The mixer sends system-exclusive messages all the time while a client queues headers,
// resets and closes its port again and again: nothing locks up, and a header the client has
// taken back is never written again.
TEST_F(MidiTrafficTest, ClosingInputWhileTheMixerSends) {
    MidiClient& client = NewClient();
    std::atomic<bool> stop{false};
    struct Sender {
        std::shared_ptr<mixer::VirtualMixer> mixer;
        std::atomic<bool>* stop;
    } sender{mixer_, &stop};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* s = static_cast<Sender*>(p);
            const std::uint8_t sysex[] = {0xF0, 0x17, 0x10, 0x11, 0x12, 0x13, 0x14, 0xF7};
            const std::uint8_t note[] = {0x90, 0x30, 0x7F};
            while (!s->stop->load()) {
                s->mixer->SendHidiInput(sysex);
                s->mixer->SendHidiInput(note);
                Sleep(1);
            }
            return 0;
        },
        &sender, 0, nullptr);
    ASSERT_NE(thread, nullptr);

    char data[4][16];
    for (int round = 0; round < 20; ++round) {
        HMIDIIN in = OpenIn(client);
        MIDIHDR headers[4]{};
        for (int i = 0; i < 4; ++i) {
            headers[i].lpData = data[i];
            headers[i].dwBufferLength = sizeof data[i];
            ASSERT_EQ(midiInPrepareHeader(in, &headers[i], sizeof headers[i]), MMSYSERR_NOERROR);
            ASSERT_EQ(midiInAddBuffer(in, &headers[i], sizeof headers[i]), MMSYSERR_NOERROR);
        }
        ASSERT_EQ(midiInStart(in), MMSYSERR_NOERROR);
        const std::size_t before = client.Of(MIM_LONGDATA).size();
        ASSERT_TRUE(WaitFor([&] { return client.Of(MIM_LONGDATA).size() > before; }));
        if (round % 2 == 0) {
            // Reset hands back what is still queued, then close.
            ASSERT_EQ(midiInReset(in), MMSYSERR_NOERROR);
            CloseIn(in);
        } else {
            // Close with headers still queued: they are forgotten.
            CloseIn(in);
        }
        for (auto& d : data) std::memset(d, 0x5A, sizeof d);
        Sleep(20);  // the mixer keeps sending
        for (const auto& d : data)
            for (char c : d) ASSERT_EQ(c, '\x5A') << "round " << round;
        const auto got = client.Got();
        ASSERT_EQ(got.back().message, MIM_CLOSE);
    }
    // Every header that came back through a reset came back empty and done.
    for (const Received& r : client.Of(MIM_LONGDATA))
        if (r.data.empty()) {
            EXPECT_EQ(r.flags & MHDR_DONE, MHDR_DONE);
        }
    EXPECT_EQ(Mx4Opens(), 20);
    EXPECT_EQ(Mx4Closes(), 20);

    stop = true;
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
}

}  // namespace
}  // namespace miditest
