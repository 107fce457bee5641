#include "tools/brindlebox/scenario_judge.h"

#include <algorithm>
#include <cstdlib>

#include "tools/brindlebox/report.h"

namespace brindlebox {
namespace {

constexpr double kFramesPerMs = 48.0;

struct Window {
    std::size_t action = 0;
    double fromMs = 0;
    double toMs = 0;
    unsigned losses = 0;
};

double FirstAfter(const std::vector<double>& sorted, double ms) {
    const auto it = std::upper_bound(sorted.begin(), sorted.end(), ms);
    return it == sorted.end() ? -1 : *it;
}

// The first block of a segment that began after `fromMs` whose output came back at or after
// `ms`; negative when none.
double AudioBackAfter(const std::vector<SegmentRecord>& segments, double fromMs, double ms) {
    for (std::size_t i = 1; i < segments.size(); ++i)
        if (segments[i].firstMs >= fromMs && segments[i].audioBackMs >= ms)
            return segments[i].audioBackMs;
    return -1;
}

std::vector<Window> Windows(const std::vector<TimedAction>& actions,
                            const ScenarioAudioCheck& check, const std::vector<double>& arrivals,
                            double endMs, std::vector<ActionCost>* costs) {
    const double blockMs = check.maxBlockFrames() / kFramesPerMs;
    const double settle = SettleMs(
        static_cast<double>(std::max<std::int64_t>(check.maxRoundTripFrames(), 0)) / kFramesPerMs,
        blockMs);
    std::vector<Window> windows;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const ScenarioAction& a = actions[i].action;
        const FaultCost cost = CostOf(a);
        if (cost.losses == 0) continue;
        Window w;
        w.action = i;
        w.losses = cost.losses;
        w.fromMs = actions[i].startedMs;
        double end = w.fromMs + cost.fixedMs + a.count * (cost.perCountMs + cost.perCountBlocks * blockMs);
        double ended = w.fromMs;
        if (cost.untilEnded) {
            ended = endMs;
            for (std::size_t j = i + 1; j < actions.size(); ++j)
                if (Ends(a, actions[j].action)) {
                    ended = actions[j].startedMs;
                    break;
                }
            end = std::max(end, ended);
        }
        ActionCost& c = (*costs)[i];
        if (cost.losses & kLossInterruption) {
            // Open until the host has its audio back, or at least streams again.
            const double back = AudioBackAfter(check.segments(), w.fromMs, ended);
            c.audioBackMs = back >= 0 ? back - ended : -1;
            const double again = back >= 0 ? back : FirstAfter(arrivals, ended);
            if (again >= 0) end = std::max(end, again);
            else end = endMs;
        }
        w.toMs = std::min(end, endMs) + settle;
        c.hasWindow = true;
        c.fromMs = w.fromMs;
        c.toMs = w.toMs;
        windows.push_back(w);
    }
    return windows;
}

// The window that declares the kind and holds the stretch, the latest to open of them (the
// likeliest cause where windows overlap); null when none does. *inside tells whether any
// window holds it.
const Window* Holder(const std::vector<Window>& windows, double fromMs, double toMs, unsigned kind,
                     bool* inside) {
    *inside = false;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const Window& w = *it;
        if (fromMs < w.fromMs || toMs > w.toMs) continue;
        *inside = true;
        if (w.losses & kind) return &w;
    }
    return nullptr;
}

}  // namespace

std::uint64_t ActionCost::total() const {
    std::uint64_t sum = 0;
    for (std::uint64_t n : samples) sum += n;
    return sum;
}

std::uint64_t ScenarioJudgement::totalLost() const {
    std::uint64_t sum = 0;
    for (std::uint64_t n : lost) sum += n;
    return sum;
}

ScenarioJudgement JudgeScenario(const std::vector<TimedAction>& actions,
                                const ScenarioAudioCheck& check,
                                const std::vector<double>& arrivalsMs, double endMs) {
    ScenarioJudgement j;
    j.actions.resize(actions.size());
    const std::vector<Window> windows = Windows(actions, check, arrivalsMs, endMs, &j.actions);
    const double blockMs = check.maxBlockFrames() / kFramesPerMs;

    for (const LossRecord& r : check.losses()) {
        for (int k = 0; k < kLossKinds; ++k) {
            const std::uint64_t n = r.samples[k];
            if (n == 0) continue;
            bool inside = false;
            const Window* w = Holder(windows, r.fromMs, r.toMs, 1u << k, &inside);
            if (w) {
                j.actions[w->action].samples[k] += n;
                continue;
            }
            j.lost[k] += n;
            if (inside) j.lostUndeclared += n;
            if (r.hostLate) j.lostHostLate += n;
            if (j.firstLoss.empty())
                j.firstLoss = Format("%s at %.1f ms (input %u, frame %llu)%s",
                                     LossName(static_cast<LossKind>(1u << k)), r.fromMs, r.input,
                                     static_cast<unsigned long long>(r.frame),
                                     inside ? ", in a window of a fault that does not cause it"
                                            : ", outside every fault's window");
        }
    }
    for (const ShiftRecord& s : check.shifts()) {
        bool inside = false;
        const Window* w = Holder(windows, s.atMs, s.atMs, kLossDroppedFrames, &inside);
        if (!w) {
            ++j.shiftsOutside;
            continue;
        }
        ActionCost& c = j.actions[w->action];
        ++c.shifts;
        c.shiftFrames += s.toFrames - s.fromFrames;
    }
    // Interruptions: every start of a segment after the first, and every pause of the blocks.
    std::vector<std::pair<double, double>> pauses;
    const std::vector<SegmentRecord>& segments = check.segments();
    for (std::size_t i = 1; i < segments.size(); ++i)
        pauses.emplace_back(segments[i - 1].lastMs, segments[i].firstMs);
    for (const GapRecord& g : check.gaps()) pauses.emplace_back(g.fromMs, g.toMs);
    for (const auto& [from, to] : pauses) {
        bool inside = false;
        // The block before the pause may have come a block before the action.
        const Window* w =
            Holder(windows, std::min(to, from + blockMs + 1), to, kLossInterruption, &inside);
        if (!w) {
            ++j.interruptionsOutside;
            continue;
        }
        ActionCost& c = j.actions[w->action];
        ++c.interruptions;
        c.interruptedMs += to - from;
    }
    return j;
}

}  // namespace brindlebox
