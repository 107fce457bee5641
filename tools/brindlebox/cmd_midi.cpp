// brindlebox midi: the MIDI ports, and what arrives at an input client while the mixer's user
// moves controls, presses buttons or runs the beat clock (scripted with options); messages
// given with --send and --sysex go out through an output client, and the report shows what of
// them the MIDI driver takes to the mixer, what it passes over and why, and what the mixer
// received.
//
// Every value is checked before the machine starts: a bad one ends the command with exit
// status 2 and says what is allowed.
#include <cstdio>
#include <memory>

#include "tools/brindlebox/commands.h"
#include "tools/brindlebox/midi_ports.h"
#include "tools/midi-client/midi_messages.h"
#include "tools/midi-client/mixer_actions.h"

namespace brindlebox {
namespace {

using midiclient::Carrier;
using midiclient::ControlMove;
using midiclient::Counted;
using midiclient::DriverOutcome;

constexpr std::uint8_t kTimingClock = 0xF8;
constexpr std::uint8_t kClockStop = 0xFC;
// How long the report waits, beyond the listening time, for what must still come.
constexpr DWORD kArrivalBoundMs = 1000;

struct MidiOptions {
    std::vector<std::string> moves;
    std::vector<std::string> presses;
    std::vector<std::string> sends;
    std::vector<std::string> sysex;
    std::string beatsPerMinute;
    std::string listenMs = "500";
    bool listOnly = false;
};

// A message as it goes to the output port.
struct Outgoing {
    Carrier carrier;
    std::vector<Bytes> messages;  // one long-data buffer, or short messages sent one by one
};

struct MidiPlan {
    std::vector<ControlMove> moves;
    std::vector<unsigned> presses;
    std::vector<Outgoing> outgoing;
    double beatsPerMinute = 0;
    unsigned listenMs = 0;
};

// The plan from the options; false with the reason for the first value that cannot be used.
bool ReadOptions(const MidiOptions& options, MidiPlan* plan, std::string* error) {
    std::string reason;
    const auto refuse = [&](const char* option, const std::string& text) {
        const char* quote = text.find(' ') != std::string::npos ? "\"" : "";
        *error = Format("%s %s%s%s: %s", option, quote, text.c_str(), quote, reason.c_str());
        return false;
    };
    for (const std::string& text : options.moves) {
        ControlMove move;
        if (!midiclient::ParseControlMove(text, &move, &reason)) return refuse("--move", text);
        plan->moves.push_back(move);
    }
    for (const std::string& text : options.presses) {
        unsigned note = 0;
        if (!midiclient::ParseNote(text, &note, &reason)) return refuse("--press", text);
        plan->presses.push_back(note);
    }
    for (const std::string& text : options.sends) {
        Outgoing out{Carrier::kShortMessage, {}};
        if (!midiclient::ParseMessages(text, out.carrier, &out.messages, &reason))
            return refuse("--send", text);
        plan->outgoing.push_back(std::move(out));
    }
    for (const std::string& text : options.sysex) {
        Outgoing out{Carrier::kLongData, {}};
        if (!midiclient::ParseMessages(text, out.carrier, &out.messages, &reason))
            return refuse("--sysex", text);
        plan->outgoing.push_back(std::move(out));
    }
    if (!options.beatsPerMinute.empty() &&
        !midiclient::ParseTempo(options.beatsPerMinute, &plan->beatsPerMinute, &reason))
        return refuse("--beat-clock", options.beatsPerMinute);
    if (!midiclient::ParseListenMs(options.listenMs, &plan->listenMs, &reason))
        return refuse("--listen", options.listenMs);
    if (!options.listOnly && plan->moves.empty() && plan->presses.empty() &&
        plan->outgoing.empty() && plan->beatsPerMinute == 0)
        plan->moves = {{22, 100}, {40, 77}};  // something to see
    return true;
}

// The control's change to its value arrived.
bool ControlArrived(const std::vector<MidiEvent>& events, const ControlMove& move) {
    for (const MidiEvent& e : events)
        if (e.bytes.size() == 3 && (e.bytes[0] & 0xF0) == 0xB0 && e.bytes[1] == move.controller &&
            e.bytes[2] == move.value)
            return true;
    return false;
}

// The button's press (note on, velocity 7F) and its release (note off) both arrived.
bool ButtonArrived(const std::vector<MidiEvent>& events, unsigned note) {
    bool pressed = false, released = false;
    for (const MidiEvent& e : events) {
        if (e.bytes.size() != 3 || e.bytes[1] != note) continue;
        pressed = pressed || ((e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] == 0x7F);
        released = released || (e.bytes[0] & 0xF0) == 0x80;
    }
    return pressed && released;
}

// How many of one real-time byte arrived.
std::size_t RealTimeCount(const std::vector<MidiEvent>& events, std::uint8_t status) {
    std::size_t n = 0;
    for (const MidiEvent& e : events) n += e.bytes.size() == 1 && e.bytes[0] == status;
    return n;
}

// Sends every outgoing message and reports each with what the driver is meant to take of it to
// the mixer; returns those bytes, in order.
Bytes SendAll(HMIDIOUT out, const std::vector<Outgoing>& outgoing, bool realTimeToMixer,
              Report& report) {
    Bytes expected;
    Json sent = Json::array();
    const std::string howToTurnOn =
        "turn it on with: brindlebox settings BeatClockPassThroughReceive 1";
    for (const Outgoing& o : outgoing) {
        const bool longData = o.carrier == Carrier::kLongData;
        if (longData) {
            Bytes buffer;
            for (const Bytes& m : o.messages) buffer.insert(buffer.end(), m.begin(), m.end());
            report.Check("sent " + HexBytes(buffer), out && SendLongData(out, buffer) == 0);
        }
        for (const Bytes& m : o.messages) {
            if (!longData)
                report.Check("sent " + HexBytes(m),
                             out && midiOutShortMsg(out, midiclient::ShortValue(m)) == 0);
            const DriverOutcome outcome = midiclient::DriverOutput(m, realTimeToMixer);
            const std::string passedOver = midiclient::PassedOverText(outcome, howToTurnOn);
            const std::string name = midiclient::MessageName(m.front());
            report.Line("sent", Format("%s  %s%s%s", HexBytes(m).c_str(), name.c_str(),
                                       longData ? ", in long data" : "",
                                       passedOver.empty() ? "" : (": " + passedOver).c_str()));
            sent.push_back(
                {{"bytes", HexBytes(m)},
                 {"message", name},
                 {"as", longData ? "long data" : "short message"},
                 {"to_mixer", HexBytes(outcome.toMixer)},
                 {"passed_over", passedOver.empty() ? Json(nullptr) : Json(passedOver)}});
            expected.insert(expected.end(), outcome.toMixer.begin(), outcome.toMixer.end());
        }
    }
    report.json()["sent"] = sent;
    report.json()["mixer_expected"] = HexBytes(expected);
    return expected;
}

// What arrived at the input, with the port's timestamps; a run of timing-clock ticks is one
// line of text.
void ReportArrivals(const std::vector<MidiEvent>& events, Report& report) {
    Json arrived = Json::array();
    for (const MidiEvent& e : events)
        arrived.push_back({{"timestamp_ms", e.timestamp}, {"bytes", HexBytes(e.bytes)}});
    report.json()["arrived"] = arrived;
    if (events.empty()) {
        report.Line("in", "nothing arrived");
        return;
    }
    report.Text("arrived at the MIDI input (ms since the input started):");
    for (std::size_t i = 0; i < events.size();) {
        const MidiEvent& e = events[i];
        std::size_t run = 1;
        if (e.bytes.size() == 1 && e.bytes[0] == kTimingClock)
            while (i + run < events.size() && events[i + run].bytes.size() == 1 &&
                   events[i + run].bytes[0] == kTimingClock)
                ++run;
        std::string text = Format("%8lu ms  %s  %s", static_cast<unsigned long>(e.timestamp),
                                  HexBytes(e.bytes).c_str(),
                                  e.longData ? "system exclusive, in long data"
                                             : midiclient::MessageName(e.bytes[0]).c_str());
        if (run > 1)
            text += Format(", %s to %lu ms", Counted(run, "tick", "ticks").c_str(),
                           static_cast<unsigned long>(events[i + run - 1].timestamp));
        report.Line("in", text);
        i += run;
    }
}

// The beat clock's outcome: it reaches MIDI inputs only while BeatClockPassThroughSend is on.
void ReportBeatClock(const MidiPlan& plan, bool passThroughSend,
                     const std::vector<MidiEvent>& events, Report& report) {
    const std::size_t ticks = RealTimeCount(events, kTimingClock);
    report.json()["beat_clock"] = {{"bpm", plan.beatsPerMinute},
                                   {"pass_through_send", passThroughSend},
                                   {"ticks_arrived", ticks}};
    if (passThroughSend) {
        report.Line("beat clock",
                    Format("%g BPM: %s arrived at the MIDI input (24 a beat)", plan.beatsPerMinute,
                           Counted(ticks, "tick", "ticks").c_str()));
        report.Check("beat clock arrived", ticks > 0);
        return;
    }
    report.Line("beat clock",
                Format("the mixer ran its clock at %g BPM, but BeatClockPassThroughSend is off: "
                       "the MIDI driver passes none of it to MIDI inputs (turn it on with: "
                       "brindlebox settings BeatClockPassThroughSend 1)",
                       plan.beatsPerMinute));
    bool none = true;
    for (const MidiEvent& e : events) none = none && !(e.bytes.size() == 1 && e.bytes[0] >= 0xF8);
    report.Check("beat clock held back", none, "real-time bytes arrived with the switch off");
}

int RunMidi(const Globals& globals, const MidiOptions& options) {
    MidiPlan plan;
    std::string error;
    if (!ReadOptions(options, &plan, &error)) return CannotRun(globals, "midi", error);

    BoxMachine box;
    if (!StartMachine(box, globals.MachineOptions(), globals, "midi")) return 2;
    Report report(globals.json);
    ReportPorts(report);
    if (!options.listOnly) {
        bbsim_mixer* mixer = box.mixer();
        MidiInput input;
        const MMRESULT inputOpened = input.Open(0);
        HMIDIOUT out = nullptr;
        const MMRESULT outputOpened = midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL);
        report.Check("MIDI ports open",
                     inputOpened == MMSYSERR_NOERROR && outputOpened == MMSYSERR_NOERROR,
                     Format("input %u, output %u", inputOpened, outputOpened));
        // The switches as the driver reads them: receive for what goes to the mixer, send for
        // the mixer's real-time bytes to MIDI inputs.
        MX4_midi_beat_clock_t clock{};
        const bool switchesRead = box.mx4().getMidiBeatClock(box.handle(), &clock) == MX4_SUCCESS;
        report.Check("beat-clock switches read", switchesRead);
        // The driver binds to the mixer through the device-control interface at the first open;
        // its status monitor finds the mixer within its first pass.
        Sleep(1000);
        const std::uint64_t mark = MixerState(mixer).host_packets;
        const Bytes expected = SendAll(out, plan.outgoing, switchesRead && clock.receive, report);
        // The simulator's reason is read right after the call that failed.
        const auto act = [&](const std::string& name, bool done) {
            report.Check(
                name, done,
                done ? std::string() : Format("the mixer refused: %s", bbsim_last_error()));
            return done;
        };
        // Only what the mixer took can arrive.
        std::vector<ControlMove> moved;
        std::vector<unsigned> pressed;
        for (const ControlMove& m : plan.moves)
            if (act(Format("moved %u to %u", m.controller, m.value),
                    bbsim_mixer_move_control(mixer, m.controller, m.value) == BBSIM_OK))
                moved.push_back(m);
        for (unsigned note : plan.presses)
            if (act(Format("pressed %u", note),
                    bbsim_mixer_press_button(mixer, note) == BBSIM_OK &&
                        bbsim_mixer_release_button(mixer, note) == BBSIM_OK))
                pressed.push_back(note);
        const bool clockRan = plan.beatsPerMinute > 0 &&
                              bbsim_mixer_start_beat_clock(mixer, plan.beatsPerMinute) == BBSIM_OK;
        if (plan.beatsPerMinute > 0) act("beat clock started", clockRan);
        Sleep(plan.listenMs);
        bbsim_mixer_stop_beat_clock(mixer);
        const bool clockToInputs = switchesRead && clock.send;
        // What must still come: every move and press at the input, the clock's stop when it
        // passes, and the driver's bytes at the mixer.
        WaitUntil(
            [&] {
                const std::vector<MidiEvent> events = input.Events();
                for (const ControlMove& m : moved)
                    if (!ControlArrived(events, m)) return false;
                for (unsigned note : pressed)
                    if (!ButtonArrived(events, note)) return false;
                if (clockRan && clockToInputs && RealTimeCount(events, kClockStop) == 0)
                    return false;
                return MixerReceivedSince(mixer, mark).size() >= expected.size();
            },
            kArrivalBoundMs);
        input.Close();
        if (out) midiOutClose(out);

        const std::vector<MidiEvent> events = input.Events();
        ReportArrivals(events, report);
        for (const ControlMove& m : moved)
            report.Check(Format("control %u arrived", m.controller), ControlArrived(events, m));
        for (unsigned note : pressed)
            report.Check(Format("button %u arrived", note), ButtonArrived(events, note));
        if (clockRan) ReportBeatClock(plan, clockToInputs, events, report);
        const Bytes received = MixerReceivedSince(mixer, mark);
        report.Line("mixer received", received.empty() ? "nothing" : HexBytes(received));
        report.json()["mixer_received"] = HexBytes(received);
        if (!plan.outgoing.empty())
            report.Check("the mixer received what was sent", received == expected,
                         Format("the MIDI driver should have sent %s",
                                expected.empty() ? "nothing" : HexBytes(expected).c_str()));
    }
    return Finish(box, report);
}

}  // namespace

Command AddMidi(CLI::App& parent, const Globals& globals) {
    auto options = std::make_shared<MidiOptions>();
    CLI::App* app = parent.add_subcommand(
        "midi",
        "List the MIDI ports and show what arrives at an input client while the mixer's "
        "controls move (by default controls 22 and 40); send to the mixer with --send/--sysex");
    app->add_flag("--list", options->listOnly, "Only list the ports");
    app->add_option("--move", options->moves,
                    "Move a control at the mixer: CONTROLLER=VALUE, each 0 to 127")
        ->type_name("C=V");
    app->add_option("--press", options->presses, "Press and release a button: its note, 0 to 127")
        ->type_name("NOTE");
    app->add_option("--beat-clock", options->beatsPerMinute,
                    "Run the mixer's beat clock, 20 to 999 BPM (it reaches MIDI inputs while "
                    "the setting BeatClockPassThroughSend is on)")
        ->type_name("BPM");
    app->add_option("--send", options->sends,
                    "Short messages to send, hex (\"90 3C 7F\", \"C0 05\", \"F8\")")
        ->type_name("HEX");
    app->add_option("--sysex", options->sysex,
                    "Long data to send, hex: system-exclusive messages (\"F0 7E 7F 06 01 F7\") "
                    "and other whole messages")
        ->type_name("HEX");
    app->add_option("--listen", options->listenMs,
                    "How long to listen after acting, in ms (0 to 600000; default 500)")
        ->type_name("MS");
    return {app, [&globals, options] { return RunMidi(globals, *options); }};
}

}  // namespace brindlebox
