// The one mapping from the stored buffer-size setting to samples per audio block.
#pragma once

#include <cstdint>

inline constexpr std::int32_t kAsioSampleRate = 48000;

// Samples per block for a buffer-size value v ("BufferSizeMillisecs") at the given rate:
// 16 x m with m = 3 x floor(v / 3) kept within 3 to 48, so v = 1 to 5 gives 48 samples, 6 to 8
// gives 96, ..., 48 and more give 768 (1 ms to 16 ms at 48 kHz).
//
// The result comes from a search in single precision that every component of the system
// repeats exactly, so that the ASIO driver object, the status monitor and the buffer-size
// export always agree on the block size.
std::int32_t AsioSamplesForBufferSize(std::int32_t bufferSizeValue, std::int32_t sampleRate);
