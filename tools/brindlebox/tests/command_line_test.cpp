// The command line as a newcomer meets it: every argument the command cannot run with ends in
// exit status 2 with a message (a JSON object with --json), the help is there under `help`, and
// the demo, the default, takes its options without its name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/brindlebox/tests/run_command.h"

namespace {

using brindleboxtest::CommandResult;
using brindleboxtest::ParseJson;

CommandResult RunBrindlebox(std::vector<std::string> args) {
    args.insert(args.begin(), BRINDLEBOX);
    return brindleboxtest::RunCommand(args);
}

TEST(BrindleboxCommandLine, EveryArgumentItCannotRunWithExitsWithTwoAndSaysWhy) {
    struct Case {
        std::vector<std::string> args;
        const char* says;  // part of the message
    };
    const Case cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"frobnicate"}, "frobnicate"},
        {{"--seconds", "ten"}, "ten"},
        {{"demo", "--seconds", "0.1"}, "0.1"},
        {{"--buffer-ms", "51"}, "51"},
        {{"stream", "--bogus"}, "--bogus"},
        {{"help", "bogus"}, "bogus"},
    };
    for (const Case& c : cases) {
        for (const bool json : {false, true}) {
            std::vector<std::string> args = c.args;
            if (json) args.insert(args.begin(), "--json");
            SCOPED_TRACE(testing::PrintToString(args));
            const CommandResult run = RunBrindlebox(args);
            EXPECT_EQ(run.exitStatus, 2) << run.out << run.err;
            if (json) {
                const auto report = ParseJson(run.out);
                ASSERT_TRUE(report.is_object()) << run.out;
                EXPECT_FALSE(report["ok"].get<bool>());
                EXPECT_NE(report["error"].get<std::string>().find(c.says), std::string::npos)
                    << run.out;
            } else {
                EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
                EXPECT_EQ(run.out, "");
            }
        }
    }
}

TEST(BrindleboxCommandLine, HelpShowsTheCommandsOrOneSubcommandsHelp) {
    struct Case {
        std::vector<std::string> args;
        const char* usage;
    };
    for (const Case& c : {Case{{"help"}, "Usage: brindlebox [OPTIONS] [SUBCOMMAND]"},
                          Case{{"--help"}, "Usage: brindlebox [OPTIONS] [SUBCOMMAND]"},
                          Case{{"help", "stream"}, "Usage: brindlebox stream [OPTIONS]"}}) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CommandResult run = RunBrindlebox(c.args);
        EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
        EXPECT_NE(run.out.find(c.usage), std::string::npos) << run.out;
    }
}

TEST(BrindleboxCommandLine, TheDemosOptionsWorkWithoutItsName) {
    brindleboxtest::TempFolder root;
    const CommandResult run = RunBrindlebox({"--json", "--virtual-time", "--root", root.path(),
                                             "--seconds", "0.5", "--buffer-ms", "3"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const auto report = ParseJson(run.out);
    EXPECT_EQ(report["buffer_ms"], 3);
    EXPECT_EQ(report["block_frames"], 48);
    EXPECT_TRUE(report["bit_exact"].get<bool>());
    // The version the device-control interface reports is the kernel driver's; the MIDI
    // driver's and the ASIO driver's have names of their own.
    EXPECT_EQ(report["kernel_driver_version"], "1.2.0");
    EXPECT_EQ(report["device"]["vendor_id"], "FB1D");
}

}  // namespace
