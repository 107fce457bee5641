// Audio files for the command's tests, written and read back as integers of full scale 2^31
// (a 16-bit sample n is n << 16, a float x is x * 2^31), so that a test compares samples
// exactly.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace brindleboxtest {

bool WriteAudioFile(const std::string& path, int format, int channels,
                    const std::vector<int>& samples, int rate = 48000);

// The file's format, channels and samples; false when it cannot be read.
bool ReadAudioFile(const std::string& path, int* format, int* channels, std::vector<int>* samples);

// Samples that all differ and are never silent, so that a shifted or repeated block cannot pass
// for the played audio.
std::vector<int> NoiseSamples(std::size_t count);

}  // namespace brindleboxtest
