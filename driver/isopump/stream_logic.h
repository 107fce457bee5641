// The arithmetic of the audio streams, apart from the kernel: the geometry that follows from
// the block size, what a block size request does to the stream, the length of the next capture
// transfer and the layout of its request block, and the statistics histories.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/shared/asio_info.h"
#include "platform/kernel/usb_types.h"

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

// What a block size request does to the stream (ApplyBlockSize). Unless no size was ever
// requested, the requested size is published in the status block first.
enum class BlockSizeAction : std::uint8_t {
    kNone,     // no size requested yet: nothing happens
    kKeep,     // the size in effect is the one requested and transfers are in flight
    kDrain,    // the size changed while transfers are in flight: the stream drains (reset
               // pending) and restarts once the last one has completed
    kRestart,  // nothing in flight: a restart is queued, even at an unchanged size
};
BlockSizeAction DecideBlockSize(std::uint32_t requestedBlockFrames, std::uint32_t blockFrames,
                                std::uint32_t readsInFlight);

// The request block of an isochronous transfer of `frames` USB frames, eight 125-microsecond
// packets each.
struct IsoTransferLayout {
    USBD_PIPE_HANDLE pipe;
    bool capture;  // in; otherwise out, its buffer and packets laid out by block assembly
    std::uint32_t frames;
    // Capture only: the receive buffer (packet k lands at packetBytes x k), the room each
    // packet gets and the USB frame the transfer starts in.
    std::uint8_t* buffer;
    std::uint32_t packetBytes;
    std::uint32_t startFrame;
};

// Lays out the request block: its first 152 + 12P bytes (P = 8 x frames) are zeroed, then the
// header (length 152 + 12P, isochronous function, P packets, pipe, direction) and, for
// capture, the buffer, its length (packetBytes x P), every packet's offset and length, and the
// start frame. Returns the header length, or 0 (nothing written) when P is 0 or the block
// would not fit in `roomBytes`.
std::uint32_t LayOutIsoTransfer(const IsoTransferLayout& layout, URB_ISOCH_TRANSFER* urb,
                                std::size_t roomBytes);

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
    info->StatisticsBlock.words[kStatGenericFlags] =
        info->StatisticsBlock.words[kStatGenericFlags] | flag;
}
// Records a value in a history (index word, then ten entries); the index a client may have
// written is taken modulo 10.
void RecordHistory(AsioInfo* info, std::size_t indexWord, std::uint32_t value);

}  // namespace isopump
