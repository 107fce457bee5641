/*
 * Turns block size and transfer counts into the numbers the streaming code runs on, without kernel
 * calls or state of its own. The geometry is computed once per restart; slot choice, transfer
 * length and request layout then follow for every capture transfer. Callers pass in counters they
 * read under their lock and store the results themselves.
 */
#include "driver/isopump/stream_logic.h"

#include <cstring>

namespace isopump {

StreamGeometry ComputeGeometry(std::uint32_t B, const std::int32_t overrides[3]) {
    StreamGeometry g{};
    // Blocks below 96 frames, two milliseconds at 48 kHz, use small-block mode.
    g.smallBlockMode = B / 48 < 2 ? 1 : 0;
    std::uint32_t ringBlocks = 132000u / (4u * B);
    if (ringBlocks < kMinRingBlockCount) ringBlocks = kMinRingBlockCount;
    if (ringBlocks > kMaxRingBlockCount) ringBlocks = kMaxRingBlockCount;
    g.ringBlockCount = ringBlocks;
    g.ringBytes = ringBlocks * (4u * B) * 10u;
    auto o0 = static_cast<std::uint32_t>(overrides[0]);
    auto o1 = static_cast<std::uint32_t>(overrides[1]);
    auto o2 = static_cast<std::uint32_t>(overrides[2]);
    // Latency is half the ring in time. With B = 256 and 15 ring blocks: 15 x 256 x 1000 / 96000 =
    // 40 frames, 1920 samples, 76800 bytes.
    g.latencyFrames = o1 != 0 ? o1 : ringBlocks * B * 1000u / 96000u;
    g.latencySamples = o2 != 0 ? o2 : g.latencyFrames * 48000u / 1000u;
    g.latencyBytes = g.latencySamples * 40u;
    g.maxReadsInFlight = o0 != 0 ? o0 : 4u;
    g.ringOverLimit = g.ringBytes > kPlaybackRingLimitBytes;
    // Exactly half already counts: in that example 76800 is half of the 153600 ring bytes, so the
    // flag is set.
    g.latencyHalfRing = !(g.ringBytes / 2u > g.latencyBytes);
    return g;
}

BlockSizeAction DecideBlockSize(std::uint32_t requested, std::uint32_t blockFrames,
                                std::uint32_t readsInFlight) {
    if (requested == 0) return BlockSizeAction::kNone;
    if (readsInFlight == 0) return BlockSizeAction::kRestart;
    return requested == blockFrames ? BlockSizeAction::kKeep : BlockSizeAction::kDrain;
}

std::uint32_t LayOutIsoTransfer(const IsoTransferLayout& layout, URB_ISOCH_TRANSFER* urb,
                                std::size_t roomBytes) {
    constexpr std::uint32_t kPacketsPerFrame = 8;
    constexpr std::uint32_t kMaxPackets = 1024;  // what one isochronous request block can carry
    if (layout.frames == 0 || layout.frames > kMaxPackets / kPacketsPerFrame) return 0;
    const std::uint32_t packets = kPacketsPerFrame * layout.frames;
    const std::size_t bytes = GetIsoUrbSize(packets);
    if (bytes > roomBytes) return 0;
    std::memset(urb, 0, bytes);
    // The length fits 16 bits, since 1024 packets need 12440 bytes.
    urb->Hdr.Length = static_cast<std::uint16_t>(bytes);
    urb->Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    urb->NumberOfPackets = packets;
    urb->PipeHandle = layout.pipe;
    if (!layout.capture) {
        urb->TransferFlags = USBD_TRANSFER_DIRECTION_OUT;
        return static_cast<std::uint32_t>(bytes);
    }
    urb->TransferFlags = USBD_TRANSFER_DIRECTION_IN;
    urb->TransferBuffer = layout.buffer;
    urb->TransferBufferLength = layout.packetBytes * packets;
    urb->StartFrame = layout.startFrame;
    for (std::uint32_t k = 0; k < packets; ++k) {
        IsoPacketAt(urb, k)->Offset = layout.packetBytes * k;
        IsoPacketAt(urb, k)->Length = layout.packetBytes;
    }
    return static_cast<std::uint32_t>(bytes);
}

std::uint32_t CaptureTransferFrames(std::uint32_t smallBlockMode, std::uint32_t B, std::uint32_t t,
                                    std::uint32_t m) {
    if (smallBlockMode) return 1;
    std::uint32_t a = m * 48u + t;
    // For B = 256, t = 0, m = 0 the target is 305 samples, so 6 frames; with those in flight it is
    // 561, 11 frames in all, so 5 more.
    std::uint32_t target = (a / B + 1u) * B - t + 49u;
    std::uint32_t need = target * 1000u / 48000u;
    std::uint32_t length = need - m;
    if (length == 0) length = 1;
    std::uint32_t maximum = B * 1000u / 48000u;
    if (length > maximum + 5u) length = maximum;
    if (length > 50u) length = 50u;
    return length;
}

int NextCaptureSlot(std::uint32_t lastSubmittedSlot, const std::uint8_t readInFlight[15],
                    std::uint32_t readsInFlight, std::uint32_t maxReadsInFlight) {
    std::uint32_t slot = (lastSubmittedSlot + 1) % 15;
    if (readsInFlight >= maxReadsInFlight || readInFlight[slot]) return -1;
    return static_cast<int>(slot);
}

void RecordHistory(AsioInfo* info, std::size_t indexWord, std::uint32_t value) {
    std::uint32_t index = GetStat(info, indexWord) % kStatHistoryLength;
    // The entries follow the index word: index 9 writes the tenth, and the index returns to 0.
    SetStat(info, indexWord + 1 + index, value);
    SetStat(info, indexWord, (index + 1) % kStatHistoryLength);
}

}  // namespace isopump
