#include "tools/brindlebox/tests/audio_file.h"

#include <sndfile.h>

#include <cmath>
#include <cstdint>

namespace brindleboxtest {
namespace {

// Encodings that libsndfile keeps as floats. It passes integers to and from those unscaled, so
// they go through floats of full scale 1 here (n / 2^31).
bool FloatEncoding(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_III:
            return true;
        default:
            return false;
    }
}

constexpr double kFullScale = 2147483648.0;

}  // namespace

bool WriteAudioFile(const std::string& path, int format, int channels,
                    const std::vector<int>& samples, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return false;
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    bool ok = false;
    if (FloatEncoding(format)) {
        std::vector<float> floats(samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i)
            floats[i] = static_cast<float>(samples[i] / kFullScale);
        ok = sf_writef_float(file, floats.data(), frames) == frames;
    } else {
        ok = sf_writef_int(file, samples.data(), frames) == frames;
    }
    sf_close(file);
    return ok;
}

bool ReadAudioFile(const std::string& path, int* format, int* channels, std::vector<int>* samples) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return false;
    *format = info.format;
    *channels = info.channels;
    samples->resize(static_cast<std::size_t>(info.frames) * info.channels);
    bool ok = false;
    if (FloatEncoding(info.format)) {
        std::vector<float> floats(samples->size());
        ok = sf_readf_float(file, floats.data(), info.frames) == info.frames;
        for (std::size_t i = 0; i < floats.size(); ++i)
            (*samples)[i] = static_cast<int>(std::lrint(
                std::fmax(-kFullScale, std::fmin(kFullScale - 1, floats[i] * kFullScale))));
    } else {
        ok = sf_readf_int(file, samples->data(), info.frames) == info.frames;
    }
    sf_close(file);
    return ok;
}

std::vector<int> NoiseSamples(std::size_t count) {
    std::vector<int> samples(count);
    std::uint32_t x = 12345;
    for (int& s : samples) {
        x = x * 1103515245u + 12345u;
        s = static_cast<int>(x & 0x7FFFFF00u) - 0x3FFFFF00 + 256;
    }
    return samples;
}

}  // namespace brindleboxtest
