/*
 * Pins down how the mixer keeps its control values and how host data turns into messages. A fresh
 * surface starts from its defaults, takes values by a host path and a user path with different
 * rules, and can list its values as control changes. The parser and the message builder both deal
 * in data that opens with a count byte followed by MIDI bytes.
 */
#include "sim/mixer/control_surface.h"

#include <gtest/gtest.h>

namespace mixer {
namespace {

// The count is passed apart from the bytes so that a case can make the two disagree: Data(2,
// {0xB0, 42, 99}) gives 2, 0xB0, 42, 99.
std::vector<std::uint8_t> Data(std::uint8_t count, std::vector<std::uint8_t> bytes) {
    bytes.insert(bytes.begin(), count);
    return bytes;
}

TEST(ControlSurface, HostAndUserSetControlsWithinTheirRanges) {
    ControlSurface s;
    EXPECT_EQ(s.Value(46), 127);
    EXPECT_EQ(s.Value(21), 6);
    EXPECT_FALSE(s.Value(50).has_value());

    EXPECT_TRUE(s.SetFromHost(40, 64));
    EXPECT_EQ(s.Value(40), 64);
    EXPECT_TRUE(s.SetFromHost(43, 0x90));  // not MIDI data: limited to the range
    EXPECT_EQ(s.Value(43), 127);
    EXPECT_TRUE(s.SetFromHost(21, 40));
    EXPECT_EQ(s.Value(21), 15);
    EXPECT_FALSE(s.SetFromHost(112, 1)) << "the deck input is switched on the panel only";
    EXPECT_FALSE(s.SetFromHost(50, 1));

    EXPECT_TRUE(s.SetFromUser(112, 1));
    // The user path refuses a value above the range, where the host path would limit it and report
    // success.
    EXPECT_FALSE(s.SetFromUser(112, 2));
    EXPECT_FALSE(s.SetFromUser(22, 128));
}

TEST(ControlSurface, AllControlsFitInWholeControlChanges) {
    ControlSurface s;
    const auto messages = s.AllControlsMessages();
    ASSERT_EQ(messages.size(), 2u);
    // 19 control changes of 3 bytes make 57; a twentieth would need 60, more than the 58 bytes
    // that can follow the count.
    EXPECT_EQ(messages[0].size(), 57u);
    EXPECT_EQ(messages[1].size(), (kControls.size() - 19) * 3);
    EXPECT_EQ(messages[1].back(), 0);  // deck input 115, phono
    std::size_t controls = 0;
    for (const auto& m : messages)
        for (std::size_t i = 0; i < m.size(); i += 3) {
            EXPECT_EQ(m[i], kControlChange);
            EXPECT_EQ(s.Value(m[i + 1]), m[i + 2]);
            ++controls;
        }
    EXPECT_EQ(controls, kControls.size());
}

TEST(ParseHostMessages, ReadsWhatTheHostBuildsAndPassesOverTheRest) {
    using K = HostMessage::Kind;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
        std::vector<std::pair<K, std::uint8_t>> expected;
    };
    // Velocity 0 turns a note on into a note off, as MIDI defines it. The count decides where
    // reading stops, so a count of 2 over 0xB0, 42, 99 leaves the message incomplete and yields
    // nothing.
    const std::vector<Case> cases = {
        {"control change", Data(3, {0xB0, 42, 99}), {{K::kControlChange, 42}}},
        {"note on and off",
         Data(6, {0x90, 5, 0x7F, 0x80, 6, 0}),
         {{K::kNoteOn, 5}, {K::kNoteOff, 6}}},
        {"note on with velocity 0", Data(3, {0x90, 7, 0}), {{K::kNoteOff, 7}}},
        {"all controls", Data(4, {0xF0, 0x17, 0x04, 0xF7}), {{K::kSysEx, 0x04}}},
        {"foreign sysex", Data(4, {0xF0, 0x18, 0x04, 0xF7}), {}},
        {"unterminated sysex", Data(3, {0xF0, 0x17, 0x04}), {}},
        {"clock bytes", Data(2, {0xF8, 0xF8}), {{K::kRealTime, 0xF8}, {K::kRealTime, 0xF8}}},
        {"cut short", Data(2, {0xB0, 42}), {}},
        {"count short of the bytes", Data(2, {0xB0, 42, 99}), {}},
        {"stray data, other channel",
         Data(7, {0x05, 0x91, 1, 2, 0xB0, 33, 2}),
         {{K::kControlChange, 33}}},
        {"empty", Data(0, {0xB0, 1, 2}), {}},
    };
    for (const Case& c : cases) {
        const auto messages = ParseHostMessages(c.data);
        ASSERT_EQ(messages.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(messages[i].kind, c.expected[i].first) << c.what;
            EXPECT_EQ(messages[i].first, c.expected[i].second) << c.what;
        }
    }
    // A count above 58 reads 58 bytes.
    std::vector<std::uint8_t> longer(59, 0);
    // The count claims 60 bytes but only 58 follow it. The zeros are stray data and are passed
    // over; the control change fills the last three places, so stopping even one byte early would
    // lose it.
    longer[0] = 60;
    longer[56] = 0xB0;
    longer[57] = 22;
    longer[58] = 5;
    ASSERT_EQ(ParseHostMessages(longer).size(), 1u);
}

TEST(MakeHidiMessage, PutsTheCountFirst) {
    const std::uint8_t bytes[] = {0xF8};
    const auto data = MakeHidiMessage(bytes);
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(data[1], 0xF8);
    EXPECT_EQ(data[2], 0);
}

}  // namespace
}  // namespace mixer
