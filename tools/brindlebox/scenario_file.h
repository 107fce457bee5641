// A scenario file: a timeline of things that happen to the mixer and the machine while the test
// host streams, as JSON:
//
//   {
//     "description": "pulled out mid-stream",   optional, printed with the report
//     "buffer_ms": 8,                            optional, stored before the host starts
//     "seconds": 6,                              optional, how long the host streams in all
//     "actions": [
//       {"at_ms": 1000, "do": "unplug"},
//       {"at_ms": 1500, "do": "replug"},
//       {"at_ms": 3500, "do": "move", "controller": 22, "value": 100}
//     ]
//   }
//
// Times are milliseconds on the machine's clock since the host started streaming, in order
// (equal times run one after the other). Comments (// and /* */) are allowed. Every field is
// checked: an unknown field, a missing one or a value out of range is an error that names the
// action.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/include/brindlebox_sim.h"

namespace brindlebox {

// What an action does, and the fields it uses.
enum class ActionKind {
    kUnplug,         // orderly: removed in order rather than pulled out
    kReplug,         // -
    kSleep,          // - (the machine sleeps)
    kResume,         // - (and wakes up)
    kMove,           // controller, value
    kPress,          // note
    kRelease,        // note
    kBeatClock,      // bpm
    kBeatClockStop,  // -
    kSecondHost,     // flag: connected
    kBufferMs,       // value: the buffer-size setting through the device-control interface
    kFailTransfers,  // stream, count
    kStall,          // stream, flag: stalled
    kCaptureFault,   // fault, count
    kDrift,          // ppm
    kPowerCycle,     // -
    kBootLoader,     // - (as an updater switches it, through the kernel driver)
};

struct ScenarioAction {
    std::uint32_t atMs = 0;
    ActionKind kind = ActionKind::kUnplug;
    bool orderly = false;
    bool flag = false;
    std::int32_t controller = 0;
    std::int32_t value = 0;
    std::int32_t note = 0;
    double bpm = 0;
    int stream = BBSIM_STREAM_CAPTURE;  // BBSIM_STREAM_
    std::uint32_t count = 0;
    int fault = BBSIM_CAPTURE_NORMAL;  // BBSIM_CAPTURE_
    std::int32_t ppm = 0;
};

struct Scenario {
    std::string description;
    std::int32_t bufferMs = 0;  // 0: keep the stored setting
    std::uint32_t totalMs = 0;  // how long the host streams in all
    std::vector<ScenarioAction> actions;
};

// The name an action has in the file ("unplug", "beat_clock", ...).
const char* ActionName(ActionKind kind);
// The action in a few words for the report ("move controller 22 to 100").
std::string DescribeAction(const ScenarioAction& action);

// Reads a scenario from the file's text; false with a message naming the place of the fault
// ("actions[2] (move): \"value\" must be a whole number from 0 to 127").
bool ParseScenario(const std::string& text, Scenario* scenario, std::string* error);

// The file format in brief, for --help.
extern const char kScenarioFormatHelp[];

}  // namespace brindlebox
