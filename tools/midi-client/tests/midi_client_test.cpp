// The MIDI client as a user runs it: a subprocess on a machine root of its own, in virtual time
// (the client's default).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/brindlebox/tests/run_command.h"

namespace {

using brindleboxtest::CommandResult;

CommandResult RunClient(std::vector<std::string> args) {
    brindleboxtest::TempFolder root;
    args.insert(args.begin(), {MIDI_CLIENT, "--root", root.path()});
    return brindleboxtest::RunCommand(args);
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(MidiClient, ListsThePortsWithTheMidiDriversVersion) {
    const CommandResult run = RunClient({"--list"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, "1 MIDI input port, 1 MIDI output port\n")) << run.out;
    EXPECT_TRUE(
        Has(run.out, "\"Marl Brindlebox\"  manufacturer 0x00ff, product 1, MIDI driver 1.0"))
        << run.out;
}

TEST(MidiClient, SaysWhatTheDriverPassesOverAndWhy) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;  // in the output, each
    };
    for (const Case& c : {
             Case{{"--send", "C0 05"},
                  {"sent C0 05 (program change): passed over by the MIDI driver, which takes only "
                   "notes, control changes, system-exclusive messages and real-time bytes",
                   "the mixer received 0 HIDI packets from this host"}},
             Case{{"--send", "F8", "--clock-receive", "off"},
                  {"sent F8 (timing clock): passed over by the MIDI driver: "
                   "BeatClockPassThroughReceive is off, so no real-time byte goes to the mixer "
                   "(turn it on with --clock-receive on)",
                   "the mixer received 0 HIDI packets"}},
             Case{{"--send", "F8"},
                  {"sent F8 (timing clock)\n", "the mixer received 1 HIDI packet "}},
             Case{{"--sysex", "F0 7E 7F 06 01 F7"},
                  {"sent F0 7E 7F 06 01 F7 (system exclusive, in long data)\n",
                   "the mixer received 1 HIDI packet from this host\n  F0 7E 7F 06 01 F7\n"}},
         }) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--listen", "100"});
        const CommandResult run = RunClient(args);
        ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
        for (const std::string& line : c.lines) EXPECT_TRUE(Has(run.out, line)) << run.out;
    }
}

TEST(MidiClient, BeatClockReachesInputsOnlyWithItsSwitchOn) {
    CommandResult run = RunClient({"--beat-clock", "120", "--listen", "200"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.out,
                    "BeatClockPassThroughSend is off: the MIDI driver passes none of it "
                    "to MIDI inputs (turn it on with --clock-send on)"))
        << run.out;
    EXPECT_FALSE(Has(run.out, "in 0")) << run.out;

    run = RunClient({"--beat-clock", "120", "--listen", "200", "--clock-send", "on"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_FALSE(Has(run.out, "BeatClockPassThroughSend is off")) << run.out;
    EXPECT_TRUE(Has(run.out, " ms  FA\n")) << run.out;
    EXPECT_TRUE(Has(run.out, " ms  F8\n")) << run.out;
}

TEST(MidiClient, RefusesValuesBeforeTheMachineStarts) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    for (const Case& c : {
             Case{{"--press", "300"}, "--press 300: note 300 is outside 0 to 127"},
             Case{{"--move", "22=200"}, "--move 22=200: value 200 is outside 0 to 127"},
             Case{{"--beat-clock", "5"},
                  "--beat-clock 5: the mixer's beat clock runs at 20 to 999"},
             Case{{"--send", "C0 05 00"}, "--send \"C0 05 00\": byte 3 (00)"},
             Case{
                 {"--sysex", "F0 01"},
                 "--sysex \"F0 01\": the system-exclusive message begun at byte 1 (F0) has no end"},
         }) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const CommandResult run = RunClient(c.args);
        EXPECT_EQ(run.exitStatus, 2) << run.out << run.err;
        EXPECT_EQ(run.out, "");  // no machine, no ports listed
        EXPECT_TRUE(Has(run.err, std::string("midi-client: ") + c.error)) << run.err;
    }
}

}  // namespace
