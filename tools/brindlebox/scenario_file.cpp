#include "tools/brindlebox/scenario_file.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <set>
#include <utility>

#include "tools/brindlebox/fault_costs.h"
#include "tools/brindlebox/report.h"

namespace brindlebox {
namespace {

constexpr std::int64_t kMaxAtMs = 600000;
constexpr double kMaxSeconds = 600.0;
// Without "seconds" the host streams on this long after the last action has recovered (and
// after every action before it).
constexpr std::uint32_t kCheckStretchMs = 2000;
constexpr std::int64_t kMaxTransfers = 100000;
// What the mixer's beat clock can run at.
constexpr double kMinBpm = 20.0;
constexpr double kMaxBpm = 999.0;

struct ActionEntry {
    const char* name;
    ActionKind kind;
};

constexpr ActionEntry kActions[] = {
    {"unplug", ActionKind::kUnplug},
    {"replug", ActionKind::kReplug},
    {"sleep", ActionKind::kSleep},
    {"resume", ActionKind::kResume},
    {"move", ActionKind::kMove},
    {"press", ActionKind::kPress},
    {"release", ActionKind::kRelease},
    {"beat_clock", ActionKind::kBeatClock},
    {"beat_clock_stop", ActionKind::kBeatClockStop},
    {"second_host", ActionKind::kSecondHost},
    {"buffer_ms", ActionKind::kBufferMs},
    {"fail_transfers", ActionKind::kFailTransfers},
    {"stall", ActionKind::kStall},
    {"capture_fault", ActionKind::kCaptureFault},
    {"drift", ActionKind::kDrift},
    {"power_cycle", ActionKind::kPowerCycle},
    {"boot_loader", ActionKind::kBootLoader},
};

// The position matters: ReadActionFields offers these names by index and uses the chosen index to
// fetch the code. A fifth entry would have to be added to that list as well.
constexpr std::pair<const char*, int> kCaptureFaults[] = {
    {"empty", BBSIM_CAPTURE_EMPTY},
    {"over_long", BBSIM_CAPTURE_OVERLONG},
    {"odd_length", BBSIM_CAPTURE_ODD_LENGTH},
    {"packet_error", BBSIM_CAPTURE_PACKET_ERROR},
};

// Reads the fields of one JSON object, each at most once, and keeps the first fault, prefixed
// with where the object is ("actions[2] (move)").
class Fields {
public:
    // Only a reference to the object is kept, so the JSON must outlive the reader.
    Fields(const Json& object, std::string where) : object_(object), where_(std::move(where)) {}

    // When an optional field is absent this returns true and leaves *out alone, so the caller's
    // initial value acts as the default. After an earlier fault Raw gives null and ok_ is false,
    // so the same line passes the failure on. The other readers work the same way.
    bool Whole(const char* name, std::int64_t min, std::int64_t max, std::int64_t* out,
               bool required = true) {
        const Json* value = Raw(name, required);
        if (!value) return ok_;
        // The test goes by how the number was written: 8 passes, while 8.0 is held as a
        // floating-point value and is refused.
        if (!value->is_number_integer())
            return Fail(Format("\"%s\" must be a whole number from %lld to %lld", name,
                               static_cast<long long>(min), static_cast<long long>(max)));
        std::int64_t number = 0;
        if (value->is_number_unsigned()) {
            const std::uint64_t u = value->get<std::uint64_t>();
            // A huge unsigned value could turn negative when converted, so anything above max
            // becomes max + 1 and fails the range test below. With max 127, 18446744073709551615
            // becomes 128. This needs a max that is not negative and leaves room for the + 1.
            number = u > static_cast<std::uint64_t>(max) ? max + 1 : static_cast<std::int64_t>(u);
        } else {
            number = value->get<std::int64_t>();
        }
        if (number < min || number > max)
            return Fail(Format("\"%s\" must be from %lld to %lld", name,
                               static_cast<long long>(min), static_cast<long long>(max)));
        *out = number;
        return true;
    }

    bool Number(const char* name, double min, double max, double* out, bool required = true) {
        const Json* value = Raw(name, required);
        if (!value) return ok_;
        if (!value->is_number()) return Fail(Format("\"%s\" must be a number", name));
        const double number = value->get<double>();
        // NaN compares false with both limits, so the range test alone would let it through.
        if (!std::isfinite(number) || number < min || number > max)
            return Fail(Format("\"%s\" must be from %g to %g", name, min, max));
        *out = number;
        return true;
    }

    bool Flag(const char* name, bool* out, bool required = true) {
        const Json* value = Raw(name, required);
        if (!value) return ok_;
        if (!value->is_boolean()) return Fail(Format("\"%s\" must be true or false", name));
        *out = value->get<bool>();
        return true;
    }

    bool Text(const char* name, std::string* out, bool required = true) {
        const Json* value = Raw(name, required);
        if (!value) return ok_;
        if (!value->is_string()) return Fail(Format("\"%s\" must be a string", name));
        *out = value->get<std::string>();
        return true;
    }

    // One of the names; *out is its position in the list.
    bool Choice(const char* name, std::initializer_list<const char*> names, std::size_t* out) {
        std::string text;
        if (!Text(name, &text)) return false;
        std::string known;
        std::size_t i = 0;
        for (const char* candidate : names) {
            if (text == candidate) {
                *out = i;
                return true;
            }
            // The counter supplies both the separator and the position. For "playback" in the list
            // capture, playback: the first name doesn't match, known becomes "capture" and i
            // becomes 1, then the second matches and *out is 1.
            known += (i++ ? ", " : "") + std::string(candidate);
        }
        return Fail(
            Format("\"%s\" must be one of %s, not \"%s\"", name, known.c_str(), text.c_str()));
    }

    // Fails when the object holds a field no reader asked for (a misspelt one, most likely).
    bool NoneLeft() {
        // Call this after all the readers, because a permitted field that nobody has asked for yet
        // would count as unknown. An earlier fault is kept and not replaced by this one.
        if (!ok_) return false;
        for (auto it = object_.begin(); it != object_.end(); ++it)
            if (!used_.count(it.key()))
                return Fail(Format("unknown field \"%s\"", it.key().c_str()));
        return true;
    }

    // Returns false every time so that a reader can report and leave in one statement. Later
    // messages are dropped, as they may only follow from the first fault.
    bool Fail(const std::string& message) {
        if (ok_) error_ = where_ + ": " + message;
        ok_ = false;
        return false;
    }
    const std::string& error() const { return error_; }

    // The field's value as it is; null when it is missing (a fault when it is required).
    const Json* Raw(const char* name, bool required) {
        if (!ok_) return nullptr;
        // The name is noted before the lookup, so asking for a field is what makes it known to
        // NoneLeft, whatever its value turns out to be.
        used_.insert(name);
        const auto it = object_.find(name);
        if (it == object_.end()) {
            if (required) Fail(Format("\"%s\" is missing", name));
            return nullptr;
        }
        // Points into the object itself, so it holds only while that JSON stays alive and
        // unchanged.
        return &*it;
    }

private:
    const Json& object_;
    std::string where_;
    std::set<std::string> used_;
    bool ok_ = true;
    std::string error_;
};

// The fields of one action after "at_ms" and "do".
bool ReadActionFields(Fields& fields, ScenarioAction* action) {
    std::int64_t whole = 0;
    std::size_t choice = 0;
    switch (action->kind) {
        case ActionKind::kUnplug:
            return fields.Flag("orderly", &action->orderly, false);
        case ActionKind::kMove:
            if (!fields.Whole("controller", 0, 127, &whole)) return false;
            action->controller = static_cast<std::int32_t>(whole);
            if (!fields.Whole("value", 0, 127, &whole)) return false;
            action->value = static_cast<std::int32_t>(whole);
            return true;
        case ActionKind::kPress:
        case ActionKind::kRelease:
            if (!fields.Whole("note", 0, 127, &whole)) return false;
            action->note = static_cast<std::int32_t>(whole);
            return true;
        case ActionKind::kBeatClock:
            return fields.Number("bpm", kMinBpm, kMaxBpm, &action->bpm);
        case ActionKind::kSecondHost:
            return fields.Flag("connected", &action->flag);
        case ActionKind::kBufferMs:
            if (!fields.Whole("value", 1, 50, &whole)) return false;
            action->value = static_cast<std::int32_t>(whole);
            return true;
        case ActionKind::kFailTransfers:
        case ActionKind::kStall:
            if (!fields.Choice("stream", {"capture", "playback"}, &choice)) return false;
            action->stream = choice == 0 ? BBSIM_STREAM_CAPTURE : BBSIM_STREAM_PLAYBACK;
            if (action->kind == ActionKind::kStall) return fields.Flag("stalled", &action->flag);
            if (!fields.Whole("count", 1, kMaxTransfers, &whole)) return false;
            action->count = static_cast<std::uint32_t>(whole);
            return true;
        case ActionKind::kCaptureFault:
            if (!fields.Choice("fault",
                               {kCaptureFaults[0].first, kCaptureFaults[1].first,
                                kCaptureFaults[2].first, kCaptureFaults[3].first},
                               &choice))
                return false;
            action->fault = kCaptureFaults[choice].second;
            if (!fields.Whole("count", 1, kMaxTransfers, &whole)) return false;
            action->count = static_cast<std::uint32_t>(whole);
            return true;
        case ActionKind::kDrift:
            if (!fields.Whole("ppm", -BBSIM_MAX_DRIFT_PPM, BBSIM_MAX_DRIFT_PPM, &whole))
                return false;
            action->ppm = static_cast<std::int32_t>(whole);
            return true;
        case ActionKind::kReplug:
        case ActionKind::kSleep:
        case ActionKind::kResume:
        case ActionKind::kBeatClockStop:
        case ActionKind::kPowerCycle:
        case ActionKind::kBootLoader:
            return true;
    }
    return true;
}

// Reads one element in two passes. The first finds only "do", because the action's name is needed
// both to choose the remaining fields and to label later messages. The second reads everything
// with that label.
bool ReadAction(const Json& object, std::size_t index, ScenarioAction* action, std::string* error) {
    const std::string at = Format("actions[%zu]", index);
    if (!object.is_object()) {
        *error = at + ": must be an object such as {\"at_ms\": 1000, \"do\": \"unplug\"}";
        return false;
    }
    Fields fields(object, at);
    std::string name;
    if (!fields.Text("do", &name)) {
        *error = fields.error();
        return false;
    }
    const ActionEntry* entry = nullptr;
    std::string known;
    for (const ActionEntry& candidate : kActions) {
        // The loop carries on after a match because the same pass builds the full list of names
        // for the unknown-action message.
        if (name == candidate.name) entry = &candidate;
        known += (known.empty() ? "" : ", ") + std::string(candidate.name);
    }
    if (!entry) {
        *error = Format("%s: unknown action \"%s\" (known: %s)", at.c_str(), name.c_str(),
                        known.c_str());
        return false;
    }
    action->kind = entry->kind;
    // A fresh reader gives messages a fuller place, such as actions[2] (move): "value" is missing.
    // It starts with no names noted, so "do" is read again below; otherwise NoneLeft would call it
    // unknown.
    Fields named(object, at + " (" + name + ")");
    std::int64_t atMs = 0;
    std::string ignored;
    // The && chain stops at the first failure, and NoneLeft comes last so that it sees every name
    // the action's kind asked for.
    const bool ok = named.Text("do", &ignored) && named.Whole("at_ms", 0, kMaxAtMs, &atMs) &&
                    ReadActionFields(named, action) && named.NoneLeft();
    if (!ok) {
        *error = named.error();
        return false;
    }
    action->atMs = static_cast<std::uint32_t>(atMs);
    return true;
}

// The order of the actions and the states they need: a replug needs an unplugged mixer, a
// resume a sleeping machine, and so on.
bool CheckTimeline(const Scenario& scenario, std::string* error) {
    // A timeline starts with the mixer plugged in and the machine awake. The two states are
    // tracked separately, so unplug, sleep, replug, resume is accepted, while a second unplug
    // without a replug between them is not. Nothing requires the timeline to end plugged in or
    // awake.
    bool plugged = true;
    bool asleep = false;
    for (std::size_t i = 0; i < scenario.actions.size(); ++i) {
        const ScenarioAction& action = scenario.actions[i];
        const std::string at = Format("actions[%zu] (%s)", i, ActionName(action.kind));
        // Only a step back in time is a fault: 1000 followed by 1000 passes, 1500 followed by 1000
        // does not.
        if (i > 0 && action.atMs < scenario.actions[i - 1].atMs) {
            *error = Format(
                "%s: at %u ms comes before the action ahead of it (at %u ms); "
                "actions must be in time order",
                at.c_str(), action.atMs, scenario.actions[i - 1].atMs);
            return false;
        }
        const char* fault = nullptr;
        switch (action.kind) {
            case ActionKind::kUnplug:
                if (!plugged) fault = "the mixer is unplugged already";
                plugged = false;
                break;
            case ActionKind::kReplug:
                if (plugged) fault = "the mixer is plugged in at that point";
                plugged = true;
                break;
            case ActionKind::kSleep:
                if (asleep) fault = "the machine is asleep already";
                asleep = true;
                break;
            case ActionKind::kResume:
                if (!asleep) fault = "the machine is not asleep at that point";
                asleep = false;
                break;
            // All other kinds are accepted in any state, even while the mixer is unplugged or the
            // machine asleep.
            default:
                break;
        }
        if (fault) {
            *error = at + ": " + fault;
            return false;
        }
    }
    return true;
}

}  // namespace

const char* ActionName(ActionKind kind) {
    for (const ActionEntry& entry : kActions)
        if (entry.kind == kind) return entry.name;
    return "?";
}

std::string DescribeAction(const ScenarioAction& a) {
    const char* stream = a.stream == BBSIM_STREAM_CAPTURE ? "capture" : "playback";
    switch (a.kind) {
        case ActionKind::kUnplug:
            return a.orderly ? "unplug (orderly removal)" : "unplug (pulled out)";
        case ActionKind::kMove:
            return Format("move controller %d to %d", a.controller, a.value);
        case ActionKind::kPress:
            return Format("press button %d", a.note);
        case ActionKind::kRelease:
            return Format("release button %d", a.note);
        case ActionKind::kBeatClock:
            return Format("beat clock at %g bpm", a.bpm);
        case ActionKind::kSecondHost:
            return a.flag ? "second host connects" : "second host leaves";
        case ActionKind::kBufferMs:
            return Format("buffer size %d ms", a.value);
        case ActionKind::kFailTransfers:
            return "fail " + Counted(a.count, Format("%s transfer", stream));
        case ActionKind::kStall:
            return Format("%s %s stream", a.flag ? "stall" : "unstall", stream);
        case ActionKind::kCaptureFault:
            for (const auto& [name, fault] : kCaptureFaults)
                if (fault == a.fault) return Counted(a.count, "capture packet") + " " + name;
            return "capture fault";
        case ActionKind::kDrift:
            return Format("drift %+d ppm", a.ppm);
        case ActionKind::kBeatClockStop:
            return "beat clock stops";
        case ActionKind::kPowerCycle:
            return "mixer switched off and on";
        case ActionKind::kBootLoader:
            return "mixer sent into its boot loader";
        default:
            return ActionName(a.kind);
    }
}

bool ParseScenario(const std::string& text, Scenario* scenario, std::string* error) {
    Json file;
    try {
        file = Json::parse(text, nullptr, true, /*ignore_comments=*/true);
    } catch (const Json::parse_error& e) {
        // "[json.exception.parse_error.101] parse error at line 2, column 5: ..."
        std::string what = e.what();
        const std::size_t start = what.find("] ");
        *error = "not JSON: " + (start == std::string::npos ? what : what.substr(start + 2));
        return false;
    }
    if (!file.is_object()) {
        *error = "the file must hold one JSON object with an \"actions\" array";
        return false;
    }
    Scenario result;
    Fields fields(file, "the file");
    std::int64_t bufferMs = 0;
    double seconds = 0;
    const bool ok = fields.Text("description", &result.description, false) &&
                    fields.Whole("buffer_ms", 1, 50, &bufferMs, false) &&
                    fields.Number("seconds", 0.001, kMaxSeconds, &seconds, false);
    const Json* actions = ok ? fields.Raw("actions", false) : nullptr;
    if (fields.NoneLeft()) {
        if (!actions)
            fields.Fail("\"actions\" is missing");
        else if (!actions->is_array())
            fields.Fail("\"actions\" must be an array of actions");
    }
    if (!fields.error().empty()) {
        *error = fields.error();
        return false;
    }
    for (std::size_t i = 0; i < actions->size(); ++i) {
        ScenarioAction action;
        if (!ReadAction((*actions)[i], i, &action, error)) return false;
        result.actions.push_back(action);
    }
    result.bufferMs = static_cast<std::int32_t>(bufferMs);
    if (!CheckTimeline(result, error)) return false;

    const std::uint32_t last = result.actions.empty() ? 0 : result.actions.back().atMs;
    if (seconds > 0) {
        result.totalMs = static_cast<std::uint32_t>(std::lround(seconds * 1000.0));
        if (result.totalMs <= last) {
            *error = Format("the file: \"seconds\" (%g) ends before the last action (at %u ms)",
                            seconds, last);
            return false;
        }
    } else {
        std::uint32_t recovered = last;
        for (const ScenarioAction& action : result.actions)
            recovered = std::max(recovered, action.atMs + CostOf(action).recoveryMs);
        result.totalMs = recovered + kCheckStretchMs;
    }
    *scenario = std::move(result);
    return true;
}

const char kScenarioFormatHelp[] = R"(FILE is one JSON object (// comments are allowed):
  {"buffer_ms": 8, "seconds": 4, "description": "pulled out mid-stream",
   "actions": [{"at_ms": 1000, "do": "unplug"}, {"at_ms": 1500, "do": "replug"}]}
  actions      what happens, each at "at_ms": milliseconds on the machine's clock since the
               host started streaming, in time order
  buffer_ms    optional, 1-50: the buffer-size setting stored before the host starts
  seconds      optional: how long the host streams in all (default: until 2 s after the
               last action and the time it needs to recover, 3.5 s for a power cycle)
  description  optional: a line for the report
"do" and the fields each action takes:
  unplug (orderly: true for an orderly removal)  replug  sleep  resume  power_cycle
  boot_loader (the mixer switched to its boot loader, as an updater does)
  move (controller, value: 0-127)  press, release (note: 0-127)
  beat_clock (bpm: 20-999)  beat_clock_stop  second_host (connected: true/false)
  buffer_ms (value: 1-50)  drift (ppm: -100000 to 100000)
  fail_transfers (stream: "capture"/"playback", count: 1-100000)
  stall (stream, stalled: true/false)
  capture_fault (fault: "empty"/"over_long"/"odd_length"/"packet_error", count: 1-100000)
Each fault may cost the audio what it declares, within its window (the report says what it
took); any other loss fails.
Exit status: 0 when every check passed, 1 when one failed, 2 when the file is wrong, 3 when
only samples lost because this computer ran the host late (try --virtual-time).
Examples: tools/brindlebox/scenarios/*.json)";

}  // namespace brindlebox
