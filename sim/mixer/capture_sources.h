// What each of the mixer's 12 capture channels carries.
//
//  - silence: 0.0
//  - sine: amplitude x sin(2 pi x frequency x s / 48000) for absolute frame index s
//  - ramp: a sample-exact counter for bit-exact checks,
//        RampSample(s, c) = ((s mod 2^20) x 16 + c) / 2^24
//    an integer below 2^24 scaled by a power of two, so it is exact as a float, lies in
//    [0, 1) and tells its frame (modulo 2^20, about 21.8 s) and channel back (DecodeRamp)
//  - file: one channel of an audio file (read with libsndfile, 48000 frames per second),
//    looped: file frame s mod (file frames)
//  - loopback: one of the 10 playback channels as the mixer played it D frames earlier
//    (D = the loopback delay); silence where nothing was played
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mixer {

inline constexpr unsigned kCaptureChannels = 12;
inline constexpr unsigned kPlaybackChannels = 10;

enum class SourceKind { kSilence, kSine, kRamp, kFile, kLoopback };

struct AudioFile {
    std::string path;
    unsigned channels = 0;
    std::uint64_t frames = 0;
    std::vector<float> samples;  // interleaved
};

// Loads the whole file; false with the reason when it cannot be read, has no frames or is not
// at 48000 frames per second (the mixer does not resample).
bool LoadAudioFile(const std::string& path, std::shared_ptr<const AudioFile>* file,
                   std::string* error);

struct CaptureSource {
    SourceKind kind = SourceKind::kSilence;
    double frequency = 1000.0;
    double amplitude = 0.5;
    unsigned playbackChannel = 0;  // loopback
    std::shared_ptr<const AudioFile> file;
    unsigned fileChannel = 0;

    static CaptureSource Ramp() { return Of(SourceKind::kRamp); }
    static CaptureSource Sine(double frequency, double amplitude) {
        CaptureSource s = Of(SourceKind::kSine);
        s.frequency = frequency;
        s.amplitude = amplitude;
        return s;
    }
    static CaptureSource Loopback(unsigned playbackChannel) {
        CaptureSource s = Of(SourceKind::kLoopback);
        s.playbackChannel = playbackChannel;
        return s;
    }
    static CaptureSource File(std::shared_ptr<const AudioFile> file, unsigned fileChannel) {
        CaptureSource s = Of(SourceKind::kFile);
        s.file = std::move(file);
        s.fileChannel = fileChannel;
        return s;
    }

private:
    static CaptureSource Of(SourceKind kind) {
        CaptureSource s;
        s.kind = kind;
        return s;
    }
};

inline float RampSample(std::uint64_t frame, unsigned channel) {
    const std::uint32_t k = static_cast<std::uint32_t>(((frame & 0xFFFFF) << 4) | (channel & 15));
    return static_cast<float>(k) * (1.0f / 16777216.0f);
}

// The frame (modulo 2^20) and channel of a ramp sample; false when the value cannot be one.
bool DecodeRamp(float value, std::uint32_t* frameLow, unsigned* channel);

// The sample of a non-loopback source at absolute frame `frame` for capture channel `channel`.
float SourceSample(const CaptureSource& source, std::uint64_t frame, unsigned channel);

}  // namespace mixer
