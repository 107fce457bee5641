// What each scenario action may cost the audio by design, as data: the kinds of loss it may
// cause, the stretch of time in which it may cause them (its window), and how long the host
// needs to stream again after it. Outside every window the audio must come back bit for bit;
// a loss inside a window of a kind its action does not declare is a failure as well.
//
// A window starts when the action starts. It lasts a fixed time plus a time per unit of the
// action's count (transfers, packets), or until the action that ends it (the replug after an
// unplug, the resume after a sleep, the unstall after a stall, the power cycle that takes the
// mixer out of its boot loader). An action that interrupts the stream keeps its window open
// until the host has its audio back. Every window then stays open a round trip and a few
// blocks longer (SettleMs).
#pragma once

#include <cstdint>

#include "tools/brindlebox/scenario_file.h"

namespace brindlebox {

// Kinds of loss, as a mask.
enum LossKind : unsigned {
    kLossSilence = 1u << 0,        // silence where output belonged
    kLossOldSamples = 1u << 1,     // output that came back before, again (stale samples)
    kLossDroppedFrames = 1u << 2,  // frames skipped or repeated: the round trip moves
    kLossDamage = 1u << 3,         // samples that are no output of the channel at all
    kLossInterruption = 1u << 4,   // the stream stops, or the host has to reset it
};
inline constexpr int kLossKinds = 5;

// "silence", "old samples again", ... for one kind.
const char* LossName(LossKind kind);
// "silence, old samples again" for a mask; "nothing" when it is empty.
std::string LossNames(unsigned mask);

struct FaultCost {
    unsigned losses = 0;       // LossKind mask; 0: the action costs nothing
    const char* hits = "";     // what it takes from: "capture", "playback", "the stream"
    double fixedMs = 0;        // the window's length ...
    double perCountMs = 0;     // ... plus this much per unit of the action's count
    double perCountBlocks = 0; // ... plus this many blocks per unit
    bool untilEnded = false;   // open until the action that ends it (or the end of the run)
    // The capture may follow a new round trip from then on (frames it lost for good).
    bool movesRoundTrip = false;
    // How long after the action (or its end) the host may need to stream again; a scenario
    // without "seconds" streams at least this long after it, and a stretch more to check.
    std::uint32_t recoveryMs = 0;
};

// The declaration for an action, by its kind and fields.
FaultCost CostOf(const ScenarioAction& action);

// Whether `ender` ends the window (or the interruption) that `action` starts.
bool Ends(const ScenarioAction& action, const ScenarioAction& ender);

// How long a window stays open after its time: what the mixer did not play comes back a round
// trip later, up to one more while its playback starts again after a pause, behind the capture
// transfers in flight (each a block long or a little more).
double SettleMs(double roundTripMs, double blockMs);

}  // namespace brindlebox
