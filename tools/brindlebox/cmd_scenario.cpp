// brindlebox scenario FILE: a timeline of things that happen to the mixer and the machine
// (unplugging, sleep, control moves, the beat clock, a second host, transfer faults, ...) while
// the test host streams through the mixer's loopback, and what the drivers made of it.
//
// The report has one line per action (what it returned, the host's blocks and resets and whether
// the device-control interface had the mixer by the next action, and for an interruption
// how soon the host streamed again once it ended), then the host's figures, the HIDI messages
// and port-status calls that came through the device-control interface. It ends with "result
// ok" when the host started, streamed again at the end, never failed a reset, got its audio
// back bit for bit within every stretch of streaming, every action was carried out, every
// control message the mixer could send arrived at the HIDI callback, and the machine shut down
// cleanly. A file the command cannot read or run exits with status 2 and says where it is wrong.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "tools/brindlebox/audio_verdict.h"
#include "tools/brindlebox/commands.h"
#include "tools/brindlebox/fault_costs.h"
#include "tools/brindlebox/scenario_file.h"
#include "tools/brindlebox/scenario_run.h"

namespace brindlebox {
namespace {

// In real time an action may start a little after its time; later than this is worth saying.
constexpr std::uint32_t kLateActionMs = 10;

struct ScenarioOptions {
    // Empty when no FILE was given. The option is not marked as required, so RunScenarioCommand
    // tests for this and reports it through FileError, which also serves JSON output.
    std::string file;
};

// Returns the contents through text only on success; on failure error holds the reason without the
// path, which the caller puts in front.
bool ReadText(const std::string& path, std::string* text, std::string* error) {
    // With an error code the folder test does not throw. For a path that does not exist it is
    // simply false, and the open below then gives the system's reason.
    std::error_code ec;
    // Tested first because some systems let a folder be opened as a stream and fail only at the
    // read, where the message would be less clear.
    if (std::filesystem::is_directory(path, ec)) {
        *error = "cannot read it: it is a folder";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = Format("cannot read it: %s", std::strerror(errno));
        return false;
    }
    std::ostringstream contents;
    // An empty file sets the fail bit on contents and not on in, so it counts as read and
    // ParseScenario gets an empty text to judge.
    contents << in.rdbuf();
    if (in.bad()) {
        *error = "cannot read it";
        return false;
    }
    *text = contents.str();
    return true;
}

const char* EndName(const ScenarioAction& a) {
    return a.kind == ActionKind::kStall && !a.flag ? "unstall" : ActionName(a.kind);
}

std::string Plain(std::uint64_t n) {
    return Format("%llu", static_cast<unsigned long long>(n));
}

// What an action's window took: "took 4320 samples of playback (silence), within its window".
std::string CostText(const ScenarioAction& action, const ActionCost& c) {
    const FaultCost cost = CostOf(action);
    std::vector<std::string> parts;
    if (c.total() > 0) {
        unsigned kinds = 0;
        for (int k = 0; k < kLossKinds; ++k)
            if (c.samples[k]) kinds |= 1u << k;
        parts.push_back(Counted(c.total(), "sample") + " of " + cost.hits + " (" +
                        LossNames(kinds) + ")");
    }
    if (c.shifts > 0) {
        const auto frames = static_cast<std::uint64_t>(std::llabs(c.shiftFrames));
        parts.push_back(Format("%s of capture (%s: the round trip is that much %s from then on)",
                               Counted(frames, "frame").c_str(),
                               c.shiftFrames < 0 ? "skipped" : "repeated",
                               c.shiftFrames < 0 ? "shorter" : "longer"));
    }
    if (c.interruptions > 0)
        parts.push_back(Format("the stream for %.0f ms (%s)", c.interruptedMs,
                               Counted(c.interruptions, "interruption").c_str()));
    if (parts.empty()) return "took nothing, within its window";
    std::string text = "took ";
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text + ", within its window";
}

Json ActionJson(const ActionOutcome& o, const ActionCost& c) {
    Json j = {{"at_ms", o.action.atMs},
              {"do", ActionName(o.action.kind)},
              {"what", DescribeAction(o.action)},
              {"started_ms", o.startedMs},
              {"took_ms", o.tookMs},
              {"result", o.result},
              {"code", o.code},
              {"ok", o.ok},
              {"blocks", o.blocks},
              {"reset_requests", o.resetRequests},
              {"resets", o.resets},
              {"device_available", o.deviceAvailable}};
    if (o.action.kind == ActionKind::kMove || o.action.kind == ActionKind::kPress ||
        o.action.kind == ActionKind::kRelease) {
        j["expected_at_hidi"] = o.expectArrival;
        j["arrived"] = o.arrived;
    }
    if (o.interrupts) {
        j["ended_by"] = o.endedBy >= 0 ? Json(o.endedBy) : Json(nullptr);
        j["streaming_again_ms"] =
            o.streamingAgainMs >= 0 ? Json(o.streamingAgainMs) : Json(nullptr);
    }
    const FaultCost cost = CostOf(o.action);
    if (c.hasWindow) {
        Json took = Json::object();
        for (int k = 0; k < kLossKinds; ++k)
            if (c.samples[k]) took[JsonKey(LossName(static_cast<LossKind>(1u << k)))] = c.samples[k];
        j["may_cost"] = LossNames(cost.losses);
        j["window_ms"] = {c.fromMs, c.toMs};
        j["samples_taken"] = c.total();
        j["samples_taken_by_kind"] = took;
        j["frames_shifted"] = c.shiftFrames;
        j["interruptions"] = c.interruptions;
        j["interrupted_ms"] = c.interruptedMs;
        if (cost.losses & kLossInterruption)
            j["audio_again_ms"] = c.audioBackMs >= 0 ? Json(c.audioBackMs) : Json(nullptr);
    }
    return j;
}

// One action's line: what it returned, then the state it led to.
std::string ActionText(const ActionOutcome& o, const ActionCost& c,
                       const std::vector<ActionOutcome>& all) {
    std::string text = DescribeAction(o.action) + ": " + o.result;
    if (o.startedMs > o.action.atMs + kLateActionMs)
        text += Format(" (started at %u ms)", o.startedMs);
    if (o.tookMs > 0) text += Format(", took %u ms", o.tookMs);
    if (c.hasWindow) text += "; " + CostText(o.action, c);
    text += Format("; by the %s: %s, %s, %s, mixer %s", &o == &all.back() ? "end" : "next action",
                   Counted(o.blocks, "block").c_str(), Counted(o.resetRequests, "reset request").c_str(),
                   Counted(o.resets, "reset").c_str(),
                   o.deviceAvailable ? "available" : "not available");
    if (o.action.kind == ActionKind::kMove || o.action.kind == ActionKind::kPress ||
        o.action.kind == ActionKind::kRelease) {
        if (o.expectArrival)
            text += o.arrived ? "; arrived at the HIDI callback"
                              : "; did NOT arrive at the HIDI callback";
        else
            text += o.arrived ? "; arrived at the HIDI callback (though the mixer was away)"
                              : "; not expected at the HIDI callback (the mixer was away)";
    }
    const FaultCost cost = CostOf(o.action);
    if (o.interrupts) {
        if (o.endedBy < 0) {
            text += "; nothing ends it";
        } else {
            const char* end = EndName(all[static_cast<std::size_t>(o.endedBy)].action);
            text += o.streamingAgainMs >= 0
                        ? Format("; streaming again %.1f ms after the %s", o.streamingAgainMs, end)
                        : Format("; NOT streaming again after the %s", end);
            if (c.audioBackMs >= 0)
                text += Format(", audio %.1f ms after it", c.audioBackMs);
        }
    } else if ((cost.losses & kLossInterruption) && c.hasWindow) {
        text += c.audioBackMs >= 0 ? Format("; audio again %.1f ms after it", c.audioBackMs)
                                   : std::string("; NO audio again after it");
    }
    return text;
}

// "96 frames (2.00 ms)".
std::string BlockText(std::int32_t frames) {
    return Format("%s (%.2f ms)", Counted(static_cast<std::uint64_t>(frames), "frame").c_str(),
                  frames / 48.0);
}

AudioFigures Figures(const Globals& globals, const ScenarioRun& run) {
    AudioFigures audio;
    audio.virtualTime = globals.virtualTime;
    audio.samplesChecked = run.audioRight;
    audio.mismatches = run.audio.totalLost();
    audio.mismatchesAfterLateBlocks = run.audio.lostHostLate;
    audio.lateBlocks = run.lateBlocks;
    return audio;
}

void ReportRun(const Globals& globals, const std::string& file, const Scenario& scenario,
               const ScenarioRun& run, Report& report) {
    const asiohost::HostReport& r = run.host;
    Json& j = report.json();
    j["scenario"] = JsonText(file);
    j["description"] = scenario.description;
    j["buffer_ms"] = run.bufferMs;
    j["first_block_frames"] = run.firstBlockFrames;
    j["block_frames"] = r.blockSamples;
    j["seconds"] = run.ranMs / 1000.0;
    Json actions = Json::array();
    for (std::size_t i = 0; i < run.actions.size(); ++i)
        actions.push_back(ActionJson(run.actions[i], run.audio.actions[i]));
    j["actions"] = actions;
    j["blocks"] = r.blocks;
    j["segments"] = r.segments;
    j["reset_requests"] = r.resetRequests;
    j["resets"] = r.resets;
    j["failed_resets"] = r.failedResets;
    j["reset_retries"] = r.resetRetries;
    j["mixer_returns"] = r.mixerReturns;
    j["replug_to_audio_ms"] = r.replugToAudioMs;
    j["driver_recreations"] = r.driverRecreations;
    j["timeouts"] = r.timeouts;
    j["late_blocks"] = run.lateBlocks;
    j["position_errors"] = r.positionErrors;
    j["ignored_switches"] = r.ignoredSwitches;
    j["samples_compared"] = run.audioCompared;
    std::uint64_t taken = 0;
    for (const ActionCost& c : run.audio.actions) taken += c.total();
    j["samples_taken_by_faults"] = taken;
    j["samples_lost_undeclared"] = run.audio.lostUndeclared;
    j["shifts_outside_windows"] = run.audio.shiftsOutside;
    j["interruptions_outside_windows"] = run.audio.interruptionsOutside;
    j["first_loss"] = run.audio.firstLoss;
    j["round_trip_frames"] = run.roundTripFrames;
    j["host_error"] = r.error;
    j["hidi_messages"] = run.hidiMessages;
    j["port_status_calls"] = run.portStatus.size();
    Json calls = Json::array();
    for (const PortStatusCall& c : run.portStatus)
        calls.push_back({{"at_ms", c.atMs},
                         {"port", c.port},
                         {"other_port", c.otherPort},
                         {"what", PortStatusText(c.port, c.otherPort)}});
    j["port_status"] = calls;
    j["blocks_last_second"] = run.blocksLastSecond;
    j["recovered"] = run.blocksLastSecond > 0;
    j["resumed_at_end"] = run.resumedAtEnd;

    report.Line("scenario",
                Format("%s%s%s (%s, %.1f s)", file.c_str(), scenario.description.empty() ? "" : ": ",
                       scenario.description.c_str(), Counted(scenario.actions.size(), "action").c_str(),
                       scenario.totalMs / 1000.0));
    std::string blocks = Format("buffer setting %d ms: blocks of %s", static_cast<int>(run.bufferMs),
                                BlockText(run.firstBlockFrames).c_str());
    if (r.blockSamples != run.firstBlockFrames)
        blocks += Format(" at the start, %s at the end", BlockText(r.blockSamples).c_str());
    report.Line("block size", blocks);
    for (std::size_t i = 0; i < run.actions.size(); ++i)
        report.Line(Format("%8u ms", run.actions[i].action.atMs),
                    ActionText(run.actions[i], run.audio.actions[i], run.actions));
    if (run.resumedAtEnd)
        report.Line("at the end", "the machine was asleep: resumed it to shut down");
    report.Line("blocks", Format("%s handled, %s, %s timed out, %s late, %s, %s ignored while "
                                 "resetting",
                                 Plain(r.blocks).c_str(), Counted(r.segments, "segment").c_str(),
                                 Plain(r.timeouts).c_str(), Plain(run.lateBlocks).c_str(),
                                 Counted(r.positionErrors, "position error").c_str(),
                                 Counted(r.ignoredSwitches, "switch", "switches").c_str()));
    // A reset that failed is tried again every second, and at once when the mixer is back: the
    // retries that failed too, and the resets still failing when the run ended.
    report.Line("resets", Format("%s requested, %s done, %s still failing at the end, %s, %s, %s",
                                 Plain(r.resetRequests).c_str(), Plain(r.resets).c_str(),
                                 Plain(r.failedResets).c_str(),
                                 Counted(r.resetRetries, "failed retry", "failed retries").c_str(),
                                 Counted(r.mixerReturns, "try at the mixer's return",
                                         "tries at the mixer's return")
                                     .c_str(),
                                 Counted(r.driverRecreations, "new driver object").c_str()));
    if (run.roundTripFrames >= 0)
        report.Line("round trip", Format("%s (%.2f ms), the longest of any segment",
                                         Counted(static_cast<std::uint64_t>(run.roundTripFrames), "frame").c_str(),
                                         run.roundTripFrames / 48.0));
    const AudioFigures figures = Figures(globals, run);
    ReportAudio(report, figures, JudgeAudio(figures));
    if (taken > 0)
        report.Line("faults", Format("%s of %s compared taken by the faults within their "
                                     "windows, as they declare",
                                     Counted(taken, "sample").c_str(), Plain(run.audioCompared).c_str()));
    if (!run.audio.firstLoss.empty()) report.Line("first loss", run.audio.firstLoss);
    // The host's last error; once a later reset brought the stream back it is history.
    if (!r.error.empty())
        report.Line("host error", r.failedResets == 0 && r.resets > 0
                                      ? r.error + " (before it streamed again)"
                                      : r.error);
    report.Line("HIDI", Format("%s at the MX4_ callback", Counted(run.hidiMessages, "message").c_str()));
    std::string ports = Counted(run.portStatus.size(), "callback");
    for (const PortStatusCall& c : run.portStatus)
        ports += Format("%s %u ms %s", &c == &run.portStatus.front() ? ":" : ";", c.atMs,
                        PortStatusText(c.port, c.otherPort).c_str());
    report.Line("port status", ports);
    report.Line("at the end", Format("%s in the last second", Counted(run.blocksLastSecond, "block").c_str()));
}

void CheckRun(const Scenario& scenario, const ScenarioRun& run, Report& report) {
    const asiohost::HostReport& r = run.host;
    report.Check("host started", run.started == ASE_OK, r.error);
    if (scenario.bufferMs > 0)
        report.Check(
            "buffer size stored", run.bufferStored == MX4_SUCCESS,
            Format("MX4_set_buffer_millisecs(%d) returned %d", static_cast<int>(scenario.bufferMs),
                   static_cast<int>(run.bufferStored)));
    if (run.started != ASE_OK) return;
    std::string failed;
    std::string missing;
    for (std::size_t i = 0; i < run.actions.size(); ++i) {
        const ActionOutcome& o = run.actions[i];
        const std::string name = Format("actions[%zu] (%s)", i, ActionName(o.action.kind));
        if (!o.ok) failed += (failed.empty() ? "" : ", ") + name + ": " + o.result;
        if (o.expectArrival && !o.arrived) missing += (missing.empty() ? "" : ", ") + name;
    }
    report.Check("actions carried out", failed.empty(), failed);
    report.Check("recovered", run.blocksLastSecond > 0,
                 "the host did not stream in the last second after the last action");
    report.Check("no failed resets", r.failedResets == 0,
                 Format("%llu resets failed (%s)", static_cast<unsigned long long>(r.failedResets),
                        r.error.c_str()));
    report.Check("round trip held outside the faults", run.audio.shiftsOutside == 0,
                 Format("it moved %s outside every window of a fault that may move it",
                        Counted(run.audio.shiftsOutside, "time").c_str()));
    report.Check("no interruption outside the faults", run.audio.interruptionsOutside == 0,
                 Format("the stream stopped or was reset %s outside every window of a fault "
                        "that may interrupt it",
                        Counted(run.audio.interruptionsOutside, "time").c_str()));
    report.Check("control messages arrived", missing.empty(),
                 missing + " did not reach the HIDI callback");
}

int RunScenarioCommand(const Globals& globals, const ScenarioOptions& options) {
    if (options.file.empty())
        return CannotRun(globals, "scenario", "name a scenario file (see --help)");
    std::string text;
    std::string error;
    Scenario scenario;
    if (!ReadText(options.file, &text, &error) || !ParseScenario(text, &scenario, &error))
        return CannotRun(globals, "scenario", options.file + ": " + error);

    BoxMachine box;
    if (!StartMachine(box, globals.MachineOptions(), globals, "scenario")) return 2;
    Report report(globals.json);
    const ScenarioRun run = RunScenario(box, scenario, !globals.json);
    ReportRun(globals, options.file, scenario, run, report);
    CheckRun(scenario, run, report);
    return Finish(box, report);
}

}  // namespace

Command AddScenario(CLI::App& parent, const Globals& globals) {
    // Shared with the lambda returned below: the parser stores the file name after this function
    // has ended, and the command reads it later still.
    auto options = std::make_shared<ScenarioOptions>();
    CLI::App* app = parent.add_subcommand(
        "scenario",
        "Run a timeline of mixer actions and faults (unplug, replug, sleep, control moves, beat "
        "clock, a second host, transfer faults) against a streaming host and report what the "
        "drivers did");
    // Neither marked as required nor checked for existence here, so a missing name or file reaches
    // FileError and follows the chosen output form.
    app->add_option("FILE", options->file, "The scenario: a JSON file (format below)");
    app->footer(kScenarioFormatHelp);
    return {app, [&globals, options] { return RunScenarioCommand(globals, *options); }};
}

}  // namespace brindlebox
