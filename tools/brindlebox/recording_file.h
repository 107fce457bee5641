// The file `brindlebox stream` records to. Its container comes from the name's extension, its
// sample encoding from the played file where the container holds that, else the closest one
// it holds; both are found, and the path tried, before the machine starts, so that a run never
// streams for a recording it cannot keep.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace brindlebox {

// The format for a recording of `channels` channels at 48 kHz named `path`, of audio played
// from a file of libsndfile format `playedFormat`. False with the reason when the extension
// names no container that libsndfile writes or its container cannot hold the recording; the
// reason lists the extensions that can.
bool ChooseRecordingFormat(const std::string& path, int channels, int playedFormat, int* format,
                           std::string* error);

// A format as libsndfile names its container and encoding: "FLAC (Free Lossless Audio Codec),
// Signed 24 bit PCM".
std::string FormatName(int format);

// Whether `path` names the same file as `other` (through another spelling, a symbolic or a
// hard link); false when either does not exist.
bool SameFile(const std::string& path, const std::string& other);

// Whether a file can be written at `path`, found without changing what is there: an existing
// file is opened for writing without truncating it; where none exists one is created and
// removed at once.
bool CheckWritable(const std::string& path, std::string* error);

// Writes `frames` frames of interleaved samples in the format. Integer encodings get the
// samples back through full-scale 32-bit integers, the inverse of how libsndfile reads them as
// floats (n / 2^(bits-1)), so an unchanged sample is written unchanged.
bool WriteRecording(const std::string& path, const std::vector<float>& samples, std::size_t frames,
                    int channels, int format, std::string* error);

}  // namespace brindlebox
