// brindlebox panel: the control panel on the machine with the virtual mixer plugged in, opened
// as a host opens it (the driver object made through the installed library's class factory,
// the in-process selector set, controlPanel called on a host thread of its own).
//
// With --snapshot DIR it needs no display: it works the panel through the machine's screen and
// writes checked pictures of its client area (panel_snapshot.h). Otherwise the panel shows on
// the display ($DISPLAY) through the live view, for a person to click, drag and close, while the
// actions of an --actions file happen to the mixer; closing the window ends the command with a
// report of what the mixer received from the panel.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "tools/brindlebox/commands.h"
#include "tools/brindlebox/panel_session.h"
#include "tools/brindlebox/panel_snapshot.h"
#include "tools/brindlebox/scenario_file.h"
#include "tools/brindlebox/scenario_run.h"

// The live view's SDL keeps a session bus connection (libdbus, for the screen saver and input
// methods) whose allocation outlives SDL_Quit; it is the library's, not the panel's. Nothing
// else is suppressed (only the leak checker of sanitized builds reads this).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

namespace brindlebox {
namespace {

constexpr DWORD kWindowMs = 10000;
constexpr DWORD kLoopMs = 10;

struct PanelOptions {
    std::string snapshot;
    std::string actions;
};

void ReportSnapshot(const std::string& folder, const SnapshotRun& run, Report& report) {
    Json& j = report.json();
    j["snapshot"] = folder;
    Json pictures = Json::array();
    report.Line("pictures", folder);
    for (const SnapshotPicture& p : run.pictures) {
        pictures.push_back({{"file", p.file},
                            {"path", p.path},
                            {"width", p.width},
                            {"height", p.height},
                            {"shows", p.shows},
                            {"places_checked", p.check.probes},
                            {"green_lamps", p.check.greenLamps},
                            {"faults", p.check.faults},
                            {"error", p.error},
                            {"ok", p.ok()}});
        report.Line(p.file,
                    Format("%d x %d, %s: %d places checked%s", p.width, p.height, p.shows.c_str(),
                           p.check.probes, p.ok() ? ", each as the state calls for" : ""));
        for (const std::string& fault : p.check.faults) report.Line("", "  " + fault);
    }
    j["pictures"] = pictures;
    j["moves"] = run.moves;
    for (const std::string& move : run.moves) report.Line("mixer move", move);
    j["firmware"] = {{"before", run.firmwareBefore},
                     {"after", run.firmwareAfter},
                     {"built_in", run.firmwareBuiltIn}};
    report.Line("firmware", Format("%s, updated from the panel to %s (built in: %s)",
                                   run.firmwareBefore.c_str(), run.firmwareAfter.c_str(),
                                   run.firmwareBuiltIn.c_str()));
    j["beat_clock_clicks_stored"] = run.beatClockClicksStored;
    j["settings_restored"] = run.settingsRestored;

    report.Check("snapshot steps", run.error.empty(), run.error);
    for (const SnapshotPicture& p : run.pictures) {
        std::string detail = p.error;
        for (const std::string& fault : p.check.faults)
            detail += (detail.empty() ? "" : "; ") + fault;
        report.Check("picture " + p.file, p.ok(), detail);
    }
    if (!run.error.empty()) return;
    report.Check("firmware updated", run.firmwareAfter == run.firmwareBuiltIn,
                 "the mixer reports " + run.firmwareAfter);
    report.Check("beat-clock clicks stored", run.beatClockClicksStored,
                 "the checkbox clicks did not reach the beat-clock settings");
    report.Check("panel closed", run.panelReturnedOk, "controlPanel did not return ASE_OK");
    report.Check("settings restored", run.settingsRestored,
                 "the beat-clock settings could not be put back");
}

// The control changes in the bytes the mixer received (other messages skipped).
std::vector<std::pair<int, int>> ControlChanges(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::pair<int, int>> changes;
    for (std::size_t i = 0; i + 2 < bytes.size(); ++i)
        if ((bytes[i] & 0xF0) == 0xB0 && bytes[i + 1] < 0x80 && bytes[i + 2] < 0x80) {
            changes.emplace_back(bytes[i + 1], bytes[i + 2]);
            i += 2;
        }
    return changes;
}

int RunLive(BoxMachine& box, const Globals& globals, const Scenario& scenario,
            const std::string& actionsFile) {
    Report report(globals.json);
    const std::uint64_t fromSeq = MixerState(box.mixer()).host_packets;
    if (scenario.bufferMs > 0) box.mx4().setBufferMillisecs(box.handle(), scenario.bufferMs);
    PanelSession session(box.machine());
    std::string error;
    if (!session.Open(&error) || !session.WaitForWindow(kWindowMs)) {
        report.Check("panel opened", false, error.empty() ? "its window did not show" : error);
        return Finish(box, report);
    }
    const int view = bbsim_live_view_start(box.machine(), nullptr);
    if (view != BBSIM_OK) {
        report.Check("live view", false, bbsim_last_error());
        session.End(kWindowMs);
        return Finish(box, report);
    }
    if (!globals.json)
        std::fprintf(stderr,
                     "brindlebox panel: the control panel is on the display; close it "
                     "(its close box or Escape) to end\n");
    const DWORD opened = GetTickCount();
    std::vector<ActionOutcome> outcomes;
    std::size_t next = 0;
    while (!session.Returned()) {
        while (next < scenario.actions.size() &&
               GetTickCount() - opened >= scenario.actions[next].atMs) {
            ActionOutcome outcome;
            outcome.action = scenario.actions[next++];
            outcome.startedMs = GetTickCount() - opened;
            PerformAction(box, outcome.action, &outcome);
            outcomes.push_back(outcome);
        }
        Sleep(kLoopMs);
    }
    const DWORD openMs = GetTickCount() - opened;
    bbsim_live_view_stop(box.machine());
    const ASIOError result = session.result();
    session.End(kWindowMs);

    Json& j = report.json();
    j["open_ms"] = openMs;
    if (!actionsFile.empty()) j["actions_file"] = actionsFile;
    Json actions = Json::array();
    for (const ActionOutcome& o : outcomes) {
        actions.push_back({{"at_ms", o.action.atMs},
                           {"started_ms", o.startedMs},
                           {"do", ActionName(o.action.kind)},
                           {"what", DescribeAction(o.action)},
                           {"result", o.result},
                           {"ok", o.ok}});
        report.Line(Format("%8u ms", o.startedMs), DescribeAction(o.action) + ": " + o.result);
    }
    j["actions"] = actions;
    const auto changes = ControlChanges(MixerReceivedSince(box.mixer(), fromSeq));
    Json received = Json::array();
    std::string text;
    for (const auto& [controller, value] : changes) {
        received.push_back({{"controller", controller}, {"value", value}});
        text += Format("%s%d=%d", text.empty() ? "" : ", ", controller, value);
    }
    j["mixer_received"] = received;
    report.Line("panel", Format("open %.1f s, closed by the user", openMs / 1000.0));
    report.Line("mixer received",
                changes.empty() ? "no control changes from the panel" : "control changes " + text);
    std::string failed;
    for (const ActionOutcome& o : outcomes)
        if (!o.ok)
            failed += (failed.empty() ? "" : ", ") + DescribeAction(o.action) + ": " + o.result;
    report.Check("actions carried out", failed.empty(), failed);
    report.Check("panel closed", result == ASE_OK,
                 Format("controlPanel returned %d", static_cast<int>(result)));
    return Finish(box, report);
}

int RunPanelCommand(const Globals& globals, const PanelOptions& options) {
    Scenario scenario;
    if (!options.actions.empty()) {
        if (!options.snapshot.empty())
            return CannotRun(globals, "panel",
                             "--actions is for the live panel, not for --snapshot");
        std::ifstream in(options.actions, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        std::string error;
        if (!in || std::filesystem::is_directory(options.actions) ||
            !ParseScenario(text.str(), &scenario, &error))
            return CannotRun(globals, "panel",
                             options.actions + ": " + (error.empty() ? "cannot read it" : error));
    }
    if (options.snapshot.empty()) {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display)
            return CannotRun(globals, "panel",
                             "no display ($DISPLAY is not set) to show the panel on; "
                             "--snapshot DIR writes pictures of it instead");
    }
    BoxMachine box;
    if (!StartMachine(box, globals.MachineOptions(), globals, "panel")) return 2;
    if (!options.snapshot.empty()) {
        Report report(globals.json);
        const SnapshotRun run = RunPanelSnapshot(box, options.snapshot);
        ReportSnapshot(options.snapshot, run, report);
        return Finish(box, report);
    }
    return RunLive(box, globals, scenario, options.actions);
}

}  // namespace

Command AddPanel(CLI::App& parent, const Globals& globals) {
    auto options = std::make_shared<PanelOptions>();
    CLI::App* app = parent.add_subcommand(
        "panel",
        "Open the driver's control panel with the mixer plugged in: live on the display, or as "
        "checked pictures of its pages with --snapshot");
    app->add_option("--snapshot", options->snapshot,
                    "Write pictures of the panel (669 x 327 PNG) into this folder instead: not "
                    "connected, the update offered and under way, and the four pages after "
                    "controls were moved on the mixer; each is checked at its lamps, radio "
                    "buttons and boxes");
    app->add_option("--actions", options->actions,
                    "A scenario file (see `brindlebox scenario --help`; also \"boot_loader\") "
                    "whose actions happen to the mixer while the live panel is open, at their "
                    "times since it opened; its \"seconds\" is not used (the panel is open until "
                    "you close it)");
    return {app, [&globals, options] { return RunPanelCommand(globals, *options); }};
}

}  // namespace brindlebox
