// brindlebox midi as a user runs it, in virtual time, each run on a machine root of its own:
// values refused before the machine starts, the messages the MIDI driver passes over named
// with the reason, the beat clock under its pass-through switch, and the MIDI driver's version.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tools/brindlebox/tests/run_command.h"

namespace {

using brindleboxtest::CommandResult;
using brindleboxtest::ParseJson;
using TempRoot = brindleboxtest::TempFolder;

CommandResult RunBrindlebox(const TempRoot& root, std::vector<std::string> args, bool json = true) {
    if (json) args.insert(args.begin(), "--json");
    return brindleboxtest::RunVirtualBrindlebox(root.path(), std::move(args));
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(BrindleboxMidi, RefusesBadValuesBeforeTheMachineStarts) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    for (const Case& c : {
             Case{{"--move", "22=200"}, "--move 22=200: value 200 is outside 0 to 127"},
             Case{{"--move", "200=1"}, "--move 200=1: controller 200 is outside 0 to 127"},
             Case{{"--move", "22"}, "--move 22: write CONTROLLER=VALUE, each 0 to 127"},
             Case{{"--press", "-1"}, "--press -1: note -1 is outside 0 to 127"},
             Case{{"--press", "300"}, "--press 300: note 300 is outside 0 to 127"},
             Case{{"--press", "x"}, "--press x: a button is given by its note, 0 to 127"},
             Case{{"--beat-clock", "5"},
                  "--beat-clock 5: the mixer's beat clock runs at 20 to 999 beats a minute"},
             Case{{"--beat-clock", "fast"}, "--beat-clock fast: the tempo is a number"},
             Case{{"--send", "C0 05 00"},
                  "--send \"C0 05 00\": byte 3 (00) is a data byte where a message begins: C0 "
                  "(program change) takes 1 data byte, and running status is not taken"},
             Case{{"--send", "90 3C"},
                  "--send \"90 3C\": 90 (note on) at byte 1 takes 2 data "
                  "bytes, 1 given"},
             Case{{"--send", "3C"},
                  "--send 3C: byte 1 (3C) is a data byte where a message "
                  "begins: a message begins with a status byte, 80 to FF"},
             Case{{"--send", "F0 01 F7"}, "which goes as long data (--sysex)"},
             Case{{"--send", "9O 3C 7F"}, "--send \"9O 3C 7F\": not hex bytes"},
             Case{{"--sysex", "F0 01 02"},
                  "--sysex \"F0 01 02\": the system-exclusive message "
                  "begun at byte 1 (F0) has no end: F7 ends it"},
             Case{{"--sysex", "F0 01 90 F7"}, "byte 3 (90) inside the system-exclusive message"},
             Case{{"--listen", "-5"}, "--listen -5: a time in ms, 0 to 600000"},
         }) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        TempRoot root;
        std::vector<std::string> args = {"midi"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandResult run = RunBrindlebox(root, args);
        EXPECT_EQ(run.exitStatus, 2) << run.out << run.err;
        const auto report = ParseJson(run.out);
        ASSERT_TRUE(report.is_object()) << run.out;
        EXPECT_FALSE(report["ok"].get<bool>());
        EXPECT_TRUE(Has(report["error"].get<std::string>(), c.error)) << report["error"];
        // The machine never started: its root holds neither drives nor registry.
        EXPECT_TRUE(std::filesystem::is_empty(root.path()));
    }
    TempRoot root;
    const CommandResult run = RunBrindlebox(root, {"midi", "--press", "300"}, false);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "brindlebox midi: --press 300: note 300 is outside 0 to 127\n");
}

// What was sent, and what the driver takes of it to the mixer; the check compares the mixer's
// bytes with the latter.
TEST(BrindleboxMidi, NamesWhatTheDriverPassesOverAndChecksTheRest) {
    std::string longSysEx = "F0";
    for (int i = 0; i < 98; ++i) longSysEx += " 11";
    longSysEx += " F7";
    std::string firstOfLong = "F0";
    for (int i = 0; i < 57; ++i) firstOfLong += " 11";
    struct Sent {
        const char* bytes;
        const char* as;
        const char* toMixer;
        const char* passedOver;  // a part of the reason; nullptr: all of it goes
    };
    struct Case {
        const char* name;
        const char* receive;  // BeatClockPassThroughReceive stored first; nullptr: none stored
        std::vector<std::string> args;
        std::vector<Sent> sent;
        std::string mixerReceived;
    };
    const char* notCarried =
        "passed over by the MIDI driver, which takes only notes, control changes, "
        "system-exclusive messages and real-time bytes to the mixer";
    const char* realTimeOff =
        "passed over by the MIDI driver: BeatClockPassThroughReceive is off, so no real-time "
        "byte goes to the mixer (turn it on with: brindlebox settings BeatClockPassThroughReceive "
        "1)";
    for (const Case& c : {
             Case{"short and long",
                  nullptr,
                  {"--send", "C0 05", "--send", "F8", "--send", "FA", "--send", "90 3C 7F E0 00 40",
                   "--sysex", "F0 7E 7F 06 01 F7 D0 10 B0 16 40"},
                  {{"C0 05", "short message", "", notCarried},
                   {"F8", "short message", "F8", nullptr},
                   {"FA", "short message", "FA", nullptr},
                   {"90 3C 7F", "short message", "90 3C 7F", nullptr},
                   {"E0 00 40", "short message", "", notCarried},
                   {"F0 7E 7F 06 01 F7", "long data", "F0 7E 7F 06 01 F7", nullptr},
                   {"D0 10", "long data", "", notCarried},
                   {"B0 16 40", "long data", "B0 16 40", nullptr}},
                  "F8 FA 90 3C 7F F0 7E 7F 06 01 F7 B0 16 40"},
             Case{"real time off",
                  "0",
                  {"--send", "F8", "--send", "90 3C 7F", "--sysex", "FC"},
                  {{"F8", "short message", "", realTimeOff},
                   {"90 3C 7F", "short message", "90 3C 7F", nullptr},
                   {"FC", "long data", "", realTimeOff}},
                  "90 3C 7F"},
             Case{"long system exclusive",
                  nullptr,
                  {"--sysex", longSysEx},
                  {{longSysEx.c_str(), "long data", firstOfLong.c_str(),
                    "the mixer receives its first 58 bytes of 100: the MIDI driver sends no more "
                    "of a system-exclusive message"}},
                  firstOfLong},
             Case{"only passed over",
                  nullptr,
                  {"--send", "C0 05"},
                  {{"C0 05", "short message", "", notCarried}},
                  ""},
         }) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        if (c.receive) {
            const CommandResult set =
                RunBrindlebox(root, {"settings", "BeatClockPassThroughReceive", c.receive});
            ASSERT_EQ(set.exitStatus, 0) << set.out << set.err;
        }
        std::vector<std::string> args = {"midi", "--listen", "100"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandResult run = RunBrindlebox(root, args);
        ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
        const auto report = ParseJson(run.out);
        const auto& sent = report["sent"];
        ASSERT_EQ(sent.size(), c.sent.size()) << sent.dump(1);
        for (std::size_t i = 0; i < c.sent.size(); ++i) {
            SCOPED_TRACE(c.sent[i].bytes);
            EXPECT_EQ(sent[i]["bytes"], c.sent[i].bytes);
            EXPECT_EQ(sent[i]["as"], c.sent[i].as);
            EXPECT_EQ(sent[i]["to_mixer"], c.sent[i].toMixer);
            if (c.sent[i].passedOver)
                EXPECT_TRUE(Has(sent[i]["passed_over"].get<std::string>(), c.sent[i].passedOver))
                    << sent[i]["passed_over"];
            else
                EXPECT_TRUE(sent[i]["passed_over"].is_null()) << sent[i]["passed_over"];
        }
        EXPECT_EQ(report["mixer_received"], c.mixerReceived);
        EXPECT_EQ(report["mixer_expected"], c.mixerReceived);
        EXPECT_TRUE(report["checks"]["the_mixer_received_what_was_sent"].get<bool>());
    }

    // And in the text, beside the message's name.
    TempRoot root;
    const CommandResult run =
        RunBrindlebox(root, {"midi", "--send", "C0 05", "--listen", "100"}, false);
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, std::string("C0 05  program change: ") + notCarried)) << run.out;
    EXPECT_TRUE(Has(run.out, "mixer received       nothing\n")) << run.out;
}

TEST(BrindleboxMidi, BeatClockReachesTheInputOnlyWithItsSwitchOn) {
    // Off, as a fresh machine has it: the report says so and how to turn it on, and nothing of
    // the clock arrives.
    TempRoot off;
    CommandResult run =
        RunBrindlebox(off, {"midi", "--beat-clock", "120", "--listen", "500"}, false);
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out,
                    "beat clock           the mixer ran its clock at 120 BPM, but "
                    "BeatClockPassThroughSend is off: the MIDI driver passes none of it "
                    "to MIDI inputs (turn it on with: brindlebox settings "
                    "BeatClockPassThroughSend 1)"))
        << run.out;
    EXPECT_TRUE(Has(run.out, "in                   nothing arrived\n")) << run.out;
    run = RunBrindlebox(off, {"midi", "--beat-clock", "120", "--listen", "500"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    auto report = ParseJson(run.out);
    EXPECT_FALSE(report["beat_clock"]["pass_through_send"].get<bool>());
    EXPECT_EQ(report["beat_clock"]["ticks_arrived"], 0);
    EXPECT_TRUE(report["checks"]["beat_clock_held_back"].get<bool>());

    // On: the start, the ticks and the stop arrive.
    TempRoot on;
    run = RunBrindlebox(on, {"settings", "BeatClockPassThroughSend", "1"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    run = RunBrindlebox(on, {"midi", "--beat-clock", "120", "--listen", "500"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    report = ParseJson(run.out);
    EXPECT_TRUE(report["beat_clock"]["pass_through_send"].get<bool>());
    EXPECT_GT(report["beat_clock"]["ticks_arrived"].get<int>(), 0);
    EXPECT_TRUE(report["checks"]["beat_clock_arrived"].get<bool>());
    const auto& arrived = report["arrived"];
    ASSERT_FALSE(arrived.empty());
    EXPECT_EQ(arrived.front()["bytes"], "FA");
    EXPECT_EQ(arrived.back()["bytes"], "FC");
    // Each with the port's timestamp, later ones no earlier.
    for (std::size_t i = 1; i < arrived.size(); ++i)
        EXPECT_GE(arrived[i]["timestamp_ms"].get<unsigned>(),
                  arrived[i - 1]["timestamp_ms"].get<unsigned>());
    run = RunBrindlebox(on, {"midi", "--beat-clock", "120", "--listen", "500"}, false);
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "arrived at the MIDI input (ms since the input started):")) << run.out;
    EXPECT_TRUE(Has(run.out, "  F8  timing clock, ")) << run.out;
    EXPECT_TRUE(Has(run.out, " ticks to ")) << run.out;
}

TEST(BrindleboxMidi, PressedButtonsArriveAsTheirNotes) {
    TempRoot root;
    const CommandResult run =
        RunBrindlebox(root, {"midi", "--press", "44", "--press", "0", "--listen", "100"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const auto report = ParseJson(run.out);
    EXPECT_TRUE(report["checks"]["button_44_arrived"].get<bool>());
    EXPECT_TRUE(report["checks"]["button_0_arrived"].get<bool>());
    std::vector<std::string> arrived;
    for (const auto& e : report["arrived"]) arrived.push_back(e["bytes"]);
    EXPECT_EQ(arrived, (std::vector<std::string>{"90 2C 7F", "80 2C 00", "90 00 7F", "80 00 00"}));
}

// The ports' capabilities carry the MIDI driver's own version, which is not the kernel
// driver's version that the device report shows as "kernel driver".
TEST(BrindleboxMidi, ListsThePortsWithTheMidiDriversVersion) {
    TempRoot root;
    CommandResult run = RunBrindlebox(root, {"midi", "--list"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const auto report = ParseJson(run.out);
    ASSERT_EQ(report["midi_inputs"].size(), 1u);
    EXPECT_EQ(report["midi_inputs"][0]["midi_driver_version"], "1.0");
    EXPECT_EQ(report["midi_outputs"][0]["midi_driver_version"], "1.0");
    run = RunBrindlebox(root, {"midi", "--list"}, false);
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "MIDI in 0            \"Marl Brindlebox\" (MIDI driver 1.0)\n"))
        << run.out;
    EXPECT_TRUE(Has(run.out, "MIDI out 0           \"Marl Brindlebox\" (MIDI driver 1.0)\n"))
        << run.out;
}

}  // namespace
