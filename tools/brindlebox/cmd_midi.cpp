// brindlebox midi: the MIDI ports, and what arrives at an input client while the mixer's user
// moves controls, presses buttons or runs the beat clock (scripted with options); messages
// given with --send and --sysex go out through an output client, and the report shows what the
// mixer received.
#include <cstdio>
#include <memory>

#include "tools/brindlebox/commands.h"
#include "tools/brindlebox/midi_ports.h"

namespace brindlebox {
namespace {

// Turns the option texts into moves and byte messages first, so a malformed one ends with status 2
// before a machine exists. RunMidi then lists the ports, opens input and output port 0, sends the
// messages, acts on the mixer's controls and listens for a set time. Only after both ports are
// closed does it compare: each move with the events the input collected, and the bytes sent with
// those the mixer received. The order of sending is also the order of the expected bytes, so the
// two must change together.
struct MidiOptions {
    std::vector<std::string> moves;
    std::vector<int> presses;
    std::vector<std::string> sends;
    std::vector<std::string> sysex;
    // 0 means that the clock is not started.
    double beatsPerMinute = 0;
    unsigned listenMs = 500;
    bool listOnly = false;
};

struct Move {
    int controller = 0;
    int value = 0;
};

int RunMidi(const Globals& globals, const MidiOptions& options) {
    std::vector<Move> moves;
    for (const std::string& text : options.moves) {
        Move m;
        char end = 0;
        // Exactly two conversions are wanted: "22=100" gives two, "22=" gives one and "22=100x"
        // gives three, because %c picks up the extra character.
        if (std::sscanf(text.c_str(), "%d=%d%c", &m.controller, &m.value, &end) != 2) {
            std::fprintf(stderr, "brindlebox midi: not CONTROLLER=VALUE: %s\n", text.c_str());
            return 2;
        }
        moves.push_back(m);
    }
    std::vector<Bytes> sends, sysex;
    for (const std::string& text : options.sends) {
        Bytes bytes;
        // The first byte must be a status byte, with its high bit set: "90 3C 7F" passes and "3C
        // 90 7F" does not. Two-byte messages such as "C0 05" are refused as well.
        if (!midiclient::ParseBytes(text, &bytes) || bytes.size() != 3 || bytes[0] < 0x80) {
            std::fprintf(stderr, "brindlebox midi: not a three-byte message: %s\n", text.c_str());
            return 2;
        }
        sends.push_back(bytes);
    }
    for (const std::string& text : options.sysex) {
        Bytes bytes;
        // Each text must be one complete system-exclusive message, from its start byte F0 to its
        // end byte F7.
        if (!midiclient::ParseBytes(text, &bytes) || bytes.front() != 0xF0 ||
            bytes.back() != 0xF7) {
            std::fprintf(stderr, "brindlebox midi: not F0 ... F7: %s\n", text.c_str());
            return 2;
        }
        sysex.push_back(bytes);
    }
    // The default moves are used only when no action at all was asked for. They go into the same
    // list as the user's moves, so they are performed and checked for arrival in the same way.
    if (!options.listOnly && moves.empty() && options.presses.empty() && sends.empty() &&
        sysex.empty() && options.beatsPerMinute == 0)
        moves = {{22, 100}, {40, 77}};  // something to see

    BoxMachine box;
    if (!StartMachine(box, globals.MachineOptions(), globals, "midi")) return 2;
    Report report(globals.json);
    ReportPorts(report);
    if (!options.listOnly) {
        bbsim_mixer* mixer = box.mixer();
        MidiInput input;
        const MMRESULT inputOpened = input.Open(0);
        // Starts as null so that the sends and the close below can test it. A port that fails to
        // open does not end the run: the check fails and the remaining steps still go on.
        HMIDIOUT out = nullptr;
        const MMRESULT outputOpened = midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL);
        report.Check("MIDI ports open",
                     inputOpened == MMSYSERR_NOERROR && outputOpened == MMSYSERR_NOERROR,
                     Format("input %u, output %u", inputOpened, outputOpened));
        // The driver binds to the mixer through the device-control interface at the first open;
        // its status monitor finds the mixer within its first pass.
        Sleep(1000);
        // Taken after the wait and before the first send, so packets that reached the mixer while
        // the ports were opening are not counted as received messages.
        const std::uint64_t mark = MixerState(mixer).host_packets;
        // All sent bytes in sending order, short messages before system-exclusive data: 90 3C 7F
        // and then F0 7E 7F 06 01 F7 make nine bytes. A message is added even if its send failed,
        // so the final comparison shows the loss too.
        Bytes expected;
        for (const Bytes& m : sends) {
            report.Check("sent " + HexBytes(m),
                         out && midiOutShortMsg(out, midiclient::ShortValue(m)) == 0);
            expected.insert(expected.end(), m.begin(), m.end());
        }
        for (const Bytes& m : sysex) {
            report.Check("sent " + HexBytes(m), out && SendLongData(out, m) == 0);
            expected.insert(expected.end(), m.begin(), m.end());
        }
        for (const Move& m : moves)
            report.Check(Format("moved %d to %d", m.controller, m.value),
                         bbsim_mixer_move_control(mixer, static_cast<std::uint8_t>(m.controller),
                                                  static_cast<std::uint8_t>(m.value)) == BBSIM_OK);
        // The release is tried only when the press succeeded, and one check covers both.
        for (int note : options.presses)
            report.Check(
                Format("pressed %d", note),
                bbsim_mixer_press_button(mixer, static_cast<std::uint8_t>(note)) == BBSIM_OK &&
                    bbsim_mixer_release_button(mixer, static_cast<std::uint8_t>(note)) == BBSIM_OK);
        if (options.beatsPerMinute > 0)
            report.Check("beat clock",
                         bbsim_mixer_start_beat_clock(mixer, options.beatsPerMinute) == BBSIM_OK);
        // Gives the messages time to arrive in both directions, and is also how long a started
        // beat clock runs.
        Sleep(options.listenMs);
        bbsim_mixer_stop_beat_clock(mixer);
        // Closed before the events are read, so that the listing and the move checks below work on
        // the same finished list.
        input.Close();
        if (out) midiOutClose(out);

        Json arrived = Json::array();
        for (const MidiEvent& e : input.Events()) {
            report.Line("in", Format("%8lu ms  %s", static_cast<unsigned long>(e.timestamp),
                                     HexBytes(e.bytes).c_str()));
            arrived.push_back({{"ms", e.timestamp}, {"bytes", HexBytes(e.bytes)}});
        }
        if (arrived.empty()) report.Line("in", "nothing arrived");
        report.json()["arrived"] = arrived;
        for (const Move& m : moves) {
            bool seen = false;
            // Masking with 0xF0 drops the channel, so a control change on any channel counts: B3
            // 16 64 matches the move 22=100, since 0x16 is 22 and 0x64 is 100. Both controller and
            // value must match.
            for (const MidiEvent& e : input.Events())
                seen = seen || (e.bytes.size() == 3 && (e.bytes[0] & 0xF0) == 0xB0 &&
                                e.bytes[1] == m.controller && e.bytes[2] == m.value);
            report.Check(Format("control %d arrived", m.controller), seen);
        }
        const Bytes received = MixerReceivedSince(mixer, mark);
        report.Line("mixer received", received.empty() ? "nothing" : HexBytes(received));
        report.json()["mixer_received"] = HexBytes(received);
        // The comparison is exact in content, order and length, so an extra byte fails it. When
        // nothing was sent there is nothing to compare and no check is made.
        if (!expected.empty())
            report.Check("the mixer received what was sent", received == expected);
    }
    return Finish(box, report);
}

}  // namespace

Command AddMidi(CLI::App& parent, const Globals& globals) {
    // Shared with the returned lambda, because the parser fills the fields after this function has
    // returned.
    auto options = std::make_shared<MidiOptions>();
    CLI::App* app = parent.add_subcommand(
        "midi",
        "List the MIDI ports and show what arrives at an input client while the mixer's "
        "controls move (by default controls 22 and 40); send to the mixer with --send/--sysex");
    app->add_flag("--list", options->listOnly, "Only list the ports");
    app->add_option("--move", options->moves, "Move a control at the mixer: CONTROLLER=VALUE");
    app->add_option("--press", options->presses, "Press and release a button (its note)");
    // The range applies to a value given by the user; the untouched default of 0 still means no
    // clock.
    app->add_option("--beat-clock", options->beatsPerMinute, "Run the mixer's beat clock (BPM)")
        ->check(CLI::Range(20.0, 999.0));
    app->add_option("--send", options->sends, "A short message to send, hex (\"90 3C 7F\")");
    app->add_option("--sysex", options->sysex,
                    "System-exclusive data to send (\"F0 7E 7F 06 01 F7\")");
    app->add_option("--listen", options->listenMs, "How long to listen after acting, in ms")
        ->check(CLI::Range(0u, 600000u));
    return {app, [&globals, options] { return RunMidi(globals, *options); }};
}

}  // namespace brindlebox
