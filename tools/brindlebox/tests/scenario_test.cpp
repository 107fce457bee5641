// brindlebox scenario as a user runs it: the program in a process of its own, in virtual time on
// a fresh machine root, with --json, its report read back as JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "tools/brindlebox/scenario_file.h"
#include "tools/brindlebox/tests/run_command.h"

namespace brindleboxtest {
namespace {

using Json = nlohmann::json;

// "1 reset", "2 resets".
std::string Format(unsigned n, const std::string& thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

class ScenarioTest : public ::testing::Test {
protected:
    // Runs `brindlebox --virtual-time --root <fresh> [--json] scenario [FILE]`.
    CommandResult Run(const std::string& file, bool json = true) {
        const std::string root = folder_.path() + "/root" + std::to_string(runs_++);
        std::vector<std::string> args = {"scenario"};
        if (json) args.insert(args.begin(), "--json");
        if (!file.empty()) args.push_back(file);
        return brindleboxtest::RunVirtualBrindlebox(root, std::move(args));
    }
    // Writes the scenario and runs it; the report, which must be JSON.
    Json RunReport(const std::string& scenario, CommandResult* result) {
        *result = Run(folder_.Write("scenario" + std::to_string(runs_) + ".json", scenario));
        Json report = ParseJson(result->out);
        EXPECT_TRUE(report.is_object()) << Describe(*result);
        return report.is_object() ? report : Json::object();
    }
    // The "error" of a JSON report; empty when there is none.
    static std::string ErrorOf(const CommandResult& r) {
        const Json report = ParseJson(r.out);
        return report.is_object() ? report.value("error", "") : std::string();
    }
    static std::string Describe(const CommandResult& r) {
        return "exit " + std::to_string(r.exitStatus) + " " + r.error + "\nstdout:\n" + r.out +
               "\nstderr:\n" + r.err;
    }

    TempFolder folder_;
    int runs_ = 0;
};

// Whether the port-status callback was called with {port, other} at or after `fromMs`, and the
// time of the first such call.
bool PortStatusCalled(const Json& report, std::uint32_t port, std::uint32_t other,
                      std::uint32_t fromMs, std::uint32_t* atMs) {
    for (const Json& call : report.value("port_status", Json::array())) {
        const std::uint32_t at = call.value("at_ms", 0u);
        if (call.value("port", 99u) == port && call.value("other_port", 99u) == other &&
            at >= fromMs) {
            *atMs = at;
            return true;
        }
    }
    return false;
}

// ---- Streaming interrupted and taken up again ----

struct Interruption {
    const char* name;
    const char* begin;  // the action that stops the stream, at 1000 ms
    const char* end;    // the one that lets it go on, at 1500 ms
    bool mixerLeaves;   // the port-status callback hears the mixer go and come back
    int seconds = 5;    // the scenario's length
};

const Interruption kInterruptions[] = {
    {"PulledOut", R"({"at_ms": 1000, "do": "unplug"})", R"({"at_ms": 1500, "do": "replug"})", true},
    {"RemovedInOrder", R"({"at_ms": 1000, "do": "unplug", "orderly": true})",
     R"({"at_ms": 1500, "do": "replug"})", true},
    {"SleepAndResume", R"({"at_ms": 1000, "do": "sleep"})", R"({"at_ms": 1500, "do": "resume"})",
     false},
    // Away long enough for the host's re-initialisation to fail: it keeps trying.
    {"PulledOutForSeconds", R"({"at_ms": 1000, "do": "unplug"})",
     R"({"at_ms": 4500, "do": "replug"})", true, 9},
};

void PrintTo(const Interruption& c, std::ostream* os) {
    *os << c.name;
}

class ScenarioInterruptionTest : public ScenarioTest,
                                 public ::testing::WithParamInterface<Interruption> {};

TEST_P(ScenarioInterruptionTest, TheHostStreamsAgainBitForBit) {
    const Interruption& c = GetParam();
    CommandResult result;
    Json report = RunReport(std::string(R"({"seconds": )") + std::to_string(c.seconds) +
                                R"(, "actions": [)" + c.begin + ", " + c.end + "]}",
                            &result);
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(report["ok"], true);
    EXPECT_EQ(report["recovered"], true);
    EXPECT_EQ(report["bit_exact"], true);
    EXPECT_GE(report["reset_requests"].get<int>(), 1);
    EXPECT_GE(report["resets"].get<int>(), 1);
    EXPECT_EQ(report["failed_resets"], 0);
    ASSERT_EQ(report["actions"].size(), 2u);
    Json begin = report["actions"][0];
    Json end = report["actions"][1];
    EXPECT_EQ(begin["ok"], true) << begin;
    EXPECT_EQ(end["ok"], true) << end;
    // The interruption's record: streaming came back after the end action, and blocks came
    // after it (the first action's blocks are those by the time the second began).
    EXPECT_EQ(begin["ended_by"], 1);
    ASSERT_TRUE(begin["streaming_again_ms"].is_number()) << begin;
    EXPECT_GT(report["blocks"].get<std::uint64_t>(), begin["blocks"].get<std::uint64_t>());
    EXPECT_GT(report["blocks_last_second"].get<std::uint64_t>(), 0u);
    if (c.mixerLeaves) {
        // The device-control interface tells of the mixer going, then of it coming back.
        std::uint32_t gone = 0, back = 0;
        ASSERT_TRUE(PortStatusCalled(report, 0, 0, 1000, &gone)) << report["port_status"];
        EXPECT_TRUE(PortStatusCalled(report, 1, 0, std::max<std::uint32_t>(gone, 1500), &back))
            << report["port_status"];
        EXPECT_EQ(end["device_available"], true);
    }
    // The time from the end of the interruption (the replug, the resume) to audio again.
    EXPECT_TRUE(begin["audio_again_ms"].is_number()) << begin;
}

INSTANTIATE_TEST_SUITE_P(Interruptions, ScenarioInterruptionTest,
                         ::testing::ValuesIn(kInterruptions),
                         [](const ::testing::TestParamInfo<Interruption>& info) {
                             return std::string(info.param.name);
                         });

// ---- What the mixer does while the host streams ----

TEST_F(ScenarioTest, ControlsAndASecondHostReachTheCallbacksWhileStreaming) {
    CommandResult result;
    Json report = RunReport(R"({"actions": [
        {"at_ms": 500, "do": "second_host", "connected": true},
        {"at_ms": 700, "do": "move", "controller": 22, "value": 100},
        {"at_ms": 800, "do": "press", "note": 60},
        {"at_ms": 900, "do": "release", "note": 60},
        {"at_ms": 1000, "do": "second_host", "connected": false}]})",
                            &result);
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(report["bit_exact"], true);
    EXPECT_EQ(report["reset_requests"], 0);
    for (int i : {1, 2, 3}) {
        EXPECT_EQ(report["actions"][i]["expected_at_hidi"], true) << report["actions"][i];
        EXPECT_EQ(report["actions"][i]["arrived"], true) << report["actions"][i];
    }
    EXPECT_GE(report["hidi_messages"].get<int>(), 3);
    std::uint32_t joined = 0, left = 0;
    ASSERT_TRUE(PortStatusCalled(report, 1, 2, 500, &joined)) << report["port_status"];
    EXPECT_TRUE(PortStatusCalled(report, 1, 0, std::max<std::uint32_t>(joined, 1000), &left))
        << report["port_status"];
}

TEST_F(ScenarioTest, ABufferSizeChangeMidStreamResetsTheHostToTheNewBlockSize) {
    CommandResult result;
    Json report = RunReport(
        R"({"buffer_ms": 8, "actions": [{"at_ms": 1000, "do": "buffer_ms", "value": 3}]})",
        &result);
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(report["buffer_ms"], 8);
    EXPECT_EQ(report["actions"][0]["result"], "ok");
    EXPECT_EQ(report["actions"][0]["code"], "MX4_SUCCESS");
    EXPECT_EQ(report["block_frames"], 48);
    EXPECT_GE(report["resets"].get<int>(), 1);
    EXPECT_GE(report["segments"].get<int>(), 2);
    EXPECT_EQ(report["bit_exact"], true);
}

TEST_F(ScenarioTest, EveryShippedScenarioRunsClean) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(BRINDLEBOX_SCENARIOS)) {
        if (entry.path().extension() != ".json") continue;
        ++files;
        const CommandResult result = Run(entry.path().string());
        EXPECT_EQ(result.exitStatus, 0) << entry.path() << "\n" << Describe(result);
    }
    EXPECT_GT(files, 0);
}

// Every action the file format knows is in --help and in one of the shipped examples at least.
TEST_F(ScenarioTest, HelpAndTheExamplesCoverEveryAction) {
    const CommandResult help = RunCommand({BRINDLEBOX, "scenario", "--help"});
    ASSERT_EQ(help.exitStatus, 0) << Describe(help);
    std::set<std::string> used;
    for (const auto& entry : std::filesystem::directory_iterator(BRINDLEBOX_SCENARIOS)) {
        if (entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const Json file = Json::parse(text.str(), nullptr, false, true);
        ASSERT_TRUE(file.is_object()) << entry.path();
        for (const Json& action : file.value("actions", Json::array()))
            used.insert(action.value("do", ""));
    }
    for (int k = 0; k <= static_cast<int>(brindlebox::ActionKind::kBootLoader); ++k) {
        const std::string name = brindlebox::ActionName(static_cast<brindlebox::ActionKind>(k));
        EXPECT_TRUE(std::regex_search(help.out, std::regex("\\s" + name + "[\\s,(]")))
            << name << "\n" << help.out;
        EXPECT_TRUE(used.count(name)) << name << " has no example";
    }
}

// ---- Faults: what each may cost, and nothing more ----

struct FaultCase {
    const char* name;
    const char* actions;  // the fault at 1000 ms (and what ends it)
    const char* kind;     // a kind of loss it took ("" for none), as a key of the JSON
    bool interrupts;      // it stopped the stream
    int framesShifted;
};

const FaultCase kFaults[] = {
    {"FailedPlaybackTransfers",
     R"({"at_ms": 1000, "do": "fail_transfers", "stream": "playback", "count": 5})", "silence",
     false, 0},
    {"FailedCaptureTransfers",
     R"({"at_ms": 1000, "do": "fail_transfers", "stream": "capture", "count": 5})", "silence",
     false, 0},
    {"StalledPlayback",
     R"({"at_ms": 1000, "do": "stall", "stream": "playback", "stalled": true},
        {"at_ms": 1500, "do": "stall", "stream": "playback", "stalled": false})",
     "silence", false, 0},
    {"StalledCapture",
     R"({"at_ms": 1000, "do": "stall", "stream": "capture", "stalled": true},
        {"at_ms": 1500, "do": "stall", "stream": "capture", "stalled": false})",
     "silence", true, 0},
    {"EmptyPackets", R"({"at_ms": 1000, "do": "capture_fault", "fault": "empty", "count": 5})",
     "old_samples_again", false, 0},
    {"FailedPackets",
     R"({"at_ms": 1000, "do": "capture_fault", "fault": "packet_error", "count": 5})",
     "old_samples_again", false, 0},
    {"PacketsCutShort",
     R"({"at_ms": 1000, "do": "capture_fault", "fault": "odd_length", "count": 3})", "", false,
     -3},
    {"BootLoaderThenPowerCycle",
     R"({"at_ms": 1000, "do": "boot_loader"}, {"at_ms": 2000, "do": "power_cycle"})", "silence",
     false, 0},
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class ScenarioFaultTest : public ScenarioTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ScenarioFaultTest, TakesOnlyWhatItDeclaresWithinItsWindow) {
    const FaultCase& c = GetParam();
    CommandResult result;
    Json report = RunReport(std::string(R"({"actions": [)") + c.actions + "]}", &result);
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(report["samples_lost_drivers"], 0);
    EXPECT_EQ(report["samples_lost_undeclared"], 0);
    const Json fault = report["actions"][0];
    ASSERT_TRUE(fault.contains("window_ms")) << fault;
    if (*c.kind) {
        EXPECT_GT(fault["samples_taken_by_kind"].value(c.kind, 0u), 0u) << fault;
        EXPECT_EQ(report["samples_taken_by_faults"].get<std::uint64_t>(),
                  fault["samples_taken"].get<std::uint64_t>() +
                      (report["actions"].size() > 1
                           ? report["actions"][1].value("samples_taken", 0u)
                           : 0u));
    }
    EXPECT_EQ(fault["interruptions"].get<int>() > 0, c.interrupts) << fault;
    EXPECT_EQ(fault["frames_shifted"], c.framesShifted) << fault;
    // Never more samples lost than compared.
    EXPECT_LE(report["samples_taken_by_faults"].get<std::uint64_t>(),
              report["samples_compared"].get<std::uint64_t>());
}

INSTANTIATE_TEST_SUITE_P(Faults, ScenarioFaultTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             return std::string(info.param.name);
                         });

// The failed playback transfers' silence, told in the text.
TEST_F(ScenarioTest, TheReportSaysWhatAFaultTook) {
    const CommandResult result =
        Run(folder_.Write("fail.json", R"({"actions": [{"at_ms": 1000, "do": "fail_transfers",
            "stream": "playback", "count": 5}]})"),
            /*json=*/false);
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_NE(result.out.find("fail 5 playback transfers: ok; took "), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(" samples of playback (silence), within its window"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("result               ok"), std::string::npos) << result.out;
}

// Without "seconds" the scenario streams on until the last action has recovered.
TEST_F(ScenarioTest, APowerCycleAloneGetsTheTimeToRecover) {
    CommandResult result;
    Json report = RunReport(R"({"actions": [{"at_ms": 500, "do": "power_cycle"}]})", &result);
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(report["recovered"], true);
    EXPECT_TRUE(report["actions"][0]["audio_again_ms"].is_number()) << report["actions"][0];
}

// ---- The report's words ----

TEST_F(ScenarioTest, TheTextSpeaksOneVocabularyAndAgreesWithItself) {
    const CommandResult result = Run(folder_.Write("words.json", R"({"buffer_ms": 8, "actions": [
        {"at_ms": 500, "do": "second_host", "connected": true},
        {"at_ms": 1000, "do": "unplug"},
        {"at_ms": 1500, "do": "replug"}]})"),
                                     /*json=*/false);
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    const std::string& out = result.out;
    for (const char* absent : {"STATUS_SUCCESS", "MX4_SUCCESS", ": done", "1 segments",
                               "1 actions", "{1, 2}", "sample blocks", "switchs"})
        EXPECT_EQ(out.find(absent), std::string::npos) << absent << "\n" << out;
    for (const char* present :
         {"(3 actions, ", "second host connects: ok;", "unplug (pulled out): ok;",
          "buffer setting 8 ms: blocks of 96 frames (2.00 ms)",
          "this host on port 1, a second host on port 2", "after the replug, audio ",
          "round trip           "})
        EXPECT_NE(out.find(present), std::string::npos) << present << "\n" << out;
    // The last action's figures are the summary's.
    std::istringstream lines(out);
    std::string line, last, resets;
    while (std::getline(lines, line)) {
        if (line.find("by the end:") != std::string::npos) last = line;
        if (line.rfind("resets ", 0) == 0) resets = line;
    }
    unsigned requested = 0, done = 0;
    ASSERT_EQ(std::sscanf(resets.c_str(), "resets %u requested, %u done", &requested, &done), 2)
        << resets;
    EXPECT_NE(last.find(Format(requested, "reset request") + ", " + Format(done, "reset") + ","),
              std::string::npos)
        << last << "\n" << resets;
}

// What MX4_get_is_device_available says while the mixer is away: the line of the unplug (its
// state just before the replug) says it is not there. While the computer sleeps the mixer is
// only powered down and keeps its connection, and the interface says it is there.
TEST_F(ScenarioTest, TheLinesTellTheMixerAwayWhileItIs) {
    CommandResult result;
    Json report = RunReport(R"({"actions": [
        {"at_ms": 1000, "do": "unplug"}, {"at_ms": 1500, "do": "replug"},
        {"at_ms": 2500, "do": "sleep"}, {"at_ms": 3000, "do": "resume"}]})",
                            &result);
    ASSERT_EQ(result.exitStatus, 0) << Describe(result);
    EXPECT_EQ(report["actions"][0]["device_available"], false) << report["actions"][0];
    EXPECT_EQ(report["actions"][1]["device_available"], true) << report["actions"][1];
    EXPECT_EQ(report["actions"][2]["device_available"], true) << report["actions"][2];
    EXPECT_EQ(report["actions"][3]["device_available"], true) << report["actions"][3];
}

// ---- Files the command refuses ----

struct BadFile {
    const char* name;
    const char* contents;
    const char* message;  // part of the error
};

const BadFile kBadFiles[] = {
    {"NotJson", R"({"actions": [)", "not JSON: parse error at line 1"},
    {"NotAnObject", "[1, 2]", "one JSON object"},
    {"NoActions", "{}", R"(the file: "actions" is missing)"},
    {"UnknownTopLevelField", R"({"action": []})", R"(the file: unknown field "action")"},
    {"UnknownAction", R"({"actions": [{"at_ms": 0, "do": "explode"}]})",
     R"(actions[0]: unknown action "explode")"},
    {"ActionNotAnObject", R"({"actions": ["unplug"]})", "actions[0]: must be an object"},
    {"MissingField", R"({"actions": [{"at_ms": 0, "do": "move", "controller": 22}]})",
     R"(actions[0] (move): "value" is missing)"},
    {"OutOfRange", R"({"actions": [{"at_ms": 0, "do": "move", "controller": 128, "value": 1}]})",
     R"(actions[0] (move): "controller" must be from 0 to 127)"},
    {"NotAWholeNumber", R"({"actions": [{"at_ms": 1.5, "do": "unplug"}]})",
     R"(actions[0] (unplug): "at_ms" must be a whole number)"},
    {"MisspeltField", R"({"actions": [{"at_ms": 0, "do": "unplug", "orderli": true}]})",
     R"(actions[0] (unplug): unknown field "orderli")"},
    {"UnknownStream",
     R"({"actions": [{"at_ms": 0, "do": "fail_transfers", "stream": "both", "count": 3}]})",
     R"("stream" must be one of capture, playback, not "both")"},
    {"OutOfOrder",
     R"({"actions": [{"at_ms": 1000, "do": "unplug"}, {"at_ms": 500, "do": "replug"}]})",
     "actions[1] (replug): at 500 ms comes before the action ahead of it"},
    {"ReplugWhilePluggedIn", R"({"actions": [{"at_ms": 0, "do": "replug"}]})",
     "actions[0] (replug): the mixer is plugged in at that point"},
    {"ResumeWhileAwake", R"({"actions": [{"at_ms": 0, "do": "resume"}]})",
     "actions[0] (resume): the machine is not asleep at that point"},
    {"EndsBeforeTheLastAction", R"({"seconds": 1, "actions": [{"at_ms": 2000, "do": "sleep"}]})",
     R"("seconds" (1) ends before the last action (at 2000 ms))"},
};

void PrintTo(const BadFile& c, std::ostream* os) {
    *os << c.name;
}

class ScenarioBadFileTest : public ScenarioTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(ScenarioBadFileTest, ExitsWithStatusTwoNamingTheFault) {
    const BadFile& c = GetParam();
    const std::string file = folder_.Write("bad.json", c.contents);
    const CommandResult result = Run(file);
    EXPECT_EQ(result.exitStatus, 2) << Describe(result);
    Json report = ParseJson(result.out);
    ASSERT_TRUE(report.is_object()) << Describe(result);
    EXPECT_EQ(report["ok"], false);
    const std::string error = ErrorOf(result);
    EXPECT_EQ(error.rfind(file + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Files, ScenarioBadFileTest, ::testing::ValuesIn(kBadFiles),
                         [](const ::testing::TestParamInfo<BadFile>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ScenarioTest, WithoutJsonTheFaultGoesToStandardError) {
    const CommandResult result = Run(folder_.Write("bad.json", "{\"actions\": [\n  {\"at_ms\": 0,"),
                                     /*json=*/false);
    EXPECT_EQ(result.exitStatus, 2) << Describe(result);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("brindlebox scenario: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("not JSON: parse error at line 2"), std::string::npos) << result.err;
}

TEST_F(ScenarioTest, AMissingFileOrNoneAtAllExitsWithStatusTwo) {
    CommandResult result = Run(folder_.path() + "/absent.json");
    EXPECT_EQ(result.exitStatus, 2) << Describe(result);
    EXPECT_NE(ErrorOf(result).find("cannot read it"), std::string::npos) << result.out;
    result = Run("");
    EXPECT_EQ(result.exitStatus, 2) << Describe(result);
    EXPECT_NE(ErrorOf(result).find("name a scenario file"), std::string::npos) << result.out;
}

TEST_F(ScenarioTest, HelpDescribesTheFileFormat) {
    const CommandResult result = RunCommand({BRINDLEBOX, "scenario", "--help"});
    EXPECT_EQ(result.exitStatus, 0) << Describe(result);
    for (const char* word : {"at_ms", "actions", "seconds", "unplug", "replug", "move",
                             "beat_clock", "second_host", "fail_transfers"})
        EXPECT_NE(result.out.find(word), std::string::npos) << word << "\n" << result.out;
}

}  // namespace
}  // namespace brindleboxtest
