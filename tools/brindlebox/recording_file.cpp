#include "tools/brindlebox/recording_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "tools/brindlebox/report.h"
#include "tools/brindlebox/stream_tape.h"

namespace brindlebox {
namespace {

// The containers a recording can be named for. `encoding` is the one the extension itself
// names (Opus in an Ogg file), or 0.
struct Container {
    const char* extension;
    int major;
    int encoding;
};
constexpr Container kContainers[] = {
    {"wav", SF_FORMAT_WAV, 0},
    {"w64", SF_FORMAT_W64, 0},
    {"rf64", SF_FORMAT_RF64, 0},
    {"flac", SF_FORMAT_FLAC, 0},
    {"aiff", SF_FORMAT_AIFF, 0},
    {"aif", SF_FORMAT_AIFF, 0},
    {"au", SF_FORMAT_AU, 0},
    {"caf", SF_FORMAT_CAF, 0},
    {"ogg", SF_FORMAT_OGG, 0},
    {"oga", SF_FORMAT_OGG, 0},
    {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS},
    {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III},
};

// Encodings that carry every sample as it is, however it was stored.
bool Linear(int encoding) {
    switch (encoding) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_ALAC_16:
        case SF_FORMAT_ALAC_20:
        case SF_FORMAT_ALAC_24:
        case SF_FORMAT_ALAC_32:
            return true;
        default:
            return false;
    }
}

// Encodings written as floats: the driver's own samples, and those a lossy encoder takes.
bool WrittenAsFloat(int encoding) {
    switch (encoding) {
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III:
            return true;
        default:
            return false;
    }
}

bool Writable(int format, int channels) {
    SF_INFO info{};
    info.samplerate = kStreamRate;
    info.channels = channels;
    info.format = format;
    return sf_format_check(&info) != 0;
}

// The encoding for the container: the extension's own, the played one where the container
// holds it (any of its own, a linear one of another), else the closest the container holds:
// floats, which carry every sample the driver gives, then the widest integers, then a lossy
// codec. 0 when the container cannot hold `channels`.
int EncodingFor(const Container& container, int channels, int playedFormat) {
    const int played = playedFormat & SF_FORMAT_SUBMASK;
    const bool sameContainer = (playedFormat & SF_FORMAT_TYPEMASK) == container.major;
    const int candidates[] = {container.encoding, sameContainer || Linear(played) ? played : 0,
                              SF_FORMAT_FLOAT,    SF_FORMAT_PCM_32,
                              SF_FORMAT_PCM_24,   SF_FORMAT_PCM_16,
                              SF_FORMAT_VORBIS,   SF_FORMAT_MPEG_LAYER_III};
    for (int encoding : candidates)
        if (encoding != 0 && Writable(container.major | encoding, channels)) return encoding;
    return 0;
}

// libsndfile's name of a container or an encoding.
std::string PartName(int part) {
    SF_FORMAT_INFO info{};
    info.format = part;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || !info.name) return "?";
    return info.name;
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// ".wav, .w64, ..." of the extensions whose containers hold `channels`.
std::string Extensions(int channels, int playedFormat) {
    std::string list;
    for (const Container& c : kContainers)
        if (EncodingFor(c, channels, playedFormat) != 0)
            list += (list.empty() ? "." : ", .") + std::string(c.extension);
    return list;
}

}  // namespace

bool ChooseRecordingFormat(const std::string& path, int channels, int playedFormat, int* format,
                           std::string* error) {
    const std::string extension = Lower(std::filesystem::path(path).extension().string());
    for (const Container& c : kContainers) {
        if (extension != std::string(".") + c.extension) continue;
        const int encoding = EncodingFor(c, channels, playedFormat);
        if (encoding == 0) {
            // Every container holds one channel: this is about several.
            *error = Format(
                "%s: a %s file cannot hold %d channels; for %d channels name the "
                "recording %s",
                path.c_str(), PartName(c.major).c_str(), channels, channels,
                Extensions(channels, playedFormat).c_str());
            return false;
        }
        *format = c.major | encoding;
        return true;
    }
    const std::string extensions = Extensions(channels, playedFormat);
    *error = extension.empty()
                 ? Format(
                       "%s: the recording's format comes from its extension, and it has "
                       "none; name it %s",
                       path.c_str(), extensions.c_str())
                 : Format(
                       "%s: the recording's format comes from its extension, and \"%s\" "
                       "names none that can be written; name it %s",
                       path.c_str(), extension.c_str(), extensions.c_str());
    return false;
}

std::string FormatName(int format) {
    return PartName(format & SF_FORMAT_TYPEMASK) + ", " + PartName(format & SF_FORMAT_SUBMASK);
}

bool SameFile(const std::string& path, const std::string& other) {
    std::error_code ec;
    return std::filesystem::equivalent(path, other, ec) && !ec;
}

bool CheckWritable(const std::string& path, std::string* error) {
    struct stat st {};
    int fd = -1;
    bool created = false;
    if (stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            *error = Format("cannot record to %s: it is not a file", path.c_str());
            return false;
        }
        fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    } else if (errno == ENOENT) {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        created = fd >= 0;
    }
    if (fd < 0) {
        *error = Format("cannot record to %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    close(fd);
    if (created) unlink(path.c_str());
    return true;
}

bool WriteRecording(const std::string& path, const std::vector<float>& samples, std::size_t frames,
                    int channels, int format, std::string* error) {
    SF_INFO info{};
    info.samplerate = kStreamRate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        *error = Format("cannot write %s: %s", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    const auto count = static_cast<sf_count_t>(frames);
    bool ok = false;
    if (WrittenAsFloat(format & SF_FORMAT_SUBMASK)) {
        ok = sf_writef_float(file, samples.data(), count) == count;
    } else {
        // (Writing floats would scale by 2^(bits-1) - 1.)
        std::vector<int> scaled(frames * static_cast<std::size_t>(channels));
        for (std::size_t i = 0; i < scaled.size(); ++i) {
            const double s = static_cast<double>(samples[i]) * 2147483648.0;
            scaled[i] = s >= 2147483647.0    ? 2147483647
                        : s <= -2147483648.0 ? -2147483647 - 1
                                             : static_cast<int>(std::lrint(s));
        }
        ok = sf_writef_int(file, scaled.data(), count) == count;
    }
    if (!ok) *error = Format("writing %s failed: %s", path.c_str(), sf_strerror(file));
    if (sf_close(file) != 0 && ok) {
        *error = Format("writing %s failed: %s", path.c_str(), sf_strerror(nullptr));
        ok = false;
    }
    return ok;
}

}  // namespace brindlebox
