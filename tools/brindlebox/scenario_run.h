// Runs a scenario's timeline on a started brindlebox machine: the test host streams through the
// mixer's loopback while, at each action's time on the machine's clock, the action happens to
// the mixer or the machine. Records what every action returned, the state right after it, the
// HIDI messages and port-status calls the device-control interface handed out, and when the
// host streamed again after each interruption.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/asio-host/asio_host.h"
#include "tools/brindlebox/box_machine.h"
#include "tools/brindlebox/scenario_audio.h"
#include "tools/brindlebox/scenario_file.h"
#include "tools/brindlebox/scenario_judge.h"

namespace brindlebox {

struct ActionOutcome {
    ScenarioAction action;
    std::uint32_t startedMs = 0;  // machine time since streaming began
    std::uint32_t tookMs = 0;
    bool ok = false;     // the call did what was asked
    std::string result;  // "ok", or "refused: " and why
    std::string code;    // what the call returned: "BBSIM_OK", "MX4_NOT_READY", ...

    // What it led to: the state just before the next action started (or the run ended).
    std::uint64_t blocks = 0;
    std::uint64_t resetRequests = 0;
    std::uint64_t resets = 0;
    bool deviceAvailable = false;

    // Control moves and button presses: whether the message could reach the HIDI callback (the
    // device-control interface held a connection to the mixer, the mixer was reporting and the
    // machine awake when it happened), and whether it did.
    bool expectArrival = false;
    bool arrived = false;

    // Unplug, sleep and stall: the action that ends the interruption (the replug, the resume,
    // the unstall; -1 when none follows), and the milliseconds from its start until the host's
    // first block after it (negative when none came).
    bool interrupts = false;
    int endedBy = -1;
    double streamingAgainMs = -1;
};

// A port-status report in words: "this host on port 1, a second host on port 2".
std::string PortStatusText(std::uint32_t port, std::uint32_t otherPort);

struct PortStatusCall {
    std::uint32_t atMs = 0;  // machine time since streaming began (negative times clamp to 0)
    std::uint32_t port = 0;
    std::uint32_t otherPort = 0;
};

struct ScenarioRun {
    std::int32_t bufferMs = 0;       // the buffer-size setting when the host started
    std::int32_t bufferStored = -1;  // MX4_set_buffer_millisecs's result for "buffer_ms"
    ASIOError started = ASE_NotPresent;
    std::vector<ActionOutcome> actions;
    asiohost::HostReport host;
    std::uint32_t ranMs = 0;                 // how long the host streamed
    std::uint64_t blocksLastSecond = 0;      // all of it after the last action
    std::uint64_t hidiMessages = 0;          // HIDI callbacks while the scenario ran
    std::vector<PortStatusCall> portStatus;  // calls of the port-status callback
    bool resumedAtEnd = false;               // the scenario left the machine asleep
    std::int32_t firstBlockFrames = 0;       // the block size the host started with
    std::uint64_t audioRight = 0;            // loopback samples that came back right
    std::uint64_t audioCompared = 0;         // all that were compared
    std::uint64_t lateBlocks = 0;            // blocks the host was late for
    std::int64_t roundTripFrames = -1;       // the largest round trip of any segment
    ScenarioJudgement audio;                 // what the faults took, and what else was lost
};

// Carries out one action on the machine now; the outcome gets whether it did what was asked
// and what it returned.
void PerformAction(BoxMachine& box, const ScenarioAction& action, ActionOutcome* outcome);

// Switches the mixer to its boot loader as an updater does: the kernel driver's boot-device
// message through a connection of its own. False with the reason.
bool SendMixerToBootLoader(std::string* error);

// The mixer must loop playback channels back to capture (as the demo sets it up), and the
// interface's callbacks must be free: the run sets and clears them.
ScenarioRun RunScenario(BoxMachine& box, const Scenario& scenario, bool showProgress);

}  // namespace brindlebox
