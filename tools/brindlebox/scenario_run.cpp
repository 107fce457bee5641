#include "tools/brindlebox/scenario_run.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "tools/asio-host/kernel_probe.h"
#include "tools/brindlebox/commands.h"
#include "tools/brindlebox/hidi_collector.h"
#include "tools/brindlebox/midi_ports.h"
#include "tools/brindlebox/progress.h"

namespace brindlebox {
namespace {

// After the last action the host streams on at least this long, so that "streams again at the
// end" has a stretch of its own to look at.
constexpr DWORD kLastStretchMs = 1000;
// How long a control message may take to reach the HIDI callback once the timeline is over.
constexpr DWORD kLateArrivalMs = 1000;
// The host's wait between progress-bar updates.
constexpr DWORD kTickMs = 100;

// Every port-status callback of the process (the callback has no context argument).
class PortStatusLog {
public:
    static PortStatusLog& Instance() {
        static PortStatusLog* log = new PortStatusLog();  // calls may come until exit
        return *log;
    }
    static void MX4_CALLBACK OnStatus(const MX4_usb_port_status_t* status) {
        if (!status) return;
        PortStatusLog& self = Instance();
        std::lock_guard guard(self.lock_);
        self.calls_.push_back({GetTickCount(), status->port, status->other_port});
    }
    struct Call {
        DWORD tick;
        std::uint32_t port;
        std::uint32_t otherPort;
    };
    std::vector<Call> Calls() const {
        std::lock_guard guard(lock_);
        return calls_;
    }

private:
    mutable std::mutex lock_;
    std::vector<Call> calls_;
};

// The performance-counter time of every block the host handled, filled on the driver's thread.
class BlockLog {
public:
    void Add(LONGLONG arrival) {
        std::lock_guard guard(lock_);
        arrivals_.push_back(arrival);
    }
    std::vector<LONGLONG> All() const {
        std::lock_guard guard(lock_);
        return arrivals_;
    }
    // The first block that arrived after `counter`; 0 when none did.
    LONGLONG FirstAfter(LONGLONG counter) const {
        std::lock_guard guard(lock_);
        const auto it = std::upper_bound(arrivals_.begin(), arrivals_.end(), counter);
        return it == arrivals_.end() ? 0 : *it;
    }

private:
    mutable std::mutex lock_;
    std::vector<LONGLONG> arrivals_;
};

// MIDI status bytes of the messages the mixer sends for its controls and buttons.
constexpr std::uint8_t kControlChange = 0xB0;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kNoteOff = 0x80;

// The name of a simulator result.
const char* BbsimCode(int result) {
    switch (result) {
        case BBSIM_OK:
            return "BBSIM_OK";
        case BBSIM_E_INVALID:
            return "BBSIM_E_INVALID";
        case BBSIM_E_STATE:
            return "BBSIM_E_STATE";
        case BBSIM_E_TIMEOUT:
            return "BBSIM_E_TIMEOUT";
        case BBSIM_E_BUSY:
            return "BBSIM_E_BUSY";
        case BBSIM_E_FAILED:
            return "BBSIM_E_FAILED";
        default:
            return "BBSIM error";
    }
}

const char* Mx4Code(std::int32_t result) {
    switch (result) {
        case MX4_SUCCESS:
            return "MX4_SUCCESS";
        case MX4_FAILURE:
            return "MX4_FAILURE";
        case MX4_NULL_HANDLE:
            return "MX4_NULL_HANDLE";
        case MX4_NOT_READY:
            return "MX4_NOT_READY";
        case MX4_INVALID_PARAMETER:
            return "MX4_INVALID_PARAMETER";
        default:
            return "MX4 error";
    }
}

bool DeviceAvailable(const BoxMachine& box) {
    std::int32_t available = 0;
    return box.mx4().isDeviceAvailable(box.handle(), &available) == MX4_SUCCESS && available;
}

// What an action led to, taken just before the next one starts (or the run ends).
void Snapshot(const BoxMachine& box, const asiohost::AsioHost& host, ActionOutcome* outcome) {
    const asiohost::HostReport r = host.Report();
    outcome->blocks = r.blocks;
    outcome->resetRequests = r.resetRequests;
    outcome->resets = r.resets;
    outcome->deviceAvailable = DeviceAvailable(box);
}

// The message a control move or button press sends to the host; empty for other actions.
Bytes ExpectedMessage(const ScenarioAction& a) {
    const auto byte = [](std::int32_t v) { return static_cast<std::uint8_t>(v); };
    switch (a.kind) {
        case ActionKind::kMove:
            return {kControlChange, byte(a.controller), byte(a.value)};
        case ActionKind::kPress:
            return {kNoteOn, byte(a.note), 0x7F};
        case ActionKind::kRelease:
            return {kNoteOff, byte(a.note), 0x00};
        default:
            return {};
    }
}

// Whether the message is among the HIDI arrivals from `from` on (a record may hold several
// messages one after another).
bool ArrivedSince(const std::vector<HidiArrival>& arrivals, std::size_t from,
                  const Bytes& message) {
    for (std::size_t i = from; i < arrivals.size(); ++i) {
        const Bytes& b = arrivals[i].bytes;
        if (std::search(b.begin(), b.end(), message.begin(), message.end()) != b.end()) return true;
    }
    return false;
}

}  // namespace

// Carries out one action; the outcome gets its result.
void PerformAction(BoxMachine& box, const ScenarioAction& a, ActionOutcome* out) {
    bbsim_mixer* mixer = box.mixer();
    // What the simulator said: ok, or why not in its words.
    const auto sim = [out](int result) {
        out->ok = result == BBSIM_OK;
        out->code = BbsimCode(result);
        if (out->ok) {
            out->result = "ok";
            return;
        }
        const std::string why = bbsim_last_error();
        out->result = "refused: " + (why.empty() ? out->code : why);
    };
    switch (a.kind) {
        case ActionKind::kUnplug:
            return sim(box.Unplug(!a.orderly));
        case ActionKind::kReplug:
            return sim(box.Replug());
        case ActionKind::kSleep:
            return sim(bbsim_machine_sleep(box.machine()));
        case ActionKind::kResume:
            return sim(bbsim_machine_resume(box.machine()));
        case ActionKind::kMove:
            return sim(bbsim_mixer_move_control(mixer, static_cast<unsigned>(a.controller),
                                                static_cast<unsigned>(a.value)));
        case ActionKind::kPress:
            return sim(bbsim_mixer_press_button(mixer, static_cast<unsigned>(a.note)));
        case ActionKind::kRelease:
            return sim(bbsim_mixer_release_button(mixer, static_cast<unsigned>(a.note)));
        case ActionKind::kBeatClock:
            return sim(bbsim_mixer_start_beat_clock(mixer, a.bpm));
        case ActionKind::kBeatClockStop:
            return sim(bbsim_mixer_stop_beat_clock(mixer));
        case ActionKind::kSecondHost:
            return sim(bbsim_mixer_set_other_host(mixer, a.flag ? 1 : 0));
        case ActionKind::kBufferMs: {
            const std::int32_t result = box.mx4().setBufferMillisecs(box.handle(), a.value);
            out->ok = result == MX4_SUCCESS;
            out->code = Mx4Code(result);
            out->result = out->ok ? "ok"
                                  : Format("refused: MX4_set_buffer_millisecs returned %s",
                                           out->code.c_str());
            return;
        }
        case ActionKind::kFailTransfers:
            return sim(bbsim_fault_transfer_error(mixer, a.stream, a.count));
        case ActionKind::kStall:
            return sim(bbsim_fault_stall(mixer, a.stream, a.flag ? 1 : 0));
        case ActionKind::kCaptureFault:
            return sim(bbsim_fault_capture(mixer, a.fault, a.count));
        case ActionKind::kDrift:
            return sim(bbsim_mixer_set_drift(mixer, a.ppm));
        case ActionKind::kPowerCycle:
            return sim(bbsim_mixer_power_cycle(mixer));
        case ActionKind::kBootLoader: {
            std::string error;
            out->ok = SendMixerToBootLoader(&error);
            out->code = out->ok ? "STATUS_SUCCESS" : "failed";
            out->result = out->ok ? "ok" : "refused: " + error;
            return;
        }
    }
}

std::string PortStatusText(std::uint32_t port, std::uint32_t otherPort) {
    if (port == 0) return "no answer from the mixer";
    std::string text = Format("this host on port %u", port);
    text += otherPort == 0 ? ", no second host" : Format(", a second host on port %u", otherPort);
    return text;
}

namespace {

// The action that ends the interruption action `i` starts; -1 when none follows or the action
// interrupts nothing.
int EndOfInterruption(const std::vector<ScenarioAction>& actions, std::size_t i) {
    for (std::size_t j = i + 1; j < actions.size(); ++j)
        if (Ends(actions[i], actions[j])) return static_cast<int>(j);
    return -1;
}

bool Interrupts(const ScenarioAction& a) {
    return a.kind == ActionKind::kUnplug || a.kind == ActionKind::kSleep ||
           (a.kind == ActionKind::kStall && a.flag);
}

// One run of a scenario's timeline.
class Runner {
public:
    Runner(BoxMachine& box, const Scenario& scenario) : box_(box), scenario_(scenario) {}

    ScenarioRun Run(bool showProgress) {
        const Mx4Api& mx4 = box_.mx4();
        const MX4_handle_t handle = box_.handle();
        if (scenario_.bufferMs > 0)
            run_.bufferStored = mx4.setBufferMillisecs(handle, scenario_.bufferMs);
        mx4.getBufferMillisecs(handle, &run_.bufferMs);
        mx4.setHidimsgCallback(handle, &HidiCollector::OnRecord);
        mx4.setUsbPortStatusCallback(handle, &PortStatusLog::OnStatus);
        const std::size_t hidiBefore = HidiCollector::Instance().Arrivals().size();
        const std::size_t portBefore = PortStatusLog::Instance().Calls().size();

        auto blockLog = std::make_shared<BlockLog>();
        asiohost::KernelProbe probe;
        probe.Open();
        asiohost::HostOptions options = asiohost::HostOptions::Loopback();
        options.onBlock = [blockLog](const asiohost::BlockEvent& event) {
            blockLog->Add(event.arrival);
        };
        // The kernel's count of blocks the driver passed over: the host was late for those too.
        options.skippedBlocks = [&probe] { return probe.skippedBlocks(); };
        const std::vector<asiohost::LoopbackPair> pairs = options.loopback;
        options.onAudio = [this, pairs](const asiohost::AudioBlock& audio) {
            CheckAudio(audio, pairs);
        };
        beginCounter_ = CounterNow();
        asiohost::AsioHost host(std::move(options));
        run_.started = host.Start();
        begin_ = GetTickCount();
        beginCounter_ = CounterNow();
        if (run_.started == ASE_OK) Timeline(host, showProgress);
        // The machine cannot shut down asleep.
        if (asleep_) {
            bbsim_machine_resume(box_.machine());
            run_.resumedAtEnd = true;
        }
        host.Close();
        probe.Close();
        run_.host = host.Report();
        // The last action's figures are those of the end, as the summary gives them.
        if (!run_.actions.empty()) {
            run_.actions.back().blocks = run_.host.blocks;
            run_.actions.back().resetRequests = run_.host.resetRequests;
            run_.actions.back().resets = run_.host.resets;
        }
        JudgeAudio(*blockLog);

        CheckArrivals();
        mx4.setHidimsgCallback(handle, nullptr);
        mx4.setUsbPortStatusCallback(handle, nullptr);
        run_.hidiMessages = HidiCollector::Instance().Arrivals().size() - hidiBefore;
        const std::vector<PortStatusLog::Call> calls = PortStatusLog::Instance().Calls();
        for (std::size_t i = portBefore; i < calls.size(); ++i) {
            const DWORD at = calls[i].tick - begin_;
            run_.portStatus.push_back(
                {static_cast<std::int32_t>(at) < 0 ? 0u : at, calls[i].port, calls[i].otherPort});
        }
        MeasureRecoveries(*blockLog);
        return std::move(run_);
    }

private:
    DWORD Elapsed() const { return GetTickCount() - begin_; }
    double MsSinceBegin(LONGLONG counter) const {
        return CounterMicroseconds(counter - beginCounter_.load()) / 1000.0;
    }

    // On the driver's thread, for every block the host handles.
    void CheckAudio(const asiohost::AudioBlock& audio,
                    const std::vector<asiohost::LoopbackPair>& pairs) {
        CheckedBlock block;
        block.atMs = MsSinceBegin(audio.arrival);
        block.segment = audio.segment;
        block.timing = audio.timing;
        block.frame = audio.frame;
        block.frames = audio.samples;
        for (int i = 0; i < audio.inputCount && block.pairs < CheckedBlock::kMaxPairs; ++i)
            for (const asiohost::LoopbackPair& pair : pairs)
                if (pair.input == audio.inputChannels[i]) {
                    block.input[block.pairs] = static_cast<unsigned>(pair.input);
                    block.output[block.pairs] = static_cast<unsigned>(pair.output);
                    block.samples[block.pairs++] = audio.inputs[i];
                }
        check_.Add(block);
    }

    void JudgeAudio(const BlockLog& blockLog) {
        check_.Finish();
        std::vector<double> arrivals;
        for (LONGLONG arrival : blockLog.All()) arrivals.push_back(MsSinceBegin(arrival));
        std::vector<TimedAction> timed;
        for (const ActionOutcome& o : run_.actions) timed.push_back({o.action, static_cast<double>(o.startedMs)});
        run_.audio = JudgeScenario(timed, check_, arrivals, run_.ranMs);
        run_.audioRight = check_.samplesRight();
        run_.audioCompared = check_.samplesRight() + check_.samplesWrong();
        run_.lateBlocks = check_.lateBlocks();
        run_.roundTripFrames = check_.maxRoundTripFrames();
        if (!check_.segments().empty()) run_.firstBlockFrames = check_.segments().front().blockFrames;
    }

    // Waits for each action's time, carries it out, and streams on to the end: at least
    // kLastStretchMs after the last action, whose blocks tell whether the host recovered.
    void Timeline(asiohost::AsioHost& host, bool showProgress) {
        host_ = &host;
        Progress progress("scenario", showProgress);
        const std::vector<ScenarioAction>& actions = scenario_.actions;
        DWORD end = std::max<DWORD>(scenario_.totalMs, actions.empty() ? kLastStretchMs : 0);
        std::size_t next = 0;
        bool marked = false;
        std::uint64_t blocksAtMark = 0;
        for (;;) {
            const DWORD now = Elapsed();
            progress.Show(static_cast<double>(now) / end);
            if (next < actions.size() && now >= actions[next].atMs) {
                if (!run_.actions.empty()) Snapshot(box_, host, &run_.actions.back());
                Act(actions[next]);
                if (++next == actions.size()) end = std::max(end, Elapsed() + kLastStretchMs);
                continue;
            }
            if (now >= end) break;
            const bool last = next == actions.size();
            if (last && !marked && now >= end - kLastStretchMs) {
                blocksAtMark = host.Report().blocks;
                marked = true;
            }
            DWORD until = last ? end : actions[next].atMs;
            if (last && !marked) until = end - kLastStretchMs;
            host.WaitFor([](const asiohost::HostReport&) { return false; },
                         std::min(kTickMs, until - now));
        }
        if (!run_.actions.empty()) Snapshot(box_, host, &run_.actions.back());
        run_.ranMs = Elapsed();
        run_.blocksLastSecond = host.Report().blocks - blocksAtMark;
    }

    void Act(const ScenarioAction& action) {
        ActionOutcome outcome;
        outcome.action = action;
        outcome.startedMs = Elapsed();
        if (!ExpectedMessage(action).empty()) {
            const bbsim_mixer_state status = MixerState(box_.mixer());
            outcome.expectArrival = DeviceAvailable(box_) && status.attached &&
                                    !status.restarting && !status.boot_device && !asleep_;
        }
        hidiMarks_.push_back(HidiCollector::Instance().Arrivals().size());
        actionStarts_.push_back(CounterNow());
        PerformAction(box_, action, &outcome);
        const FaultCost cost = CostOf(action);
        if (cost.movesRoundTrip) {
            const double blockMs = host_->Report().blockSamples / 48.0;
            check_.AllowShifts(outcome.startedMs,
                               cost.fixedMs + action.count * (cost.perCountMs +
                                                              cost.perCountBlocks * blockMs));
        }
        if (action.kind == ActionKind::kSleep) asleep_ = true;
        if (action.kind == ActionKind::kResume) asleep_ = false;
        outcome.tookMs = Elapsed() - outcome.startedMs;
        run_.actions.push_back(std::move(outcome));
    }

    // Whether each control move and button press reached the HIDI callback; those still on
    // their way get a moment.
    void CheckArrivals() {
        for (std::size_t i = 0; i < run_.actions.size(); ++i) {
            ActionOutcome& outcome = run_.actions[i];
            const Bytes message = ExpectedMessage(outcome.action);
            if (message.empty()) continue;
            const auto arrived = [&] {
                return ArrivedSince(HidiCollector::Instance().Arrivals(), hidiMarks_[i], message);
            };
            outcome.arrived =
                outcome.expectArrival ? WaitUntil(arrived, kLateArrivalMs) : arrived();
        }
    }

    // For every interruption: the first block after the action that ended it.
    void MeasureRecoveries(const BlockLog& blockLog) {
        for (std::size_t i = 0; i < run_.actions.size(); ++i) {
            ActionOutcome& outcome = run_.actions[i];
            outcome.interrupts = Interrupts(outcome.action);
            if (!outcome.interrupts) continue;
            outcome.endedBy = EndOfInterruption(scenario_.actions, i);
            if (outcome.endedBy < 0 ||
                static_cast<std::size_t>(outcome.endedBy) >= run_.actions.size())
                continue;
            const LONGLONG from = actionStarts_[static_cast<std::size_t>(outcome.endedBy)];
            const LONGLONG first = blockLog.FirstAfter(from);
            if (first != 0) outcome.streamingAgainMs = CounterMicroseconds(first - from) / 1000.0;
        }
    }

    BoxMachine& box_;
    const Scenario& scenario_;
    ScenarioRun run_;
    DWORD begin_ = 0;
    bool asleep_ = false;
    std::vector<LONGLONG> actionStarts_;  // performance counter as each action began
    std::vector<std::size_t> hidiMarks_;  // HIDI arrivals before each action
    std::atomic<LONGLONG> beginCounter_{0};  // performance counter as streaming began
    ScenarioAudioCheck check_;
    asiohost::AsioHost* host_ = nullptr;
};

}  // namespace

ScenarioRun RunScenario(BoxMachine& box, const Scenario& scenario, bool showProgress) {
    return Runner(box, scenario).Run(showProgress);
}

}  // namespace brindlebox
