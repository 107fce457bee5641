// brindlebox stream: plays an audio file to the mixer's outputs through the ASIO driver and
// records its inputs to another file, with a progress bar. The virtual mixer's inputs 1 to 10
// carry its outputs 1 to 10 back (its loopback), so the recording is the played audio one round
// trip later; the report says how many samples later and whether every sample came back
// unchanged.
//
// The file must be at the driver's rate (48 kHz); its channels go to outputs 1 to N (N at
// most 10) and the recording has as many channels, in the played file's format.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "tools/asio-host/asio_host.h"
#include "tools/asio-host/kernel_probe.h"
#include "tools/brindlebox/commands.h"
#include "tools/brindlebox/progress.h"

namespace brindlebox {
namespace {

constexpr int kRate = 48000;
constexpr int kMaxChannels = 10;

struct StreamOptions {
    std::string play;
    std::string record;
    int bufferMillisecs = 0;  // 0: the stored setting
    double seconds = 0;       // 0: the lead-in, the file's length and a second for the round trip
};

// The audio the host plays and records, touched on the driver's thread under the host's lock
// and read by the command once the host has stopped. Both buffers are sized before streaming.
//
// Playing starts after a lead-in of silence, by when the stream has settled; the recording
// starts at the same moment, so it holds one round trip of silence and then the file.
struct Tape {
    static constexpr std::size_t kLeadIn = kRate / 4;
    int channels = 0;
    std::vector<float> played;    // interleaved
    std::vector<float> recorded;  // interleaved
    std::size_t playFrames = 0;
    std::size_t recordFrames = 0;  // capacity
    std::size_t recordedFrames = 0;

    void Block(const asiohost::AudioBlock& block) {
        for (int o = 0; o < block.outputCount; ++o) {
            const auto c = static_cast<int>(block.outputChannels[o]);
            for (std::int32_t s = 0; s < block.samples; ++s) {
                const std::size_t host = block.frame + static_cast<std::size_t>(s);
                const std::size_t frame = host - kLeadIn;  // wraps below the lead-in's end
                block.outputs[o][s] = c < channels && host >= kLeadIn && frame < playFrames
                                          ? played[frame * channels + c]
                                          : 0.0f;
            }
        }
        for (int i = 0; i < block.inputCount; ++i) {
            const auto c = static_cast<int>(block.inputChannels[i]);
            if (c >= channels) continue;
            for (std::int32_t s = 0; s < block.samples; ++s) {
                const std::size_t host = block.frame + static_cast<std::size_t>(s);
                const std::size_t frame = host - kLeadIn;
                if (host >= kLeadIn && frame < recordFrames)
                    recorded[frame * channels + c] = block.inputs[i][s];
            }
        }
        const std::size_t end = block.frame + static_cast<std::size_t>(block.samples);
        if (end > kLeadIn) recordedFrames = std::min(recordFrames, end - kLeadIn);
    }
};

bool ReadAudio(const std::string& path, Tape* tape, SF_INFO* info, std::string* error) {
    *info = SF_INFO{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, info);
    if (!file) {
        *error = Format("cannot read %s: %s", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    if (info->samplerate != kRate || info->channels < 1 || info->channels > kMaxChannels) {
        *error = Format("%s has %d channels at %d Hz; the driver plays 1 to %d channels at %d Hz",
                        path.c_str(), info->channels, info->samplerate, kMaxChannels, kRate);
        sf_close(file);
        return false;
    }
    tape->channels = info->channels;
    tape->played.resize(static_cast<std::size_t>(info->frames) * info->channels);
    tape->playFrames =
        static_cast<std::size_t>(sf_readf_float(file, tape->played.data(), info->frames));
    sf_close(file);
    return true;
}

bool WriteAudio(const std::string& path, const Tape& tape, int format, std::string* error) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = tape.channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        *error = Format("cannot write %s: %s", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    const auto frames = static_cast<sf_count_t>(tape.recordedFrames);
    bool ok = false;
    const int subtype = format & SF_FORMAT_SUBMASK;
    if (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE) {
        ok = sf_writef_float(file, tape.recorded.data(), frames) == frames;
    } else {
        // Integer samples go back through full-scale 32-bit integers, the inverse of how they
        // were read (n / 2^(bits-1)), so an unchanged sample is written unchanged. (Writing
        // floats would scale by 2^(bits-1) - 1.)
        std::vector<int> samples(tape.recordedFrames * static_cast<std::size_t>(tape.channels));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const double scaled = static_cast<double>(tape.recorded[i]) * 2147483648.0;
            samples[i] = scaled >= 2147483647.0    ? 2147483647
                         : scaled <= -2147483648.0 ? -2147483647 - 1
                                                   : static_cast<int>(std::lrint(scaled));
        }
        ok = sf_writef_int(file, samples.data(), frames) == frames;
    }
    sf_close(file);
    if (!ok) *error = Format("writing %s failed", path.c_str());
    return ok;
}

// The first frame at which any channel is not silent, or nothing.
std::optional<std::size_t> FirstSound(const std::vector<float>& samples, int channels,
                                      std::size_t frames) {
    for (std::size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            if (samples[f * channels + c] != 0.0f) return f;
    return std::nullopt;
}

int RunStream(const Globals& globals, const StreamOptions& options) {
    Tape tape;
    SF_INFO info{};
    std::string error;
    if (options.play.empty()) {
        tape.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    } else if (!ReadAudio(options.play, &tape, &info, &error)) {
        std::fprintf(stderr, "brindlebox stream: %s\n", error.c_str());
        return 2;
    }
    const double seconds = options.seconds > 0 ? options.seconds
                           : tape.playFrames > 0
                               ? static_cast<double>(tape.playFrames + Tape::kLeadIn) / kRate + 1.0
                               : 5.0;
    tape.recordFrames = static_cast<std::size_t>(seconds * kRate) + kRate;
    tape.recorded.assign(tape.recordFrames * tape.channels, 0.0f);

    BoxMachine box;
    if (!StartMachine(box, globals.MachineOptions(), globals, "stream")) return 2;
    Report report(globals.json);
    if (options.bufferMillisecs > 0)
        report.Check("buffer size stored",
                     box.mx4().setBufferMillisecs(box.handle(), options.bufferMillisecs) == 0);

    asiohost::HostOptions hostOptions = asiohost::HostOptions::Loopback();
    hostOptions.loopback.clear();  // the host plays the file, not its tagged signal
    hostOptions.onAudio = [&tape](const asiohost::AudioBlock& block) { tape.Block(block); };
    asiohost::KernelProbe probe;
    probe.Open();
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

    // Where the played audio reappears in the recording, and whether it is the same there.
    std::int64_t lag = -1;
    std::uint64_t compared = 0, mismatches = 0;
    const auto playedFrom = FirstSound(tape.played, tape.channels, tape.playFrames);
    const auto recordedFrom = FirstSound(tape.recorded, tape.channels, tape.recordedFrames);
    if (playedFrom && recordedFrom && *recordedFrom >= *playedFrom) {
        lag = static_cast<std::int64_t>(*recordedFrom - *playedFrom);
        for (std::size_t f = 0; f < tape.playFrames; ++f) {
            const std::size_t at = f + static_cast<std::size_t>(lag);
            if (at >= tape.recordedFrames) break;
            for (int c = 0; c < tape.channels; ++c) {
                ++compared;
                if (tape.recorded[at * tape.channels + c] != tape.played[f * tape.channels + c])
                    ++mismatches;
            }
        }
    }
    const bool wholeFile = lag >= 0 && compared == tape.playFrames * tape.channels;
    if (!options.record.empty())
        report.Check("recording written", WriteAudio(options.record, tape, info.format, &error),
                     error);

    Json& j = report.json();
    j["play"] = options.play;
    j["record"] = options.record;
    j["channels"] = tape.channels;
    j["frames_played"] = tape.playFrames;
    j["frames_recorded"] = tape.recordedFrames;
    j["block_samples"] = r.blockSamples;
    j["blocks"] = r.blocks;
    j["skipped"] = skipped;
    j["timeouts"] = r.timeouts;
    j["rtl_samples_measured"] = lag;
    j["rtl_samples_reported"] = static_cast<std::int64_t>(r.inputLatency) + r.outputLatency;
    j["samples_compared"] = compared;
    j["mismatches"] = mismatches;
    j["bit_exact"] = tape.playFrames > 0 && wholeFile && mismatches == 0;

    report.Line("played", options.play.empty()
                              ? std::string("silence")
                              : Format("%s: %zu frames, %d channels", options.play.c_str(),
                                       tape.playFrames, tape.channels));
    report.Line("recorded",
                Format("%s%zu frames",
                       options.record.empty() ? "(not kept) " : (options.record + ": ").c_str(),
                       tape.recordedFrames));
    report.Line("blocks", Format("%llu of %d samples, %llu skipped, %llu timed out",
                                 static_cast<unsigned long long>(r.blocks), r.blockSamples,
                                 static_cast<unsigned long long>(skipped),
                                 static_cast<unsigned long long>(r.timeouts)));
    if (lag >= 0)
        report.Line("round trip", Format("%lld samples (%.2f ms)", static_cast<long long>(lag),
                                         static_cast<double>(lag) / 48.0));
    if (tape.playFrames > 0) {
        report.Line("audio", Format("%s: %llu samples compared, %llu differ",
                                    mismatches == 0 && wholeFile ? "came back bit for bit"
                                                                 : "did NOT come back whole",
                                    static_cast<unsigned long long>(compared),
                                    static_cast<unsigned long long>(mismatches)));
        report.Check("audio came back", lag >= 0);
        report.Check("whole file recorded", wholeFile);
        report.Check("bit exact", mismatches == 0);
    }
    report.Check("no time-outs", r.timeouts == 0);
    return Finish(box, report);
}

}  // namespace

Command AddStream(CLI::App& parent, const Globals& globals) {
    auto options = std::make_shared<StreamOptions>();
    CLI::App* app = parent.add_subcommand(
        "stream",
        "Play an audio file (48 kHz, 1 to 10 channels, any format libsndfile reads) to the "
        "outputs and record the inputs, which the virtual mixer loops back");
    app->add_option("--play", options->play, "The file to play")->check(CLI::ExistingFile);
    app->add_option("--record", options->record,
                    "The file to record to (the played file's format; WAV float without --play)");
    app->add_option("--buffer-ms", options->bufferMillisecs,
                    "Store this buffer-size setting first (1 to 50; default: the stored one)")
        ->check(CLI::Range(1, 50));
    app->add_option("--seconds", options->seconds,
                    "How long to stream (default: the file's length and one second)")
        ->check(CLI::Range(0.1, 3600.0));
    return {app, [&globals, options] { return RunStream(globals, *options); }};
}

}  // namespace brindlebox
