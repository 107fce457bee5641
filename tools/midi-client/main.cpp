// midi-client: the MIDI ports of a simulated machine with the virtual mixer, through the
// multimedia client functions as any MIDI application uses them.
//
//   midi-client                         lists the ports
//   midi-client --send "90 3C 7F" --sysex "F0 7E 7F 06 01 F7" --move 22=64 --listen 500
//
// The client opens the input and output port, sends what it is given, lets the mixer's user
// act (controls, buttons, beat clock), prints what arrives at the input ports with their
// timestamps, and finally what the mixer received. Each message sent is printed with what the
// MIDI driver takes of it to the mixer: what it passes over, it passes over by design, and the
// client says why. Exit status 0 when every step worked, 2 for a value it cannot use (checked
// before the machine starts).
#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/asio/control/settings.h"
#include "platform/win32/mmsystem.h"
#include "platform/win32/registry.h"
#include "platform/win32/sync.h"
#include "tools/midi-client/midi_bytes.h"
#include "tools/midi-client/midi_input.h"
#include "tools/midi-client/midi_messages.h"
#include "tools/midi-client/midi_session.h"
#include "tools/midi-client/mixer_actions.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void ListPorts() {
    const UINT inputs = midiInGetNumDevs();
    const UINT outputs = midiOutGetNumDevs();
    std::printf("%s, %s\n",
                midiclient::Counted(inputs, "MIDI input port", "MIDI input ports").c_str(),
                midiclient::Counted(outputs, "MIDI output port", "MIDI output ports").c_str());
    for (UINT i = 0; i < inputs; ++i) {
        MIDIINCAPSA caps{};
        if (midiInGetDevCapsA(i, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        std::printf("  in  %u  \"%s\"  manufacturer 0x%04x, product %u, MIDI driver %u.%u\n", i,
                    caps.szPname, caps.wMid, caps.wPid, caps.vDriverVersion >> 8,
                    caps.vDriverVersion & 0xFF);
    }
    for (UINT i = 0; i < outputs; ++i) {
        MIDIOUTCAPSA caps{};
        if (midiOutGetDevCapsA(i, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        std::printf(
            "  out %u  \"%s\"  manufacturer 0x%04x, product %u, MIDI driver %u.%u, "
            "technology %u, channels 0x%04x\n",
            i, caps.szPname, caps.wMid, caps.wPid, caps.vDriverVersion >> 8,
            caps.vDriverVersion & 0xFF, caps.wTechnology, caps.wChannelMask);
    }
}

// A pass-through switch of the user's settings, as the control panel stores it.
void SetSwitch(const char* name, bool on) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKeyPath, 0, nullptr, 0, KEY_WRITE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return;
    const DWORD value = on ? 1 : 0;
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

// A pass-through switch as the driver reads it: the stored value, or `absent` when none is.
bool SwitchOn(const char* name, bool absent) {
    DWORD data = 0;
    DWORD size = sizeof data;
    if (RegGetValueA(HKEY_CURRENT_USER, kSettingsKeyPath, name, RRF_RT_DWORD, nullptr, &data,
                     &size) != ERROR_SUCCESS)
        return absent;
    return data != 0;
}

// Each message with what the driver takes of it to the mixer, and why it passes over the rest.
void PrintSent(const Bytes& message, bool longData) {
    const midiclient::DriverOutcome outcome =
        midiclient::DriverOutput(message, SwitchOn(kBeatClockPassThroughReceiveValue, true));
    const std::string passedOver =
        midiclient::PassedOverText(outcome, "turn it on with --clock-receive on");
    std::printf("sent %s (%s%s)%s%s\n",
                midiclient::FormatBytes(message.data(), message.size()).c_str(),
                midiclient::MessageName(message.front()).c_str(), longData ? ", in long data" : "",
                passedOver.empty() ? "" : ": ", passedOver.c_str());
}

// Passes the buffer to SendLongData and prints the numeric result when it fails, so that Run only
// has to note the failure.
bool SendSysEx(HMIDIOUT out, const Bytes& bytes) {
    const MMRESULT result = midiclient::SendLongData(out, bytes);
    if (result != MMSYSERR_NOERROR)
        std::fprintf(stderr, "midi-client: midiOutLongMsg: %u\n", result);
    return result == MMSYSERR_NOERROR;
}

struct Actions {
    std::vector<Bytes> shortMessages;
    std::vector<std::vector<Bytes>> sysex;  // each a long-data buffer of whole messages
    std::vector<midiclient::ControlMove> moves;
    std::vector<unsigned> presses;
    // Zero means no beat clock. The option accepts 20 to 999 only, so zero can only be this
    // default.
    double beatsPerMinute = 0;
    unsigned listenMs = 500;
};

// Runs the client's part; false when a step failed.
bool Run(midiclient::MidiSession& session, const Actions& actions, int inputPorts) {
    bool ok = true;
    // Each input client prints what arrives as it comes, with the port's timestamp.
    std::vector<std::unique_ptr<midiclient::MidiInput>> listeners;
    for (int i = 0; i < inputPorts; ++i) {
        listeners.push_back(
            std::make_unique<midiclient::MidiInput>([i](const midiclient::MidiEvent& e) {
                std::printf("in %d  %8lu ms  %s%s\n", i, static_cast<unsigned long>(e.timestamp),
                            midiclient::FormatBytes(e.bytes.data(), e.bytes.size()).c_str(),
                            e.longData ? " (system-exclusive data)" : "");
                std::fflush(stdout);
            }));
        if (const MMRESULT r = listeners.back()->Open(0)) {
            std::fprintf(stderr, "midi-client: opening input port 0 failed: %u\n", r);
            ok = false;
        }
    }
    HMIDIOUT out = nullptr;
    if (const MMRESULT r = midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL)) {
        std::fprintf(stderr, "midi-client: opening output port 0 failed: %u\n", r);
        ok = false;
    }
    // The driver's binding finds the mixer within a second.
    Sleep(1000);
    for (const Bytes& message : actions.shortMessages) {
        if (out && midiOutShortMsg(out, midiclient::ShortValue(message)) != MMSYSERR_NOERROR)
            ok = false;
        PrintSent(message, false);
    }
    for (const std::vector<Bytes>& messages : actions.sysex) {
        Bytes buffer;
        for (const Bytes& m : messages) buffer.insert(buffer.end(), m.begin(), m.end());
        if (out && !SendSysEx(out, buffer)) ok = false;
        for (const Bytes& m : messages) PrintSent(m, true);
    }
    if (bbsim_mixer* mixer = session.mixer()) {
        for (const midiclient::ControlMove& m : actions.moves)
            if (bbsim_mixer_move_control(mixer, m.controller, m.value) != BBSIM_OK) {
                std::fprintf(stderr, "midi-client: the mixer refused control %u at %u: %s\n",
                             m.controller, m.value, bbsim_last_error());
                ok = false;
            }
        for (unsigned note : actions.presses) {
            bbsim_mixer_press_button(mixer, note);
            bbsim_mixer_release_button(mixer, note);
        }
        if (actions.beatsPerMinute > 0) {
            if (bbsim_mixer_start_beat_clock(mixer, actions.beatsPerMinute) != BBSIM_OK) {
                std::fprintf(stderr, "midi-client: the beat clock did not start: %s\n",
                             bbsim_last_error());
                ok = false;
            } else if (!SwitchOn(kBeatClockPassThroughSendValue, false)) {
                std::printf(
                    "the mixer runs its beat clock at %g BPM, but BeatClockPassThroughSend is "
                    "off: the MIDI driver passes none of it to MIDI inputs (turn it on with "
                    "--clock-send on)\n",
                    actions.beatsPerMinute);
            }
        }
    }
    Sleep(actions.listenMs);
    if (session.mixer()) bbsim_mixer_stop_beat_clock(session.mixer());
    for (auto& listener : listeners) listener->Close();
    if (out) midiOutClose(out);

    const auto received = session.MixerReceived();
    std::printf("the mixer received %s from this host\n",
                midiclient::Counted(received.size(), "HIDI packet", "HIDI packets").c_str());
    for (const Bytes& message : received)
        std::printf("  %s\n", midiclient::FormatBytes(message.data(), message.size()).c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Lists, opens and drives the MIDI ports of a simulated machine with the virtual "
        "mixer through the multimedia client functions."};
    std::vector<std::string> sends, sysex, moves, presses;
    std::string beatsPerMinute;
    Actions actions;
    bool realTime = false;
    bool noMixer = false;
    bool listOnly = false;
    int inputPorts = 1;
    std::string clockSend;
    std::string clockReceive;
    midiclient::SessionOptions options;
    options.kernelDriverLibrary = ISOPUMP_LIBRARY;
    options.midiLibrary = MIDI_LIBRARY;
    options.asioLibrary = ASIO_LIBRARY;
    app.add_flag("--list", listOnly, "Only list the ports");
    app.add_option("--send", sends,
                   "Short messages to send, as hex bytes (\"90 3C 7F\", \"C0 05\", \"F8\")")
        ->type_name("HEX");
    app.add_option("--sysex", sysex,
                   "A buffer of whole messages to send as long data (\"F0 7E 7F 06 01 F7\")")
        ->type_name("HEX");
    app.add_option("--move", moves, "Move a control at the mixer: CONTROLLER=VALUE, each 0 to 127")
        ->type_name("C=V");
    app.add_option("--press", presses,
                   "Press and release a button at the mixer: its note, 0 to 127")
        ->type_name("NOTE");
    app.add_option("--beat-clock", beatsPerMinute, "Run the mixer's beat clock, 20 to 999 BPM")
        ->type_name("BPM");
    app.add_option("--clock-send", clockSend, "Beat clock from the mixer to clients: on or off")
        ->check(CLI::IsMember({"on", "off"}));
    app.add_option("--clock-receive", clockReceive,
                   "Beat clock from clients to the mixer: on or off")
        ->check(CLI::IsMember({"on", "off"}));
    app.add_option("--inputs", inputPorts, "Input clients to open on port 0")
        ->check(CLI::Range(0, 100));
    app.add_option("--listen", actions.listenMs, "How long to listen after acting, in ms");
    app.add_flag("--no-mixer", noMixer, "Run without a mixer plugged in");
    app.add_flag("--real-time", realTime, "Run the machine on the wall clock (default: virtual)");
    app.add_option("--root", options.root, "Machine root folder (default: a new temporary folder)");
    app.add_option("--midi-library", options.midiLibrary, "The built MIDI driver library");
    app.add_option("--asio-library", options.asioLibrary, "The built device-control library");
    app.add_option("--kernel-driver", options.kernelDriverLibrary, "The built kernel driver");
    CLI11_PARSE(app, argc, argv);

    // Every value is checked before the machine starts.
    std::string reason;
    const auto refuse = [&](const char* option, const std::string& text) {
        const char* quote = text.find(' ') != std::string::npos ? "\"" : "";
        std::fprintf(stderr, "midi-client: %s %s%s%s: %s\n", option, quote, text.c_str(), quote,
                     reason.c_str());
        return 2;
    };
    for (const std::string& text : sends) {
        std::vector<Bytes> messages;
        if (!midiclient::ParseMessages(text, midiclient::Carrier::kShortMessage, &messages,
                                       &reason))
            return refuse("--send", text);
        actions.shortMessages.insert(actions.shortMessages.end(), messages.begin(), messages.end());
    }
    for (const std::string& text : sysex) {
        std::vector<Bytes> messages;
        if (!midiclient::ParseMessages(text, midiclient::Carrier::kLongData, &messages, &reason))
            return refuse("--sysex", text);
        actions.sysex.push_back(std::move(messages));
    }
    for (const std::string& text : moves) {
        midiclient::ControlMove move;
        if (!midiclient::ParseControlMove(text, &move, &reason)) return refuse("--move", text);
        actions.moves.push_back(move);
    }
    for (const std::string& text : presses) {
        unsigned note = 0;
        if (!midiclient::ParseNote(text, &note, &reason)) return refuse("--press", text);
        actions.presses.push_back(note);
    }
    if (!beatsPerMinute.empty() &&
        !midiclient::ParseTempo(beatsPerMinute, &actions.beatsPerMinute, &reason))
        return refuse("--beat-clock", beatsPerMinute);

    bool ownRoot = false;
    if (options.root.empty()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "brindlebox-midi-client-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::fprintf(stderr, "midi-client: cannot create a machine root\n");
            return 2;
        }
        options.root = pattern;
        ownRoot = true;
    }
    options.clock = realTime ? BBSIM_CLOCK_REAL : BBSIM_CLOCK_VIRTUAL;
    options.plugMixer = !noMixer;

    int status = 0;
    {
        midiclient::MidiSession session;
        std::string error;
        if (!session.Start(options, &error)) {
            std::fprintf(stderr, "midi-client: %s\n", error.c_str());
            status = 2;
        } else {
            if (!clockSend.empty()) SetSwitch(kBeatClockPassThroughSendValue, clockSend == "on");
            if (!clockReceive.empty())
                SetSwitch(kBeatClockPassThroughReceiveValue, clockReceive == "on");
            ListPorts();
            if (!listOnly && !Run(session, actions, inputPorts)) status = 1;
        }
        if (session.Shutdown() != 0) {
            std::fprintf(stderr, "midi-client: machine threads were left running\n");
            status = status ? status : 1;
        }
    }
    if (ownRoot) {
        std::error_code ec;
        std::filesystem::remove_all(options.root, ec);
    }
    return status;
}
