#include "sim/mixer/capture_sources.h"

#include <sndfile.h>

#include <cmath>

#include "sim/mixer/sample_clock.h"

namespace mixer {

bool LoadAudioFile(const std::string& path, std::shared_ptr<const AudioFile>* file,
                   std::string* error) {
    SF_INFO info{};
    SNDFILE* handle = sf_open(path.c_str(), SFM_READ, &info);
    if (!handle) {
        if (error) *error = std::string("cannot read ") + path + ": " + sf_strerror(nullptr);
        return false;
    }
    auto out = std::make_shared<AudioFile>();
    out->path = path;
    bool ok = false;
    if (info.samplerate != static_cast<int>(kSampleRate)) {
        if (error) *error = path + " is not at 48000 frames per second";
    } else if (info.frames <= 0 || info.channels <= 0) {
        if (error) *error = path + " holds no audio";
    } else {
        out->channels = static_cast<unsigned>(info.channels);
        out->samples.resize(static_cast<std::size_t>(info.frames) * out->channels);
        const sf_count_t read = sf_readf_float(handle, out->samples.data(), info.frames);
        if (read <= 0) {
            if (error) *error = std::string("cannot read ") + path;
        } else {
            out->frames = static_cast<std::uint64_t>(read);
            out->samples.resize(out->frames * out->channels);
            ok = true;
        }
    }
    sf_close(handle);
    if (ok) *file = std::move(out);
    return ok;
}

bool DecodeRamp(float value, std::uint32_t* frameLow, unsigned* channel) {
    const float scaled = value * 16777216.0f;
    if (!(scaled >= 0.0f) || scaled >= 16777216.0f || scaled != std::floor(scaled)) return false;
    const auto k = static_cast<std::uint32_t>(scaled);
    *frameLow = k >> 4;
    *channel = k & 15;
    return true;
}

float SourceSample(const CaptureSource& source, std::uint64_t frame, unsigned channel) {
    switch (source.kind) {
        case SourceKind::kSine: {
            // The phase from the frame index modulo whole cycles keeps precision over long runs.
            const double cycles =
                source.frequency * static_cast<double>(frame % (kSampleRate * 3600u)) / kSampleRate;
            return static_cast<float>(source.amplitude *
                                      std::sin(2.0 * M_PI * (cycles - std::floor(cycles))));
        }
        case SourceKind::kRamp:
            return RampSample(frame, channel);
        case SourceKind::kFile: {
            const AudioFile* f = source.file.get();
            if (!f || f->frames == 0 || source.fileChannel >= f->channels) return 0.0f;
            return f->samples[(frame % f->frames) * f->channels + source.fileChannel];
        }
        case SourceKind::kSilence:
        case SourceKind::kLoopback:
            break;
    }
    return 0.0f;
}

}  // namespace mixer
