// The MIDI bytes and messages as a user writes them, what the MIDI driver takes of them to the
// mixer, and the mixer's user actions as given on a command line.
#include "tools/midi-client/midi_messages.h"

#include <gtest/gtest.h>

#include "tools/midi-client/midi_bytes.h"
#include "tools/midi-client/mixer_actions.h"

namespace {

using midiclient::Bytes;
using midiclient::Carrier;
using midiclient::PassedOver;

TEST(MidiBytes, EachWordIsWholeBytes) {
    struct Case {
        const char* text;
        bool ok;
        Bytes bytes;
    };
    for (const Case& c :
         {Case{"90 3C 7F", true, {0x90, 0x3C, 0x7F}}, Case{"903c7f", true, {0x90, 0x3C, 0x7F}},
          Case{"90,3C, 7F", true, {0x90, 0x3C, 0x7F}},
          // Digits are not paired across a separator.
          Case{"9 03 C7F", false, {}}, Case{"1 2 3 4", false, {}}, Case{"0x90", false, {}},
          Case{"", false, {}}, Case{" , ", false, {}}}) {
        SCOPED_TRACE(c.text);
        Bytes bytes;
        EXPECT_EQ(midiclient::ParseBytes(c.text, &bytes), c.ok);
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
}

struct SplitCase {
    const char* text;
    Carrier carrier;
    std::vector<Bytes> messages;  // empty: refused
    const char* reason;           // a part of the reason when refused
};

class MidiMessagesSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(MidiMessagesSplit, WholeMessagesOrTheByteAtFault) {
    const SplitCase& c = GetParam();
    std::vector<Bytes> messages;
    std::string error;
    const bool ok = midiclient::ParseMessages(c.text, c.carrier, &messages, &error);
    if (c.messages.empty()) {
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    } else {
        EXPECT_TRUE(ok) << error;
        EXPECT_EQ(messages, c.messages);
    }
}

constexpr Carrier kShort = Carrier::kShortMessage;
constexpr Carrier kLong = Carrier::kLongData;

INSTANTIATE_TEST_SUITE_P(
    Cases, MidiMessagesSplit,
    testing::Values(
        SplitCase{"90 3C 7F", kShort, {{0x90, 0x3C, 0x7F}}, ""},
        SplitCase{"C0 05", kShort, {{0xC0, 0x05}}, ""},
        SplitCase{"D3 40", kShort, {{0xD3, 0x40}}, ""},
        SplitCase{"E0 00 40", kShort, {{0xE0, 0x00, 0x40}}, ""},
        SplitCase{"F8", kShort, {{0xF8}}, ""}, SplitCase{"FA", kShort, {{0xFA}}, ""},
        SplitCase{"F1 21", kShort, {{0xF1, 0x21}}, ""},
        SplitCase{"F2 01 02", kShort, {{0xF2, 0x01, 0x02}}, ""},
        SplitCase{"F6", kShort, {{0xF6}}, ""},
        SplitCase{
            "90 3C 7F 80 3C 00 F8", kShort, {{0x90, 0x3C, 0x7F}, {0x80, 0x3C, 0x00}, {0xF8}}, ""},
        // No running status: the third byte of a program change is no part of it.
        SplitCase{"C0 05 00",
                  kShort,
                  {},
                  "byte 3 (00) is a data byte where a message begins: C0 "
                  "(program change) takes 1 data byte"},
        SplitCase{"3C 7F", kShort, {}, "byte 1 (3C)"},
        SplitCase{"90 3C", kShort, {}, "90 (note on) at byte 1 takes 2 data bytes, 1 given"},
        SplitCase{"80 3C 00 C0", kShort, {}, "C0 (program change) at byte 4 takes 1 data byte, 0"},
        SplitCase{"90 F8 3C 7F", kShort, {}, "byte 2 (F8) where 90 (note on)"},
        SplitCase{"F7", kShort, {}, "not begun"},
        SplitCase{"F0 01 F7", kShort, {}, "long data (--sysex)"},
        SplitCase{"zz", kShort, {}, "not hex bytes"},
        SplitCase{"F0 7E 7F 06 01 F7", kLong, {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}}, ""},
        // Real-time bytes may come inside a system-exclusive message.
        SplitCase{"F0 01 F8 02 F7", kLong, {{0xF0, 0x01, 0xF8, 0x02, 0xF7}}, ""},
        SplitCase{"90 3C 7F F0 01 F7 80 3C 00",
                  kLong,
                  {{0x90, 0x3C, 0x7F}, {0xF0, 0x01, 0xF7}, {0x80, 0x3C, 0x00}},
                  ""},
        SplitCase{"F0 01 02", kLong, {}, "begun at byte 1 (F0) has no end"},
        SplitCase{"F0 01 90 F7", kLong, {}, "byte 3 (90) inside the system-exclusive message"},
        SplitCase{"F0 01 F7 F7", kLong, {}, "byte 4 (F7) ends a system-exclusive message"}));

Bytes SysEx(std::size_t length) {
    Bytes bytes(length, 0x11);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

TEST(MidiMessages, WhatTheDriverTakesToTheMixer) {
    Bytes longWithClock = SysEx(61);
    longWithClock[58] = 0xF8;  // beyond the part that goes in one piece
    Bytes cut(longWithClock.begin(), longWithClock.begin() + 58);
    const Bytes sysEx59 = SysEx(59);
    const Bytes cut59(sysEx59.begin(), sysEx59.begin() + 58);
    Bytes cutWithClock = cut;
    cutWithClock.push_back(0xF8);
    struct Case {
        const char* name;
        Bytes message;
        bool realTime;
        Bytes toMixer;
        PassedOver passedOver;
    };
    for (const Case& c : {
             Case{"note on", {0x91, 0x3C, 0x7F}, true, {0x91, 0x3C, 0x7F}, PassedOver::kNothing},
             Case{"note off", {0x80, 0x3C, 0x00}, false, {0x80, 0x3C, 0x00}, PassedOver::kNothing},
             Case{"control change",
                  {0xBF, 0x16, 0x40},
                  true,
                  {0xBF, 0x16, 0x40},
                  PassedOver::kNothing},
             Case{"program change", {0xC0, 0x05}, true, {}, PassedOver::kNotCarried},
             Case{"key pressure", {0xA0, 0x3C, 0x10}, true, {}, PassedOver::kNotCarried},
             Case{"pitch bend", {0xE0, 0x00, 0x40}, true, {}, PassedOver::kNotCarried},
             Case{"song position", {0xF2, 0x01, 0x02}, true, {}, PassedOver::kNotCarried},
             Case{"tune request", {0xF6}, true, {}, PassedOver::kNotCarried},
             Case{"clock on", {0xF8}, true, {0xF8}, PassedOver::kNothing},
             Case{"reset on", {0xFF}, true, {0xFF}, PassedOver::kNothing},
             Case{"clock off", {0xF8}, false, {}, PassedOver::kRealTimeOff},
             Case{"start off", {0xFA}, false, {}, PassedOver::kRealTimeOff},
             Case{"sysex 58", SysEx(58), false, SysEx(58), PassedOver::kNothing},
             Case{"sysex 59", sysEx59, true, cut59, PassedOver::kSysExCut},
             Case{"sysex clock beyond, on", longWithClock, true, cutWithClock,
                  PassedOver::kSysExCut},
             Case{"sysex clock beyond, off", longWithClock, false, cut, PassedOver::kSysExCut},
         }) {
        SCOPED_TRACE(c.name);
        const midiclient::DriverOutcome outcome = midiclient::DriverOutput(c.message, c.realTime);
        EXPECT_EQ(outcome.toMixer, c.toMixer);
        EXPECT_EQ(outcome.passedOver, c.passedOver);
        EXPECT_EQ(midiclient::PassedOverText(outcome, "HOW").empty(),
                  c.passedOver == PassedOver::kNothing);
    }
    const auto off = midiclient::DriverOutput({0xF8}, false);
    EXPECT_NE(midiclient::PassedOverText(off, "HOW").find("BeatClockPassThroughReceive is off"),
              std::string::npos);
    EXPECT_NE(midiclient::PassedOverText(off, "HOW").find("(HOW)"), std::string::npos);
    EXPECT_NE(midiclient::PassedOverText(midiclient::DriverOutput(SysEx(100), true), "")
                  .find("first 58 bytes of 100"),
              std::string::npos);
}

TEST(MidiMixerActions, ValuesInTheirRangesOrTheReason) {
    using midiclient::ControlMove;
    struct Case {
        const char* kind;
        const char* text;
        const char* reason;  // nullptr: accepted
    };
    for (const Case& c : {
             Case{"move", "22=100", nullptr},
             Case{"move", "0=0", nullptr},
             Case{"move", "127=127", nullptr},
             Case{"move", "22=200", "value 200 is outside"},
             Case{"move", "22=128", "value 128"},
             Case{"move", "200=1", "controller 200"},
             Case{"move", "-1=5", "controller -1"},
             Case{"move", "22", "CONTROLLER=VALUE"},
             Case{"move", "22=", "CONTROLLER=VALUE"},
             Case{"move", "=5", "CONTROLLER=VALUE"},
             Case{"move", "22=1x", "CONTROLLER=VALUE"},
             Case{"move", "22=5=6", "CONTROLLER=VALUE"},
             Case{"note", "44", nullptr},
             Case{"note", "127", nullptr},
             Case{"note", "300", "note 300 is outside 0 to 127"},
             Case{"note", "-1", "note -1 is outside"},
             Case{"note", "x", "its note, 0 to 127"},
             Case{"note", "", "its note"},
             Case{"tempo", "120", nullptr},
             Case{"tempo", "127.5", nullptr},
             Case{"tempo", "20", nullptr},
             Case{"tempo", "999", nullptr},
             Case{"tempo", "19.9", "20 to 999"},
             Case{"tempo", "1000", "20 to 999"},
             Case{"tempo", "nan", "a number"},
             Case{"tempo", "inf", "a number"},
             Case{"tempo", "120bpm", "a number"},
             Case{"listen", "0", nullptr},
             Case{"listen", "600000", nullptr},
             Case{"listen", "600001", "0 to 600000"},
             Case{"listen", "-1", "0 to 600000"},
         }) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.text);
        std::string error;
        bool ok = false;
        if (std::string(c.kind) == "move") {
            ControlMove move;
            ok = midiclient::ParseControlMove(c.text, &move, &error);
        } else if (std::string(c.kind) == "note") {
            unsigned note = 0;
            ok = midiclient::ParseNote(c.text, &note, &error);
        } else if (std::string(c.kind) == "tempo") {
            double bpm = 0;
            ok = midiclient::ParseTempo(c.text, &bpm, &error);
        } else {
            unsigned ms = 0;
            ok = midiclient::ParseListenMs(c.text, &ms, &error);
        }
        EXPECT_EQ(ok, c.reason == nullptr) << error;
        if (c.reason) {
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
    }
    ControlMove move;
    std::string error;
    ASSERT_TRUE(midiclient::ParseControlMove("22=100", &move, &error));
    EXPECT_EQ(move.controller, 22u);
    EXPECT_EQ(move.value, 100u);
}

}  // namespace
