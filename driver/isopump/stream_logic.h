// The arithmetic of the audio streams, apart from the kernel: the geometry that follows from
// the block size, the length of the next capture transfer, and the statistics histories.
#pragma once

#include <cstdint>

#include "driver/shared/asio_info.h"

namespace isopump {

struct StreamGeometry {
    std::uint32_t smallBlockMode;
    std::uint32_t ringBlockCount;
    std::uint32_t ringBytes;
    std::uint32_t latencyFrames;   // USB frames (milliseconds)
    std::uint32_t latencySamples;  // sample frames
    std::uint32_t latencyBytes;
    std::uint32_t maxReadsInFlight;
    bool ringOverLimit;    // generic flag 0x20
    bool latencyHalfRing;  // generic flag 0x40
};

// The geometry for block size B (B > 0). overrides are AsioInfo::schedulingOverride: each
// non-zero value replaces the computed one (maximum transfers in flight, latency in USB frames,
// latency in sample frames). All arithmetic is unsigned 32-bit, left to right.
StreamGeometry ComputeGeometry(std::uint32_t blockFrames, const std::int32_t overrides[3]);

// The length in USB frames of the next capture transfer: one frame in small-block mode;
// otherwise just long enough to end past the next block boundary, given t frames already in the
// block and m frames of transfers in flight, limited to 50.
std::uint32_t CaptureTransferFrames(std::uint32_t smallBlockMode, std::uint32_t blockFrames,
                                    std::uint32_t framesInBlock, std::uint32_t framesInFlight);

// The slot the next capture transfer goes to, visiting the 15 slots in order after the last
// one submitted (slot 0 follows slot 14): -1 when the transfers in flight have reached the
// maximum or the next slot is still in flight.
int NextCaptureSlot(std::uint32_t lastSubmittedSlot, const std::uint8_t readInFlight[15],
                    std::uint32_t readsInFlight, std::uint32_t maxReadsInFlight);

// The statistics words live in the shared block, at unaligned offsets: reach them by name.
inline std::uint32_t GetStat(const AsioInfo* info, std::size_t word) {
    return info->StatisticsBlock.words[word];
}
inline void SetStat(AsioInfo* info, std::size_t word, std::uint32_t value) {
    info->StatisticsBlock.words[word] = value;
}
inline void AddStat(AsioInfo* info, std::size_t word, std::uint32_t value) {
    info->StatisticsBlock.words[word] = info->StatisticsBlock.words[word] + value;
}
inline void RaiseFlag(AsioInfo* info, std::uint32_t flag) {
    info->StatisticsBlock.words[kStatGenericFlags] = info->StatisticsBlock.words[kStatGenericFlags] | flag;
}
// Records a value in a history (index word, then ten entries); the index a client may have
// written is taken modulo 10.
void RecordHistory(AsioInfo* info, std::size_t indexWord, std::uint32_t value);

}  // namespace isopump
