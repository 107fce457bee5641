// brindlebox stream: plays an audio file to the mixer's outputs through the ASIO driver and
// records its inputs, with a progress bar. The virtual mixer's inputs 1 to 10 carry its outputs
// 1 to 10 back (its loopback), so the recording is the played audio one round trip later; the
// report says how many frames later and whether every sample came back unchanged, and tells
// samples the drivers lost from those this computer lost by not running the host in time
// (audio_verdict.h).
//
// The file must be at the driver's rate (48 kHz) and have sound in it; its channels go to
// outputs 1 to N (N at most 10) and the recording has as many. The file, the recording's format
// and its path are checked before the machine starts.
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "tools/asio-host/asio_host.h"
#include "tools/asio-host/kernel_probe.h"
#include "tools/brindlebox/audio_verdict.h"
#include "tools/brindlebox/commands.h"
#include "tools/brindlebox/progress.h"
#include "tools/brindlebox/recording_file.h"
#include "tools/brindlebox/stream_tape.h"

namespace brindlebox {
namespace {

constexpr int kMaxChannels = 10;
constexpr double kFramesPerMs = kStreamRate / 1000.0;

struct StreamOptions {
    std::string play;
    std::string record;
    int bufferMillisecs = 0;  // 0: the stored setting
    double seconds = 0;       // 0: the lead-in, the file's length and a second for the round trip
};

std::string Seconds(std::size_t frames) {
    return Format("%.2f s", static_cast<double>(frames) / kStreamRate);
}

// Reads the whole file to play; false with what to do when the driver cannot play it or it has
// nothing that could be recognised when it comes back.
bool ReadPlayed(const std::string& path, Tape* tape, int* format, std::string* error) {
    if (access(path.c_str(), R_OK) != 0) {
        *error = Format("cannot read %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        std::string reason = sf_strerror(nullptr);
        if (!reason.empty() && reason.back() == '.') reason.pop_back();
        *error = Format(
            "cannot read %s as audio: %s; --play takes an audio file that "
            "libsndfile reads (WAV, FLAC, AIFF, Ogg, MP3, ...)",
            path.c_str(), reason.c_str());
        return false;
    }
    if (info.samplerate != kStreamRate || info.channels < 1 || info.channels > kMaxChannels) {
        *error =
            Format("%s has %s at %d Hz; the driver plays 1 to %d channels at %d Hz", path.c_str(),
                   Counted(static_cast<std::uint64_t>(info.channels), "channel").c_str(),
                   info.samplerate, kMaxChannels, kStreamRate);
        sf_close(file);
        return false;
    }
    *format = info.format;
    tape->channels = info.channels;
    tape->played.resize(static_cast<std::size_t>(info.frames) * info.channels);
    tape->playFrames =
        static_cast<std::size_t>(sf_readf_float(file, tape->played.data(), info.frames));
    sf_close(file);
    tape->played.resize(tape->playFrames * info.channels);
    if (std::all_of(tape->played.begin(), tape->played.end(), [](float s) { return s == 0.0f; })) {
        *error = Format(
            "%s is silent throughout: the round trip and the check need sound to "
            "recognise; play a file with sound in it",
            path.c_str());
        return false;
    }
    return true;
}

// Everything the run needs from the files, found before the machine starts.
int Prepare(const Globals& globals, const StreamOptions& options, Tape* tape, int* playedFormat,
            int* recording) {
    const auto refuse = [&](const std::string& message) {
        return CannotRun(globals, "stream", message);
    };
    std::string error;
    if (options.play.empty())
        return refuse(
            "nothing to play: name a file with --play FILE (48 kHz, 1 to 10 "
            "channels); `brindlebox demo` streams a test signal of its own");
    if (!ReadPlayed(options.play, tape, playedFormat, &error)) return refuse(error);
    if (options.record.empty()) return 0;
    if (SameFile(options.record, options.play))
        return refuse(
            Format("--record %s is the file --play plays, which the recording would "
                   "overwrite; record to another file",
                   options.record.c_str()));
    if (!ChooseRecordingFormat(options.record, tape->channels, *playedFormat, recording, &error))
        return refuse(error);
    if (!CheckWritable(options.record, &error))
        return refuse(error + "; record to a file where you can write");
    return 0;
}

int RunStream(const Globals& globals, const StreamOptions& options) {
    Tape tape;
    int playedFormat = 0;
    int recording = 0;
    if (const int refused = Prepare(globals, options, &tape, &playedFormat, &recording))
        return refused;
    const double seconds =
        options.seconds > 0
            ? options.seconds
            : static_cast<double>(tape.playFrames + Tape::kLeadIn) / kStreamRate + 1.0;
    tape.Prepare(static_cast<std::size_t>(seconds * kStreamRate) + kStreamRate);

    const BoxOptions machineOptions = globals.MachineOptions();
    BoxMachine box;
    if (!StartMachine(box, machineOptions, globals, "stream")) return 2;
    Report report(globals.json);
    if (options.bufferMillisecs > 0)
        report.Check("buffer size stored",
                     box.mx4().setBufferMillisecs(box.handle(), options.bufferMillisecs) == 0);
    std::int32_t millisecs = 0;
    box.mx4().getBufferMillisecs(box.handle(), &millisecs);

    asiohost::KernelProbe probe;
    probe.Open();
    asiohost::HostOptions hostOptions = asiohost::HostOptions::Loopback();
    hostOptions.loopback.clear();  // the host plays the file, not its tagged signal
    hostOptions.onAudio = [&tape](const asiohost::AudioBlock& block) { tape.Block(block); };
    // The kernel's count of blocks the driver passed over: the host was late for those too.
    hostOptions.skippedBlocks = [&probe] { return probe.skippedBlocks(); };
    asiohost::AsioHost host(hostOptions);
    const ASIOError started = host.Start();
    report.Check("ASIO driver started", started == ASE_OK, host.Report().error);
    if (started == ASE_OK) {
        Progress progress("streaming", !globals.json);
        const auto total = static_cast<DWORD>(seconds * 1000.0);
        const DWORD begin = GetTickCount();
        for (DWORD elapsed = 0; elapsed < total; elapsed = GetTickCount() - begin) {
            progress.Show(static_cast<double>(elapsed) / total);
            host.WaitFor([](const asiohost::HostReport&) { return false; },
                         std::min<DWORD>(100, total - elapsed));
        }
        progress.Show(1.0);
    }
    host.Close();
    const asiohost::HostReport r = host.Report();
    const std::uint64_t skipped = probe.skippedBlocks();
    probe.Close();

    const TapeComparison compared = CompareTape(tape);
    const std::int64_t reported = static_cast<std::int64_t>(r.inputLatency) + r.outputLatency;
    const std::uint32_t loopbackDelay = machineOptions.mixer.loopback_delay_frames;
    std::string error;
    const bool written =
        options.record.empty() || WriteRecording(options.record, tape.recorded, tape.recordedFrames,
                                                 tape.channels, recording, &error);

    Json& j = report.json();
    j["play"] = JsonText(options.play);
    j["record"] = JsonText(options.record);
    if (!options.record.empty()) j["record_format"] = FormatName(recording);
    j["channels"] = tape.channels;
    j["frames_played"] = tape.playFrames;
    j["frames_recorded"] = tape.recordedFrames;
    j["buffer_ms"] = millisecs;
    j["round_trip_frames_measured"] = compared.lag;
    j["round_trip_frames_reported"] = reported;
    j["mixer_loopback_delay_frames"] = loopbackDelay;
    j["frames_checked"] = compared.framesChecked;

    report.Line("played",
                Format("%s: %s (%s), %s, %s", options.play.c_str(),
                       Counted(tape.playFrames, "frame").c_str(), Seconds(tape.playFrames).c_str(),
                       Counted(static_cast<std::uint64_t>(tape.channels), "channel").c_str(),
                       FormatName(playedFormat).c_str()));
    report.Line(
        "recorded",
        Format("%s: %s (%s)%s", options.record.empty() ? "(not kept)" : options.record.c_str(),
               Counted(tape.recordedFrames, "frame").c_str(), Seconds(tape.recordedFrames).c_str(),
               options.record.empty() ? "" : (", " + FormatName(recording)).c_str()));
    report.Line("block size", BlockSizeText(r.blockSamples, millisecs));
    ReportBlocks(report,
                 {r.blockSamples, r.blocks, skipped, r.timeouts, r.lateBlocks, r.scheduleRestarts});
    report.Line("round trip",
                compared.lag >= 0
                    ? Format("%s (%.2f ms, with the mixer's %u-frame loopback); the driver "
                             "reports %lld (input %d + output %d)",
                             Counted(static_cast<std::uint64_t>(compared.lag), "frame").c_str(),
                             static_cast<double>(compared.lag) / kFramesPerMs, loopbackDelay,
                             static_cast<long long>(reported), static_cast<int>(r.inputLatency),
                             static_cast<int>(r.outputLatency))
                    : std::string("the file's sound did not come back"));
    if (compared.lag >= 0) {
        const std::size_t after =
            compared.framesChecked > tape.playFrames ? compared.framesChecked - tape.playFrames : 0;
        report.Line(
            "checked",
            Format("%s of %s: the file%s", Counted(compared.framesChecked, "frame").c_str(),
                   Counted(static_cast<std::uint64_t>(tape.channels), "channel").c_str(),
                   after > 0 ? Format(" and %s of silence after it", Seconds(after).c_str()).c_str()
                   : compared.wholeFile ? ""
                                        : " (not all of it)"));
    }
    AudioFigures audio;
    audio.virtualTime = globals.virtualTime;
    audio.samplesChecked = compared.samplesRight;
    audio.mismatches = compared.mismatches;
    audio.mismatchesAfterLateBlocks = compared.mismatchesAfterLateBlocks;
    audio.lateBlocks = r.lateBlocks;
    ReportAudio(report, audio, JudgeAudio(audio));
    if (!compared.firstMismatch.empty()) report.Line("first mismatch", compared.firstMismatch);

    report.Check("audio came back", compared.lag >= 0);
    report.Check("whole file recorded", compared.wholeFile);
    report.Check("no time-outs", r.timeouts == 0);
    if (!options.record.empty()) report.Check("recording written", written, error);
    return Finish(box, report);
}

}  // namespace

Command AddStream(CLI::App& parent, const Globals& globals) {
    auto options = std::make_shared<StreamOptions>();
    CLI::App* app = parent.add_subcommand(
        "stream",
        "Play an audio file (48 kHz, 1 to 10 channels, any format libsndfile reads) to the "
        "outputs and record the inputs, which the virtual mixer loops back, and check that "
        "every sample came back");
    app->add_option("--play", options->play, "The file to play (needed)")->type_name("FILE");
    app->add_option("--record", options->record,
                    "The file to record to; its extension names the format (.wav, .flac, .aiff, "
                    ".caf, .ogg, .mp3, ...), in the played file's sample encoding where that "
                    "format holds it")
        ->type_name("FILE");
    app->add_option("--buffer-ms", options->bufferMillisecs,
                    "Store this buffer-size setting first (1 to 50; default: the stored one)")
        ->check(CLI::Range(1, 50));
    app->add_option("--seconds", options->seconds,
                    "How long to stream (default: the file's length and one second)")
        ->check(CLI::Range(0.1, 3600.0));
    return {app, [&globals, options] { return RunStream(globals, *options); }};
}

}  // namespace brindlebox
