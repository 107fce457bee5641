// Holds what the scenario's audio check saw against the windows the actions declare
// (fault_costs.h): each loss, move of the round trip and interruption inside a window of an
// action that declares its kind is that action's cost; everything else was lost by the drivers,
// or on the wall clock by a host this computer did not run in time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/brindlebox/fault_costs.h"
#include "tools/brindlebox/scenario_audio.h"

namespace brindlebox {

struct TimedAction {
    ScenarioAction action;
    double startedMs = 0;
};

struct ActionCost {
    bool hasWindow = false;
    double fromMs = 0;  // the window
    double toMs = 0;
    std::uint64_t samples[kLossKinds] = {};  // samples it took, by kind
    std::uint64_t shifts = 0;                // moves of the round trip
    std::int64_t shiftFrames = 0;            // by how many frames in all (signed: later is +)
    std::uint64_t interruptions = 0;         // pauses and resets of the stream
    double interruptedMs = 0;                // how long they lasted
    // The interruption's end (its ending action, or the action itself) to the first block of a
    // later segment whose output came back; negative when none did.
    double audioBackMs = -1;
    std::uint64_t total() const;
};

struct ScenarioJudgement {
    std::vector<ActionCost> actions;  // one per action
    // Lost outside every window, or inside only windows that do not declare the kind.
    std::uint64_t lost[kLossKinds] = {};
    std::uint64_t lostUndeclared = 0;  // of those, inside a window of another kind
    std::uint64_t lostHostLate = 0;    // of those, right after blocks the host was late for
    std::uint64_t shiftsOutside = 0;
    std::uint64_t interruptionsOutside = 0;
    std::string firstLoss;  // the first loss outside the windows, for the report
    std::uint64_t totalLost() const;
};

// `arrivalsMs`: every block's arrival since streaming began, in order; `endMs`: when the run
// ended.
ScenarioJudgement JudgeScenario(const std::vector<TimedAction>& actions,
                                const ScenarioAudioCheck& check,
                                const std::vector<double>& arrivalsMs, double endMs);

}  // namespace brindlebox
