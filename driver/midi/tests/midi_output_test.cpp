// Output translation: what the mixer is sent for a client's short message or buffer, under the
// pass-through switches.
#include "driver/midi/midi_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/midi/midi_log.h"
#include "platform/win32/tests/machine_root_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Switch { kReceiveOn, kReceiveOff, kQueryFails };

class Recorder final : public marlmidi::MidiOutputTarget {
public:
    explicit Recorder(Switch receive) : receive_(receive) {}
    bool QuerySwitches(MX4_midi_beat_clock_t* clock) override {
        ++queries;
        if (receive_ == Switch::kQueryFails) return false;
        clock->send = 0;
        clock->receive = receive_ == Switch::kReceiveOn;
        return true;
    }
    void Send(const MX4_hidimsg_data_t& message) override {
        messages.emplace_back(message.data, message.data + message.count);
        // Bytes past the count are zero, apart from the rest of a short message's value.
        for (std::size_t i = message.count > 4 ? message.count : 4; i < MX4_HIDIMSG_MAX_BYTES; ++i)
            if (message.data[i] != 0) dirty = true;
    }

    std::vector<Bytes> messages;
    int queries = 0;
    bool dirty = false;

private:
    Switch receive_;
};

Bytes SysEx(int total) {
    Bytes bytes{0xF0};
    while (static_cast<int>(bytes.size()) < total - 1)
        bytes.push_back(static_cast<std::uint8_t>(bytes.size() & 0x7F));
    bytes.push_back(0xF7);
    return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class MidiOutputTest : public win32sim::fixtures::MachineRootTest {
protected:
    void SetUp() override { marlmidi::ReplaceLog(&log_); }
    void TearDown() override { marlmidi::ReplaceLog(nullptr); }
    marlmidi::MidiLog log_{1};
};

struct ShortCase {
    const char* name;
    std::uint32_t value;
    Switch receive;
    std::vector<Bytes> expected;
};

const ShortCase kShortCases[] = {
    {"NoteOn", 0x7F3C90, Switch::kReceiveOn, {{0x90, 0x3C, 0x7F}}},
    {"NoteOff", 0x003C8F, Switch::kReceiveOn, {{0x8F, 0x3C, 0x00}}},
    {"ControlChange", 0x4007B1, Switch::kReceiveOff, {{0xB1, 0x07, 0x40}}},
    {"ProgramChange", 0x0005C0, Switch::kReceiveOn, {}},
    {"PitchBend", 0x4000E0, Switch::kReceiveOn, {}},
    {"PolyPressure", 0x103CA0, Switch::kReceiveOn, {}},
    {"ChannelPressure", 0x0020D0, Switch::kReceiveOn, {}},
    {"SystemCommon", 0x0001F2, Switch::kReceiveOn, {}},
    {"NoStatusByte", 0x007F3C, Switch::kReceiveOn, {}},
    {"BeatClockReceiveOn", 0xF8, Switch::kReceiveOn, {{0xF8}}},
    {"BeatClockReceiveOff", 0xF8, Switch::kReceiveOff, {}},
    {"BeatClockQueryFails", 0xF8, Switch::kQueryFails, {}},
    {"StartReceiveOn", 0xFA, Switch::kReceiveOn, {{0xFA}}},
    {"StopReceiveOff", 0xFC, Switch::kReceiveOff, {}},
};

class ShortMessageTest : public MidiOutputTest, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortMessageTest, Sends) {
    const ShortCase& c = GetParam();
    Recorder recorder(c.receive);
    marlmidi::SendShortMessage(c.value, recorder);
    EXPECT_EQ(recorder.messages, c.expected);
    EXPECT_FALSE(recorder.dirty);
    // The switches are read for real-time messages only, and afresh for each.
    EXPECT_EQ(recorder.queries, (c.value & 0xFF) >= 0xF8 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Values, ShortMessageTest, ::testing::ValuesIn(kShortCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct BufferCase {
    const char* name;
    Bytes buffer;
    Switch receive;
    std::vector<Bytes> expected;
};

const Bytes kSysEx100 = SysEx(100);

const BufferCase kBufferCases[] = {
    {"OneSysEx",
     {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},
     Switch::kReceiveOn,
     {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}}},
    // Only its first 58 bytes; the walk passes over the rest, its F7 included, and goes on.
    {"HundredByteSysExThenANote",
     Concat({kSysEx100, {0x90, 0x3C, 0x7F}}),
     Switch::kReceiveOn,
     {Bytes(kSysEx100.begin(), kSysEx100.begin() + 58), {0x90, 0x3C, 0x7F}}},
    {"NoteSysExNote",
     {0x90, 0x3C, 0x7F, 0xF0, 0x01, 0xF7, 0x80, 0x3C, 0x00},
     Switch::kReceiveOn,
     {{0x90, 0x3C, 0x7F}, {0xF0, 0x01, 0xF7}, {0x80, 0x3C, 0x00}}},
    {"SeveralMessages",
     {0xB0, 0x07, 0x64, 0xC0, 0x05, 0x91, 0x40, 0x7F, 0xE0, 0x00, 0x40, 0xB1, 0x0A, 0x20},
     Switch::kReceiveOn,
     {{0xB0, 0x07, 0x64}, {0x91, 0x40, 0x7F}, {0xB1, 0x0A, 0x20}}},
    {"TwoSysExTwoMessages",
     {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0x03, 0xF7},
     Switch::kReceiveOn,
     {{0xF0, 0x01, 0xF7}, {0xF0, 0x02, 0x03, 0xF7}}},
    {"UnterminatedSysExToTheEnd",
     {0x90, 0x3C, 0x7F, 0xF0, 0x01, 0x02},
     Switch::kReceiveOn,
     {{0x90, 0x3C, 0x7F}, {0xF0, 0x01, 0x02}}},
    {"RealTimeInsideSysExTravelsInIt",
     {0xF0, 0x01, 0xF8, 0x02, 0xF7},
     Switch::kReceiveOff,
     {{0xF0, 0x01, 0xF8, 0x02, 0xF7}}},
    {"BeatClockReceiveOn",
     {0xF8, 0x90, 0x3C, 0x7F, 0xF8},
     Switch::kReceiveOn,
     {{0xF8}, {0x90, 0x3C, 0x7F}, {0xF8}}},
    {"BeatClockReceiveOff",
     {0xF8, 0x90, 0x3C, 0x7F, 0xF8},
     Switch::kReceiveOff,
     {{0x90, 0x3C, 0x7F}}},
    {"BeatClockQueryFails", {0xF8, 0xFA}, Switch::kQueryFails, {}},
    // A status among the last two bytes has its data beyond the buffer: nothing for it.
    {"StatusInTheLastTwoBytes",
     {0x90, 0x3C, 0x7F, 0x80, 0x3C},
     Switch::kReceiveOn,
     {{0x90, 0x3C, 0x7F}}},
    {"StatusLast", {0xB0}, Switch::kReceiveOn, {}},
    {"Empty", {}, Switch::kReceiveOn, {}},
};

class BufferTest : public MidiOutputTest, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(BufferTest, Sends) {
    const BufferCase& c = GetParam();
    Recorder recorder(c.receive);
    // The buffer lies at the end of its allocation, so a read past it is caught by the
    // address sanitizer.
    auto* data = new std::uint8_t[c.buffer.size()];
    std::copy(c.buffer.begin(), c.buffer.end(), data);
    marlmidi::SendBuffer(data, c.buffer.size(), recorder);
    delete[] data;
    EXPECT_EQ(recorder.messages, c.expected);
    EXPECT_FALSE(recorder.dirty);
    EXPECT_EQ(recorder.queries, 1);
}

INSTANTIATE_TEST_SUITE_P(Buffers, BufferTest, ::testing::ValuesIn(kBufferCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
