// brindlebox settings as a user runs it, in virtual time on a fresh machine root: what the
// listing calls stored, putting a setting back to its default, arguments refused before
// anything runs, and a listing whose columns hold for the longest name.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/brindlebox/tests/run_command.h"

namespace {

using brindleboxtest::CommandResult;
using brindleboxtest::ParseJson;

CommandResult RunBrindlebox(const brindleboxtest::TempFolder& root, std::vector<std::string> args) {
    return brindleboxtest::RunVirtualBrindlebox(root.path(), std::move(args));
}

nlohmann::json Listing(const brindleboxtest::TempFolder& root) {
    const CommandResult run = RunBrindlebox(root, {"--json", "settings"});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    return ParseJson(run.out)["settings"];
}

// Nothing is stored on a fresh root: every setting is its default, and none is called stored.
TEST(BrindleboxSettings, OnAFreshRootNothingIsStored) {
    brindleboxtest::TempFolder root;
    const auto settings = Listing(root);
    ASSERT_EQ(settings.size(), 6u) << settings.dump();
    for (const auto& [name, s] : settings.items()) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(s["stored"].get<bool>());
        EXPECT_EQ(s["value"], s["default"]);
    }
}

// Changing a setting stores that one alone, and --default deletes it again; the drivers then
// read the default (the status command shows what the device-control interface and the kernel
// take).
TEST(BrindleboxSettings, DefaultPutsASettingBackForTheDrivers) {
    brindleboxtest::TempFolder root;
    struct Case {
        const char* name;
        const char* value;
        int storedValue;
        int defaultValue;
    };
    const Case cases[] = {{"BufferSizeMillisecs", "4", 4, 8},
                          {"IsRealTimeEnabled", "0", 0, 1},
                          {"MidiInChannel", "16", 16, 1},
                          {"MidiOutChannel", "9", 9, 1},
                          {"BeatClockPassThroughReceive", "0", 0, 1},
                          {"BeatClockPassThroughSend", "1", 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult run = RunBrindlebox(root, {"settings", c.name, c.value});
        ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
        auto settings = Listing(root);
        EXPECT_EQ(settings[c.name]["value"], c.storedValue);
        for (const auto& [name, s] : settings.items())
            EXPECT_EQ(s["stored"].get<bool>(), name == c.name) << name;

        run = RunBrindlebox(root, {"--json", "settings", c.name, "--default"});
        ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
        EXPECT_TRUE(ParseJson(run.out)["default_restored"].get<bool>()) << run.out;
        settings = Listing(root);
        EXPECT_FALSE(settings[c.name]["stored"].get<bool>());
        EXPECT_EQ(settings[c.name]["value"], c.defaultValue);
    }
    // Putting back a setting that is not stored is no error.
    const CommandResult again = RunBrindlebox(root, {"settings", "MidiInChannel", "--default"});
    EXPECT_EQ(again.exitStatus, 0) << again.out << again.err;

    const CommandResult run = RunBrindlebox(root, {"--json", "status"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const auto status = ParseJson(run.out);
    EXPECT_EQ(status["drivers"]["buffer_millisecs"], 8);
    EXPECT_EQ(status["kernel"]["block_frames"], 96);
    EXPECT_EQ(status["kernel"]["midi_out_channel"], 1);
    EXPECT_TRUE(status["drivers"]["beat_clock_receive"].get<bool>());
}

// Every argument error exits with 2 before anything runs, with one JSON object that says what
// to do, and stores nothing.
TEST(BrindleboxSettings, ABadArgumentIsRefusedSayingWhatToDo) {
    brindleboxtest::TempFolder root;
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"BufferSizeMillisecs", "51"}, "takes 1 to 50"},
        {{"BufferSizeMillisecs", "0"}, "takes 1 to 50"},
        {{"MidiInChannel", "17"}, "takes 1 to 16"},
        {{"IsRealTimeEnabled", "2"}, "takes 0 or 1"},
        {{"BeatClockPassThroughSend", "-1"}, "takes 0 or 1"},
        {{"NoSuchSetting", "1"}, "BeatClockPassThroughReceive"},
        {{"--default"}, "settings NAME --default"},
        {{"MidiInChannel", "3", "--default"}, "not both"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
        std::vector<std::string> args = {"--json", "settings"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CommandResult run = RunBrindlebox(root, args);
        EXPECT_EQ(run.exitStatus, 2) << run.out << run.err;
        const auto report = ParseJson(run.out);
        ASSERT_FALSE(report.is_discarded()) << run.out << run.err;
        EXPECT_FALSE(report["ok"].get<bool>());
        EXPECT_NE(report["error"].get<std::string>().find(c.says), std::string::npos)
            << report["error"];
    }
    const auto settings = Listing(root);
    for (const auto& [name, s] : settings.items()) EXPECT_FALSE(s["stored"].get<bool>()) << name;
}

// The value, range and source columns start at the same place on every line, however long the
// name, and every setting says what it does.
TEST(BrindleboxSettings, TheListingKeepsItsColumnsForLongNames) {
    brindleboxtest::TempFolder root;
    const CommandResult run = RunBrindlebox(root, {"settings"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const std::vector<std::string> names = {
        "setting",        "BufferSizeMillisecs",         "IsRealTimeEnabled",       "MidiInChannel",
        "MidiOutChannel", "BeatClockPassThroughReceive", "BeatClockPassThroughSend"};
    std::istringstream lines(run.out);
    std::string line;
    std::vector<std::string> rows;  // the heading, then a line per setting
    while (std::getline(lines, line))
        for (const std::string& name : names)
            if (line.rfind(name + " ", 0) == 0) rows.push_back(line);
    ASSERT_EQ(rows.size(), names.size()) << run.out;
    const std::size_t valueColumn = rows.front().find("value");
    const std::size_t fromColumn = rows.front().find("from");
    const std::size_t whatColumn = rows.front().find("what it does");
    for (const std::string& row : rows) {
        SCOPED_TRACE(row);
        ASSERT_GT(row.size(), whatColumn);
        const std::string name = row.substr(0, row.find(' '));
        EXPECT_LT(name.size(), valueColumn);
        EXPECT_NE(row[valueColumn], ' ');
        EXPECT_EQ(row[valueColumn - 1], ' ');
        EXPECT_NE(row[fromColumn], ' ');
        EXPECT_NE(row[whatColumn], ' ');
    }
    for (const char* name : {"MidiInChannel", "MidiOutChannel"}) {
        const std::size_t at = run.out.find(std::string("\n") + name + " ");
        ASSERT_NE(at, std::string::npos) << name;
        const std::string row = run.out.substr(at + 1, run.out.find('\n', at + 1) - at - 1);
        EXPECT_NE(row.find("every channel"), std::string::npos) << row;
    }
}

}  // namespace
