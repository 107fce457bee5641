// midi-client: the MIDI ports of a simulated machine with the virtual mixer, through the
// multimedia client functions as any MIDI application uses them.
//
//   midi-client                         lists the ports
//   midi-client --send "90 3C 7F" --sysex "F0 7E 7F 06 01 F7" --move 22=64 --listen 500
//
// The client opens the input and output port, sends what it is given, lets the mixer's user
// act (controls, buttons, beat clock), prints what arrives at the input ports with their
// timestamps, and finally what the mixer received. Exit status 0 when every step worked.
#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/mmsystem.h"
#include "platform/win32/registry.h"
#include "platform/win32/sync.h"
#include "tools/midi-client/midi_bytes.h"
#include "tools/midi-client/midi_input.h"
#include "tools/midi-client/midi_session.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each port is asked for its capabilities by index. A port whose query fails is left out, so fewer
// lines than the printed count can follow.
void ListPorts() {
    const UINT inputs = midiInGetNumDevs();
    const UINT outputs = midiOutGetNumDevs();
    std::printf("%u MIDI input port(s), %u MIDI output port(s)\n", inputs, outputs);
    for (UINT i = 0; i < inputs; ++i) {
        MIDIINCAPSA caps{};
        if (midiInGetDevCapsA(i, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        // The driver version packs major and minor into one word: 0x0102 shifted right by 8 gives
        // 1, masked with 0xFF gives 2, and prints as 1.2.
        std::printf("  in  %u  \"%s\"  manufacturer 0x%04x, product %u, driver %u.%u\n", i,
                    caps.szPname, caps.wMid, caps.wPid, caps.vDriverVersion >> 8,
                    caps.vDriverVersion & 0xFF);
    }
    for (UINT i = 0; i < outputs; ++i) {
        MIDIOUTCAPSA caps{};
        if (midiOutGetDevCapsA(i, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
        std::printf(
            "  out %u  \"%s\"  manufacturer 0x%04x, product %u, driver %u.%u, "
            "technology %u, channels 0x%04x\n",
            i, caps.szPname, caps.wMid, caps.wPid, caps.vDriverVersion >> 8,
            caps.vDriverVersion & 0xFF, caps.wTechnology, caps.wChannelMask);
    }
}

// A pass-through switch of the user's settings, as the control panel stores it.
void SetSwitch(const char* name, bool on) {
    // Creating the key also opens one that already exists, so the first use needs no separate
    // setup. If it cannot be opened, the function returns without a message and the stored setting
    // stays as it was.
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Marl\\Brindlebox", 0, nullptr, 0, KEY_WRITE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    // The value needs an address and exactly the size of a DWORD to match REG_DWORD, hence the
    // local variable instead of passing the bool.
    const DWORD value = on ? 1 : 0;
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

// Passes the buffer to SendLongData and prints the numeric result when it fails, so that Run only
// has to note the failure.
bool SendSysEx(HMIDIOUT out, const Bytes& bytes) {
    const MMRESULT result = midiclient::SendLongData(out, bytes);
    if (result != MMSYSERR_NOERROR)
        std::fprintf(stderr, "midi-client: midiOutLongMsg: %u\n", result);
    return result == MMSYSERR_NOERROR;
}

// What the command line asked for, already parsed. main fills it before the machine starts, and
// Run only reads it.
struct Actions {
    std::vector<Bytes> shortMessages;
    std::vector<Bytes> sysex;
    std::vector<std::pair<int, int>> moves;
    std::vector<int> presses;
    // Zero means no beat clock. The option accepts 20 to 999 only, so zero can only be this
    // default.
    double beatsPerMinute = 0;
    unsigned listenMs = 500;
};

// Runs the client's part; false when a step failed.
bool Run(midiclient::MidiSession& session, const Actions& actions, int inputPorts) {
    // A failed step clears this flag and the run goes on, so one run reports several failures and
    // always reaches the closing calls at the end.
    bool ok = true;
    // Each input client prints what arrives as it comes, with the port's timestamp.
    std::vector<std::unique_ptr<midiclient::MidiInput>> listeners;
    // All listeners open port 0; i only labels the printed lines. With --inputs 0 the loop opens
    // none.
    for (int i = 0; i < inputPorts; ++i) {
        // Held by pointer because each MidiInput gives its own address to the driver as callback
        // data, and it must not move when the vector grows. The lambda copies i, since the loop
        // variable is gone by the time events arrive.
        listeners.push_back(
            std::make_unique<midiclient::MidiInput>([i](const midiclient::MidiEvent& e) {
                std::printf("in %d  %8lu ms  %s%s\n", i, static_cast<unsigned long>(e.timestamp),
                            midiclient::FormatBytes(e.bytes.data(), e.bytes.size()).c_str(),
                            e.longData ? " (system-exclusive data)" : "");
                // Flushed per event so that lines show up at once even when the output goes to a
                // pipe or file.
                std::fflush(stdout);
            }));
        // A result other than zero is an error code. The listener stays in the list either way,
        // and the Close loop below handles it.
        if (const MMRESULT r = listeners.back()->Open(0)) {
            std::fprintf(stderr, "midi-client: opening input port 0 failed: %u\n", r);
            ok = false;
        }
    }
    // Starts null, and every use below tests it, so a failed open skips the sends and the final
    // close.
    HMIDIOUT out = nullptr;
    if (const MMRESULT r = midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL)) {
        std::fprintf(stderr, "midi-client: opening output port 0 failed: %u\n", r);
        ok = false;
    }
    // The driver's binding finds the mixer within a second.
    Sleep(1000);
    // Short messages go out before the long ones, whatever their order on the command line. For 90
    // 3C 7F, ShortValue gives 0x7F3C90.
    for (const Bytes& message : actions.shortMessages)
        if (out && midiOutShortMsg(out, midiclient::ShortValue(message)) != MMSYSERR_NOERROR)
            ok = false;
    for (const Bytes& message : actions.sysex)
        if (out && !SendSysEx(out, message)) ok = false;
    // Null when running with --no-mixer; moves, presses and the beat clock are then skipped
    // without counting as failures.
    if (bbsim_mixer* mixer = session.mixer()) {
        for (const auto& [controller, value] : actions.moves)
            if (bbsim_mixer_move_control(mixer, static_cast<std::uint8_t>(controller),
                                         static_cast<std::uint8_t>(value)) != BBSIM_OK) {
                std::fprintf(stderr, "midi-client: the mixer has no control %d for %d\n",
                             controller, value);
                ok = false;
            }
        // Each press is followed directly by its release, so no button is still held when the next
        // one is pressed.
        for (int note : actions.presses) {
            bbsim_mixer_press_button(mixer, static_cast<std::uint8_t>(note));
            bbsim_mixer_release_button(mixer, static_cast<std::uint8_t>(note));
        }
        // Started after the moves and presses, so the clock runs through the listening time below.
        if (actions.beatsPerMinute > 0 &&
            bbsim_mixer_start_beat_clock(mixer, actions.beatsPerMinute) != BBSIM_OK)
            ok = false;
    }
    // Callbacks keep printing during this wait; it is the time in which replies and clock bytes
    // can arrive.
    Sleep(actions.listenMs);
    if (session.mixer()) bbsim_mixer_stop_beat_clock(session.mixer());
    // Closed before the mixer's record is printed, so that no incoming event line lands in the
    // middle of that list.
    for (auto& listener : listeners) listener->Close();
    if (out) midiOutClose(out);

    // Must be read before the session shuts down: Shutdown clears the mixer pointer, and the list
    // would then be empty.
    const auto received = session.MixerReceived();
    std::printf("the mixer received %zu HIDI packet(s) from this host\n", received.size());
    for (const Bytes& message : received)
        std::printf("  %s\n", midiclient::FormatBytes(message.data(), message.size()).c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Lists, opens and drives the MIDI ports of a simulated machine with the virtual "
        "mixer through the multimedia client functions."};
    std::vector<std::string> sends, sysex, moves;
    std::vector<int> presses;
    Actions actions;
    bool realTime = false;
    bool noMixer = false;
    bool listOnly = false;
    int inputPorts = 1;
    std::string clockSend;
    std::string clockReceive;
    midiclient::SessionOptions options;
    // Library paths set at build time serve as defaults; the matching options below overwrite them
    // only when given.
    options.kernelDriverLibrary = ISOPUMP_LIBRARY;
    options.midiLibrary = MIDI_LIBRARY;
    options.asioLibrary = ASIO_LIBRARY;
    app.add_flag("--list", listOnly, "Only list the ports");
    app.add_option("--send", sends, "A short message to send, as hex bytes (\"90 3C 7F\")");
    app.add_option("--sysex", sysex, "A buffer to send as long data (\"F0 7E 7F 06 01 F7\")");
    app.add_option("--move", moves, "Move a control at the mixer: CONTROLLER=VALUE");
    app.add_option("--press", presses, "Press and release a button at the mixer (its note)");
    app.add_option("--beat-clock", actions.beatsPerMinute, "Run the mixer's beat clock (BPM)")
        ->check(CLI::Range(20.0, 999.0));
    // An empty string, the default, means the option was absent, and the stored switch is then
    // left alone.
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
    // Returns from main by itself on a parse error or after printing help, so nothing below runs
    // in those cases.
    CLI11_PARSE(app, argc, argv);

    // All texts are parsed before the machine starts, so a mistyped argument ends the program with
    // status 2 and nothing to clean up.
    for (const std::string& text : sends) {
        Bytes bytes;
        // ParseBytes already refuses empty text, so what passes here has one to three bytes, the
        // range ShortValue can pack.
        if (!midiclient::ParseBytes(text, &bytes) || bytes.size() > 3) {
            std::fprintf(stderr, "midi-client: not a short message: %s\n", text.c_str());
            return 2;
        }
        actions.shortMessages.push_back(bytes);
    }
    for (const std::string& text : sysex) {
        Bytes bytes;
        if (!midiclient::ParseBytes(text, &bytes)) {
            std::fprintf(stderr, "midi-client: not hex bytes: %s\n", text.c_str());
            return 2;
        }
        actions.sysex.push_back(bytes);
    }
    for (const std::string& text : moves) {
        int controller = 0, value = 0;
        // Both numbers must be read: 22=64 yields controller 22 and value 64, while 22 alone
        // yields one and is refused.
        if (std::sscanf(text.c_str(), "%d=%d", &controller, &value) != 2) {
            std::fprintf(stderr, "midi-client: not CONTROLLER=VALUE: %s\n", text.c_str());
            return 2;
        }
        actions.moves.emplace_back(controller, value);
    }
    actions.presses = presses;

    // Remembers whether the folder was created here, since only then may it be deleted at the end.
    bool ownRoot = false;
    if (options.root.empty()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "brindlebox-midi-client-XXXXXX").string();
        // mkdtemp replaces the trailing X characters in place, so pattern holds the real folder
        // name afterwards.
        if (!::mkdtemp(pattern.data())) {
            std::fprintf(stderr, "midi-client: cannot create a machine root\n");
            return 2;
        }
        options.root = pattern;
        ownRoot = true;
    }
    options.clock = realTime ? BBSIM_CLOCK_REAL : BBSIM_CLOCK_VIRTUAL;
    options.plugMixer = !noMixer;

    // Ends as 0 for success, 1 for a failed step or leftover threads, 2 for a session that did not
    // start.
    int status = 0;
    {
        // Lives in its own block so that the session is gone before its root folder is removed.
        midiclient::MidiSession session;
        std::string error;
        if (!session.Start(options, &error)) {
            std::fprintf(stderr, "midi-client: %s\n", error.c_str());
            status = 2;
        } else {
            // Written once the session is up but before Run opens any port.
            if (!clockSend.empty()) SetSwitch("BeatClockPassThroughSend", clockSend == "on");
            if (!clockReceive.empty())
                SetSwitch("BeatClockPassThroughReceive", clockReceive == "on");
            ListPorts();
            if (!listOnly && !Run(session, actions, inputPorts)) status = 1;
        }
        // Called after a failed Start too, because the machine may already be running when a later
        // step of Start fails.
        if (session.Shutdown() != 0) {
            std::fprintf(stderr, "midi-client: machine threads were left running\n");
            // An earlier failure keeps its status: 2 stays 2, and only 0 becomes 1.
            status = status ? status : 1;
        }
    }
    // A folder named with --root is kept. The error code overload reports a failed removal without
    // throwing, and the exit status does not depend on it.
    if (ownRoot) {
        std::error_code ec;
        std::filesystem::remove_all(options.root, ec);
    }
    return status;
}
