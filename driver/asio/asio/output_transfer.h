// The output transfer of one block: the host's output halves into the kernel's playback ring.
//
// A single streaming client copies its active channels straight into the clipped ring. With
// several client processes each adds its active channels into the shared float mix (the
// unclipped ring) with atomic compare-and-exchange adds; the one that completes the block's
// count clips the mix into the clipped ring, zeroes the mix block and resets the count. The
// first frames of a block that a playback transfer reads past the ring's end go to the extra
// region behind the ring instead (the kernel asks for them in extraRequestBytes at ring slot 0).
//
// Runs on the real-time path: no allocation, no lock, no logging.
#pragma once

#include <cstdint>

#include "driver/shared/asio_info.h"
#include "driver/shared/shared_areas.h"

namespace marlasio {

inline constexpr int kOutputChannels = 10;
inline constexpr int kInputChannels = 12;
// The driver object's own output block: 10 channels x 2 halves x up to 3000 samples, plus 4
// spare bytes.
inline constexpr std::size_t kPlaybackBufferBytes = 240004;
inline constexpr std::size_t kPlaybackBufferUsedBytes = 240000;
inline constexpr std::int32_t kMaxBlockSamples = 3000;

struct OutputTransfer {
    isopump::AsioInfo* info;   // the shared status block
    float* clipped;            // the ring the device plays
    float* unclipped;          // the shared mix accumulator
    const float* playback;     // the driver object's output block (host output buffers)
    const bool* outputActive;  // 10 flags: which channels the host gave buffers for
    std::int32_t blockSamples;
    std::uint64_t processedBlockCount;  // the block just handed to the host
};

// Moves the block's output; does nothing when the ring geometry in the shared block does not
// fit the mapped ring (a damaged block must not make this process write outside it).
void TransferOutput(const OutputTransfer& transfer);

// The ring slot that block n's output goes to: three blocks ahead of the block being captured.
inline std::uint64_t OutputRingSlot(std::uint64_t processedBlockCount, std::uint64_t ringBlocks) {
    return (processedBlockCount + 3) % ringBlocks;
}

}  // namespace marlasio
