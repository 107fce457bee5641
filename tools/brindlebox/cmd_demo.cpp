// brindlebox demo: the whole driver set at work on the virtual mixer in loopback.
//
// It streams through the ASIO driver with the test host at the stored buffer size while a
// progress bar runs; a third of the way in it moves controls on the mixer and waits for them
// at the device-control interface's HIDI callback and at a MIDI input client, then sends notes
// and a system-exclusive message from a MIDI output client and checks that the mixer received
// them unchanged and in order. The report ends with "result ok" only when every check passed.
#include <algorithm>
#include <memory>

#include "platform/win32/mmsystem.h"
#include "tools/asio-host/asio_host.h"
#include "tools/asio-host/kernel_probe.h"
#include "tools/brindlebox/audio_verdict.h"
#include "tools/brindlebox/commands.h"
#include "tools/brindlebox/hidi_collector.h"
#include "tools/brindlebox/midi_ports.h"
#include "tools/brindlebox/progress.h"

namespace brindlebox {
namespace {

struct DemoOptions {
    double seconds = 4.0;
    int bufferMillisecs = 0;  // 0: the stored setting
};

// Controls moved at the mixer: controller and a value other than its initial one.
constexpr std::pair<std::uint8_t, std::uint8_t> kMoves[] = {{22, 100}, {40, 77}, {46, 10}};
// What the MIDI output client sends.
const Bytes kNoteOn = {0x90, 0x3C, 0x7F};
const Bytes kNoteOff = {0x80, 0x3C, 0x00};
const Bytes kControlChange = {0xB0, 0x16, 0x40};
const Bytes kSysEx = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
// Limits each single wait, not the whole exchange: with three moves, two waits per move and one
// wait for the output, a run where nothing arrives spends 3 * 2 * 2 s + 2 s = 14 s, longer than
// the default stream.
constexpr DWORD kArrivalTimeoutMs = 2000;

// The mask drops the low four bits of the status byte, so the message matches on whichever MIDI
// channel it comes: 0xB0 and 0xB5 both pass.
bool IsControlChange(const Bytes& bytes, std::uint8_t controller, std::uint8_t value) {
    return bytes.size() == 3 && (bytes[0] & 0xF0) == 0xB0 && bytes[1] == controller &&
           bytes[2] == value;
}

// Moves the controls and waits for each at the HIDI callback and the MIDI input; the largest
// time from a move to its HIDI arrival in microseconds, or a negative value when one is missing.
struct ControlResult {
    int hidiArrived = 0;
    int midiArrived = 0;
    // Covers the moves that arrived and stays 0 when none did, so read it together with
    // hidiArrived.
    double hidiMaxMicroseconds = 0;
};

// Handles one move at a time: the next control is not touched until both waits for the current one
// have ended, so each time is measured without another move under way.
ControlResult MoveControls(bbsim_mixer* mixer, const MidiInput& input) {
    ControlResult result;
    for (const auto& move : kMoves) {
        const std::uint8_t controller = move.first;
        const std::uint8_t value = move.second;
        // Both counts are taken before the move. The searches below start from them, so an equal
        // message from earlier cannot pass for this one.
        const std::size_t hidiBefore = HidiCollector::Instance().Arrivals().size();
        const std::size_t midiBefore = input.Events().size();
        const LONGLONG moved = CounterNow();
        // A refused move raises neither count, so both arrival checks at the end of RunDemo fail.
        if (bbsim_mixer_move_control(mixer, controller, value) != BBSIM_OK) continue;
        LONGLONG arrival = 0;
        const bool hidi = WaitUntil(
            [&] {
                const auto arrivals = HidiCollector::Instance().Arrivals();
                for (std::size_t i = hidiBefore; i < arrivals.size(); ++i) {
                    const Bytes& b = arrivals[i].bytes;
                    // One record may hold more than a single message, so a three-byte window
                    // slides over it. Writing the bound as k + 3 <= size() keeps the unsigned
                    // arithmetic from wrapping: a two-byte record gives 3 <= 2 and no pass at all.
                    for (std::size_t k = 0; k + 3 <= b.size(); ++k)
                        if (IsControlChange(Bytes(b.begin() + k, b.begin() + k + 3), controller,
                                            value)) {
                            // Takes the time stored with the record rather than the time of this
                            // poll, so the polling interval does not inflate the measured delay.
                            arrival = arrivals[i].arrival;
                            return true;
                        }
                }
                return false;
            },
            kArrivalTimeoutMs);
        // Starts after the HIDI wait is over, so no time is taken here. An event that came in
        // meanwhile still counts, because midiBefore dates from before the move.
        const bool midi = WaitUntil(
            [&] {
                const auto events = input.Events();
                // Relies on the input keeping its events: a list shorter than midiBefore would put
                // the start of the search past its end.
                return std::any_of(events.begin() + static_cast<std::ptrdiff_t>(midiBefore),
                                   events.end(), [&](const MidiEvent& e) {
                                       return IsControlChange(e.bytes, controller, value);
                                   });
            },
            kArrivalTimeoutMs);
        if (hidi) {
            ++result.hidiArrived;
            result.hidiMaxMicroseconds =
                std::max(result.hidiMaxMicroseconds, CounterMicroseconds(arrival - moved));
        }
        if (midi) ++result.midiArrived;
    }
    return result;
}

// Sends the notes, a control change and the system-exclusive message; true when the mixer
// received exactly those bytes in that order.
bool SendMidi(HMIDIOUT out, bbsim_mixer* mixer, Bytes* received) {
    // Marks where the mixer's record stands before the first send, so that the comparison covers
    // these messages and nothing older.
    const std::uint64_t mark = MixerState(mixer).host_packets;
    Bytes expected;
    bool sent = true;
    // The long message goes between short ones, so the comparison below also covers the order
    // across the two ways of sending.
    for (const Bytes* m : {&kNoteOn, &kControlChange, &kSysEx, &kNoteOff}) {
        const MMRESULT r = m->front() == 0xF0 ? SendLongData(out, *m)
                                              : midiOutShortMsg(out, midiclient::ShortValue(*m));
        // A failed send does not stop the loop; the remaining messages still go out, and sent
        // stays false from then on.
        sent = sent && r == MMSYSERR_NOERROR;
        expected.insert(expected.end(), m->begin(), m->end());
    }
    // Waits for 3 + 3 + 6 + 3 = 15 bytes. The result of the wait is not needed, since the
    // comparison below decides: too few bytes, wrong bytes or extra ones all make it fail.
    WaitUntil([&] { return MixerReceivedSince(mixer, mark).size() >= expected.size(); },
              kArrivalTimeoutMs);
    *received = MixerReceivedSince(mixer, mark);
    return sent && *received == expected;
}

int RunDemo(const Globals& globals, const DemoOptions& options) {
    const BoxOptions machineOptions = globals.MachineOptions();
    BoxMachine box;
    if (!StartMachine(box, machineOptions, globals, "demo")) return 2;
    Report report(globals.json);
    bbsim_mixer* mixer = box.mixer();
    const Mx4Api& mx4 = box.mx4();

    ReportDevice(box, report);
    if (options.bufferMillisecs > 0)
        report.Check("buffer size stored",
                     mx4.setBufferMillisecs(box.handle(), options.bufferMillisecs) == MX4_SUCCESS);
    std::int32_t millisecs = 0;
    mx4.getBufferMillisecs(box.handle(), &millisecs);
    report.json()["buffer_ms"] = millisecs;

    mx4.setHidimsgCallback(box.handle(), &HidiCollector::OnRecord);
    MidiInput input;
    const MMRESULT inputOpened = input.Open(0);
    HMIDIOUT out = nullptr;
    const MMRESULT outputOpened = midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL);
    report.Check("MIDI ports open",
                 inputOpened == MMSYSERR_NOERROR && outputOpened == MMSYSERR_NOERROR,
                 Format("input %u, output %u", inputOpened, outputOpened));

    asiohost::KernelProbe probe;
    probe.Open();
    asiohost::HostOptions hostOptions = asiohost::HostOptions::Loopback();
    // The kernel's count of blocks the driver passed over: the host was late for those too.
    hostOptions.skippedBlocks = [&probe] { return probe.skippedBlocks(); };
    asiohost::AsioHost host(hostOptions);
    const ASIOError started = host.Start();
    report.Check("ASIO driver started", started == ASE_OK, host.Report().error);

    ControlResult controls;
    bool midiSent = false;
    Bytes midiReceived;
    {
        Progress progress("streaming", !globals.json);
        const auto total = static_cast<DWORD>(options.seconds * 1000.0);
        const DWORD begin = GetTickCount();
        bool acted = false;
        for (;;) {
            const DWORD elapsed = GetTickCount() - begin;
            progress.Show(static_cast<double>(elapsed) / total);
            if (elapsed >= total) break;
            if (!acted && elapsed >= total / 3) {
                acted = true;
                controls = MoveControls(mixer, input);
                if (out) midiSent = SendMidi(out, mixer, &midiReceived);
                continue;
            }
            host.WaitFor([](const asiohost::HostReport&) { return false; },
                         std::min<DWORD>(100, total - elapsed));
        }
        if (!acted) {
            controls = MoveControls(mixer, input);
            if (out) midiSent = SendMidi(out, mixer, &midiReceived);
        }
    }
    host.Close();
    const asiohost::HostReport r = host.Report();
    const std::uint64_t skipped = probe.skippedBlocks();
    probe.Close();
    input.Close();
    if (out) midiOutClose(out);
    mx4.setHidimsgCallback(box.handle(), nullptr);

    const std::int64_t measured = r.loopback.roundTripFrames;
    const std::int64_t reported = static_cast<std::int64_t>(r.inputLatency) + r.outputLatency;
    const std::uint32_t loopbackDelay = machineOptions.mixer.loopback_delay_frames;
    Json& j = report.json();
    // Frames: one sample on every channel, as the block size and the latencies count; samples
    // (checked, lost) count every channel's.
    j["round_trip_frames_measured"] = measured;
    j["round_trip_frames_reported"] = reported;
    j["mixer_loopback_delay_frames"] = loopbackDelay;
    j["hidi_controls_arrived"] = controls.hidiArrived;
    j["hidi_round_trip_us_max"] = controls.hidiMaxMicroseconds;
    j["midi_controls_arrived"] = controls.midiArrived;
    j["midi_output_received"] = HexBytes(midiReceived);

    report.Line("block size", BlockSizeText(r.blockSamples, millisecs));
    ReportBlocks(report,
                 {r.blockSamples, r.blocks, skipped, r.timeouts, r.lateBlocks, r.scheduleRestarts});
    report.Line("round trip",
                measured >= 0
                    ? Format("%lld frames measured (%.2f ms, with the mixer's %u-frame "
                             "loopback); the driver reports %lld (input %d + output %d)",
                             static_cast<long long>(measured), static_cast<double>(measured) / 48.0,
                             loopbackDelay, static_cast<long long>(reported),
                             static_cast<int>(r.inputLatency), static_cast<int>(r.outputLatency))
                    : std::string("nothing came back"));
    AudioFigures audio;
    audio.virtualTime = globals.virtualTime;
    audio.samplesChecked = r.loopback.framesChecked;
    audio.mismatches = r.loopback.mismatches;
    audio.mismatchesAfterLateBlocks = r.mismatchesAfterLateBlocks;
    audio.lateBlocks = r.lateBlocks;
    const AudioVerdict verdict = JudgeAudio(audio);
    ReportAudio(report, audio, verdict);
    if (!r.loopback.firstMismatch.empty()) report.Line("first mismatch", r.loopback.firstMismatch);
    const int moves = static_cast<int>(std::size(kMoves));
    report.Line("HIDI", Format("%d of %d control moves arrived at the MX4_ callback (slowest "
                               "%.0f us)",
                               controls.hidiArrived, moves, controls.hidiMaxMicroseconds));
    report.Line("MIDI in", Format("%d of %d control moves arrived as MIDI input",
                                  controls.midiArrived, moves));
    report.Line("MIDI out",
                Format("the mixer received %s",
                       midiReceived.empty() ? "nothing" : HexBytes(midiReceived).c_str()));

    report.Check("blocks delivered", r.blocks > 0);
    report.Check("no time-outs", r.timeouts == 0);
    report.Check("HIDI round trip", controls.hidiArrived == moves);
    report.Check("MIDI input", controls.midiArrived == moves);
    report.Check("MIDI output", midiSent);
    return Finish(box, report);
}

}  // namespace

Command AddDemo(CLI::App& parent, const Globals& globals) {
    // Parsing fills these options after this function has returned, so they live on the heap and
    // the returned callback shares their ownership. globals is held by reference and must outlive
    // the command.
    auto options = std::make_shared<DemoOptions>();
    CLI::App* app = parent.add_subcommand(
        "demo",
        "Stream through the mixer's loopback with the test ASIO host, move controls and read "
        "them as HIDI and MIDI input, send MIDI to the mixer, and report (the default)");
    app->add_option("--seconds", options->seconds, "How long to stream")
        ->check(CLI::Range(0.5, 600.0));
    // Starting the range at 1 keeps 0 free to mean that no size was given.
    app->add_option("--buffer-ms", options->bufferMillisecs,
                    "Store this buffer-size setting first (1 to 50; default: the stored one)")
        ->check(CLI::Range(1, 50));
    return {app, [&globals, options] { return RunDemo(globals, *options); }};
}

}  // namespace brindlebox
