// The input parser on the edge cases of cutting records into MIDI messages: every case is a
// run of records and the messages the clients must see from it, in order.
#include "driver/midi/midi_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/midi/midi_log.h"
#include "platform/win32/tests/machine_root_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Event {
    enum Kind { kBeat, kShort, kLong } kind;
    std::uint32_t value = 0;  // beat count, or the short message
    std::uint32_t arrival = 0;
    Bytes bytes;

    bool operator==(const Event& other) const {
        return kind == other.kind && value == other.value && arrival == other.arrival &&
               bytes == other.bytes;
    }
};

Event Beat(std::uint32_t count, std::uint32_t arrival) {
    return {Event::kBeat, count, arrival, {}};
}
Event Short(std::uint32_t value) {
    return {Event::kShort, value, 0, {}};
}
Event Long(Bytes bytes) {
    return {Event::kLong, 0, 0, std::move(bytes)};
}

std::string ToString(const Event& e) {
    char text[32];
    switch (e.kind) {
        case Event::kBeat:
            snprintf(text, sizeof text, "beat x%u @%u", e.value, e.arrival);
            return text;
        case Event::kShort:
            snprintf(text, sizeof text, "short %06x", e.value);
            return text;
        case Event::kLong: {
            std::string s = "long";
            for (std::uint8_t b : e.bytes) {
                snprintf(text, sizeof text, " %02x", b);
                s += text;
            }
            return s;
        }
    }
    return {};
}

void PrintTo(const Event& e, std::ostream* os) {
    *os << ToString(e);
}

class Recorder final : public marlmidi::MidiInputTarget {
public:
    explicit Recorder(bool realTime) : realTime_(realTime) {}
    bool RealTimeInputOn() override {
        ++queries;
        return realTime_;
    }
    void BeatClock(unsigned count, std::uint32_t arrival) override {
        events.push_back(Beat(count, arrival));
    }
    void ShortMessage(std::uint32_t value) override { events.push_back(Short(value)); }
    void LongData(const std::uint8_t* bytes, std::size_t count) override {
        events.push_back(Long(Bytes(bytes, bytes + count)));
    }
    std::size_t OpenInstances() override { return 1; }

    std::vector<Event> events;
    int queries = 0;

private:
    bool realTime_;
};

struct Record {
    Bytes bytes;
    std::uint32_t arrival = 0;
    int count = -1;  // the record's count field when it is not the number of bytes
};

HidiInputRecord Make(const Record& r) {
    HidiInputRecord record{};
    record.message.count =
        static_cast<std::uint8_t>(r.count >= 0 ? r.count : static_cast<int>(r.bytes.size()));
    std::copy(r.bytes.begin(), r.bytes.end(), record.message.data);
    record.arrivalTime = r.arrival;
    return record;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// n note-on messages with keys first, first + 1, ...
Bytes Notes(int n, std::uint8_t first) {
    Bytes bytes;
    for (int i = 0; i < n; ++i)
        bytes.insert(bytes.end(), {0x90, static_cast<std::uint8_t>(first + i), 0x7F});
    return bytes;
}

std::vector<Event> NoteEvents(int n, std::uint8_t first) {
    std::vector<Event> events;
    for (int i = 0; i < n; ++i)
        events.push_back(Short(0x7F0090u | (std::uint32_t(first + i) << 8)));
    return events;
}

std::vector<Event> Join(std::initializer_list<std::vector<Event>> parts) {
    std::vector<Event> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes SysEx(int dataBytes, bool terminated) {
    Bytes bytes{0xF0};
    for (int i = 0; i < dataBytes; ++i) bytes.push_back(static_cast<std::uint8_t>(i + 1));
    if (terminated) bytes.push_back(0xF7);
    return bytes;
}

struct Case {
    const char* name;
    std::vector<Record> records;
    bool realTime;
    std::vector<Event> expected;
};

const Bytes kTail10 = SysEx(9, false);  // F0 01 .. 09: ten carried bytes

const Case kCases[] = {
    {"TwoNotesInOneRecord",
     {{{0x90, 0x3C, 0x7F, 0x80, 0x3C, 0x00}}},
     false,
     {Short(0x7F3C90), Short(0x003C80)}},
    {"ControlChange", {{{0xB3, 0x07, 0x64}}}, false, {Short(0x6407B3)}},
    {"BeatClockFirstStampedWithArrival",
     {{{0xF8, 0x90, 0x3C, 0x7F, 0xF8}, 1234}},
     true,
     {Beat(2, 1234), Short(0x7F3C90)}},
    {"BeatClockOffGivesTheNoteOnly",
     {{{0xF8, 0x90, 0x3C, 0x7F, 0xF8}, 1234}},
     false,
     {Short(0x7F3C90)}},
    {"OtherRealTimeInPlaceUnderTheSwitch",
     {{{0xFA, 0x90, 0x3C, 0x7F, 0xFC}}},
     true,
     {Short(0xFA), Short(0x7F3C90), Short(0xFC)}},
    {"OtherRealTimeDroppedWithoutIt", {{{0xFA, 0x90, 0x3C, 0x7F, 0xFC}}}, false, {Short(0x7F3C90)}},
    {"CutMessageDroppedAndNotCompletedLater",
     {{{0x90, 0x3C, 0x7F, 0x90, 0x3C}}, {{0x7F}}, {{0xB0, 0x07}}, {{0x40, 0x80, 0x3C, 0x00}}},
     false,
     {Short(0x7F3C90), Short(0x003C80)}},
    {"OtherStatusesAndLooseDataPassedOver",
     {{{0xA0, 0x3C, 0x10, 0xC0, 0x05, 0xD0, 0x20, 0xE0, 0x00, 0x40, 0xF1,
        0x10, 0xF2, 0x01, 0x02, 0xF3, 0x01, 0xF6, 0x3C, 0x7F, 0xF7}}},
     true,
     {}},
    {"SysExInOneRecord", {{{0xF0, 0x01, 0x02, 0xF7}}}, false, {Long({0xF0, 0x01, 0x02, 0xF7})}},
    {"SysExAcrossTwoRecords",
     {{{0xF0, 0x01, 0x02}}, {{0x03, 0xF7}}},
     false,
     {Long({0xF0, 0x01, 0x02, 0x03, 0xF7})}},
    {"SysExBetweenNotes",
     {{{0x90, 0x3C, 0x7F, 0xF0, 0x01, 0xF7, 0x80, 0x3C, 0x00}}},
     false,
     {Short(0x7F3C90), Long({0xF0, 0x01, 0xF7}), Short(0x003C80)}},
    {"SixteenByteTailCarried", {{SysEx(15, false)}, {{0xF7}}}, false, {Long(SysEx(15, true))}},
    {"SeventeenByteTailDiscarded",
     {{SysEx(16, false)}, {{0xF7, 0x90, 0x3C, 0x7F}}},
     false,
     {Short(0x7F3C90)}},
    {"OverLongRecordDroppedCarryKept",
     {{{0xF0, 0x01}}, {Bytes(58, 0x90), 0, 59}, {{0xF7}}},
     false,
     {Long({0xF0, 0x01, 0xF7})}},
    {"EmptyRecord", {{{}}}, true, {}},
    // 10 carried bytes and 56 new ones: 48 fit, 8 are set aside and join as the parse moves on.
    // Every note must come exactly once, the one across the join included.
    {"CarriedAndNewBeyondTheBuffer",
     {{kTail10}, {Concat({{0x0A, 0xF7}, Notes(18, 0x20)})}},
     false,
     Join({{Long(Concat({kTail10, {0x0A, 0xF7}}))}, NoteEvents(18, 0x20)})},
    // Beat clock among the set-aside bytes is the record's too, and counted first.
    {"BeatClockInTheSetAsideBytes",
     {{kTail10}, {Concat({{0x0A, 0xF7}, Notes(17, 0x20), {0xF8, 0xF8}}), 77}},
     true,
     Join({{Beat(2, 77), Long(Concat({kTail10, {0x0A, 0xF7}}))}, NoteEvents(17, 0x20)})},
    // A beat clock inside an unfinished message goes out with its own record, not again with
    // the record that finishes the message.
    {"CarriedBeatClockNotDeliveredTwice",
     {{{0xF0, 0x01, 0xF8, 0x02}, 5}, {{0x03, 0xF7}, 6}},
     true,
     {Beat(1, 5), Long({0xF0, 0x01, 0xF8, 0x02, 0x03, 0xF7})}},
};

class MidiInputTest : public win32sim::fixtures::MachineRootTest,
                      public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override { marlmidi::ReplaceLog(&log_); }
    void TearDown() override { marlmidi::ReplaceLog(nullptr); }
    marlmidi::MidiLog log_{1};
};

TEST_P(MidiInputTest, Messages) {
    const Case& c = GetParam();
    marlmidi::MidiCarryOver carry;
    Recorder recorder(c.realTime);
    for (const Record& r : c.records) marlmidi::ParseHidiRecord(Make(r), carry, recorder);
    EXPECT_EQ(recorder.events, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Records, MidiInputTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The switches are asked once per record that is parsed, and not for a record that is dropped.
TEST_F(MidiInputTest, SwitchesAskedOncePerRecord) {
    marlmidi::MidiCarryOver carry;
    Recorder recorder(true);
    marlmidi::ParseHidiRecord(Make({{0xF8, 0xF8, 0xFA, 0x90, 0x3C, 0x7F}}), carry, recorder);
    marlmidi::ParseHidiRecord(Make({Bytes(58, 0), 0, 200}), carry, recorder);
    marlmidi::ParseHidiRecord(Make({{0xF8}}), carry, recorder);
    EXPECT_EQ(recorder.queries, 2);
}

}  // namespace
