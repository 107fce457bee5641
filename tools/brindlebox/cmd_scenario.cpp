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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "tools/brindlebox/commands.h"
#include "tools/brindlebox/scenario_file.h"
#include "tools/brindlebox/scenario_run.h"

namespace brindlebox {
namespace {

// In real time an action may start a little after its time; later than this is worth saying.
constexpr std::uint32_t kLateActionMs = 10;

struct ScenarioOptions {
    std::string file;
};

bool ReadText(const std::string& path, std::string* text, std::string* error) {
    std::error_code ec;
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
    contents << in.rdbuf();
    if (in.bad()) {
        *error = "cannot read it";
        return false;
    }
    *text = contents.str();
    return true;
}

Json ActionJson(const ActionOutcome& o) {
    Json j = {{"at_ms", o.action.atMs},
              {"do", ActionName(o.action.kind)},
              {"what", DescribeAction(o.action)},
              {"started_ms", o.startedMs},
              {"took_ms", o.tookMs},
              {"result", o.result},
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
    return j;
}

// One action's line: what it returned, then the state it led to.
std::string ActionText(const ActionOutcome& o, const std::vector<ActionOutcome>& all) {
    std::string text = DescribeAction(o.action) + ": " + o.result;
    if (o.startedMs > o.action.atMs + kLateActionMs)
        text += Format(" (started at %u ms)", o.startedMs);
    if (o.tookMs > 0) text += Format(", took %u ms", o.tookMs);
    text += Format(
        "; by the %s: %llu blocks, %llu of %llu reset requests handled, mixer %s",
        &o == &all.back() ? "end" : "next action", static_cast<unsigned long long>(o.blocks),
        static_cast<unsigned long long>(o.resets), static_cast<unsigned long long>(o.resetRequests),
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
    if (o.interrupts) {
        if (o.endedBy < 0) {
            text += "; nothing ends it";
        } else {
            const char* end = ActionName(all[static_cast<std::size_t>(o.endedBy)].action.kind);
            text += o.streamingAgainMs >= 0
                        ? Format("; streaming again %.1f ms after the %s", o.streamingAgainMs, end)
                        : Format("; NOT streaming again after the %s", end);
        }
    }
    return text;
}

void ReportRun(const std::string& file, const Scenario& scenario, const ScenarioRun& run,
               Report& report) {
    const asiohost::HostReport& r = run.host;
    Json& j = report.json();
    j["scenario"] = JsonText(file);
    j["description"] = scenario.description;
    j["buffer_ms"] = run.bufferMs;
    j["block_frames"] = r.blockSamples;
    j["seconds"] = run.ranMs / 1000.0;
    Json actions = Json::array();
    for (const ActionOutcome& o : run.actions) actions.push_back(ActionJson(o));
    j["actions"] = actions;
    j["blocks"] = r.blocks;
    j["segments"] = r.segments;
    j["reset_requests"] = r.resetRequests;
    j["resets"] = r.resets;
    j["failed_resets"] = r.failedResets;
    j["reset_retries"] = r.resetRetries;
    j["driver_recreations"] = r.driverRecreations;
    j["timeouts"] = r.timeouts;
    j["late_blocks"] = r.lateBlocks;
    j["position_errors"] = r.positionErrors;
    j["ignored_switches"] = r.ignoredSwitches;
    j["bit_exact"] = r.loopback.bitExact();
    j["samples_checked"] = r.loopback.framesChecked;
    j["mismatches"] = r.loopback.mismatches;
    j["first_mismatch"] = r.loopback.firstMismatch;
    j["round_trip_samples"] = r.loopback.roundTripFrames;
    j["host_error"] = r.error;
    j["hidi_messages"] = run.hidiMessages;
    j["port_status_calls"] = run.portStatus.size();
    Json calls = Json::array();
    for (const PortStatusCall& c : run.portStatus)
        calls.push_back({{"at_ms", c.atMs}, {"port", c.port}, {"other_port", c.otherPort}});
    j["port_status"] = calls;
    j["blocks_last_second"] = run.blocksLastSecond;
    j["recovered"] = run.blocksLastSecond > 0;
    j["resumed_at_end"] = run.resumedAtEnd;

    report.Line("scenario",
                Format("%s%s%s (%zu actions, %.1f s)", file.c_str(),
                       scenario.description.empty() ? "" : ": ", scenario.description.c_str(),
                       scenario.actions.size(), scenario.totalMs / 1000.0));
    report.Line("buffer size",
                Format("%d ms at the start; %d-sample blocks at the end",
                       static_cast<int>(run.bufferMs), static_cast<int>(r.blockSamples)));
    for (const ActionOutcome& o : run.actions)
        report.Line(Format("%8u ms", o.action.atMs), ActionText(o, run.actions));
    if (run.resumedAtEnd)
        report.Line("at the end", "the machine was asleep: resumed it to shut down");
    report.Line("blocks", Format("%llu handled, %llu segments, %llu timed out, %llu late, %llu "
                                 "position errors, %llu switches ignored while resetting",
                                 static_cast<unsigned long long>(r.blocks),
                                 static_cast<unsigned long long>(r.segments),
                                 static_cast<unsigned long long>(r.timeouts),
                                 static_cast<unsigned long long>(r.lateBlocks),
                                 static_cast<unsigned long long>(r.positionErrors),
                                 static_cast<unsigned long long>(r.ignoredSwitches)));
    report.Line("resets", Format("%llu requested, %llu done, %llu failed, %llu tried again, %llu "
                                 "new driver objects",
                                 static_cast<unsigned long long>(r.resetRequests),
                                 static_cast<unsigned long long>(r.resets),
                                 static_cast<unsigned long long>(r.failedResets),
                                 static_cast<unsigned long long>(r.resetRetries),
                                 static_cast<unsigned long long>(r.driverRecreations)));
    report.Line("audio", Format("%s: %llu samples checked, %llu mismatches",
                                r.loopback.bitExact() ? "bit for bit within every segment"
                                                      : "NOT bit for bit",
                                static_cast<unsigned long long>(r.loopback.framesChecked),
                                static_cast<unsigned long long>(r.loopback.mismatches)));
    if (!r.loopback.firstMismatch.empty()) report.Line("first mismatch", r.loopback.firstMismatch);
    if (!r.error.empty()) report.Line("host error", r.error);
    report.Line("HIDI", Format("%llu messages at the MX4_ callback",
                               static_cast<unsigned long long>(run.hidiMessages)));
    std::string ports = Format("%zu callbacks", run.portStatus.size());
    for (const PortStatusCall& c : run.portStatus)
        ports += Format("%s %u ms {%u, %u}", &c == &run.portStatus.front() ? ":" : ",", c.atMs,
                        c.port, c.otherPort);
    report.Line("port status", ports);
    report.Line("at the end", Format("%llu blocks in the last second",
                                     static_cast<unsigned long long>(run.blocksLastSecond)));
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
    report.Check("bit exact", r.loopback.bitExact(),
                 r.loopback.framesChecked == 0 ? std::string("no audio came back")
                                               : r.loopback.firstMismatch);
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
    ReportRun(options.file, scenario, run, report);
    CheckRun(scenario, run, report);
    return Finish(box, report);
}

}  // namespace

Command AddScenario(CLI::App& parent, const Globals& globals) {
    auto options = std::make_shared<ScenarioOptions>();
    CLI::App* app = parent.add_subcommand(
        "scenario",
        "Run a timeline of mixer actions and faults (unplug, replug, sleep, control moves, beat "
        "clock, a second host, transfer faults) against a streaming host and report what the "
        "drivers did");
    app->add_option("FILE", options->file, "The scenario: a JSON file (format below)");
    app->footer(kScenarioFormatHelp);
    return {app, [&globals, options] { return RunScenarioCommand(globals, *options); }};
}

}  // namespace brindlebox
