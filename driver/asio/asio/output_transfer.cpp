#include "driver/asio/asio/output_transfer.h"

#include <cstddef>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/win32/sync.h"
#endif

namespace marlasio {
namespace {

using isopump::AsioInfo;
constexpr std::size_t kFrameFloats = isopump::kPlaybackChannels;
constexpr std::size_t kFrameBytes = isopump::kPlaybackFrameBytes;

// mixDoneCount[slot] sits at an odd offset of the packed block: reached through its byte
// address, with the interlocked operations that accept any alignment.
LONG volatile* MixDoneCount(AsioInfo* info, std::uint64_t slot) {
    auto* base = reinterpret_cast<char*>(info) + offsetof(AsioInfo, mixDoneCount);
    return reinterpret_cast<LONG volatile*>(base + sizeof(std::uint32_t) * slot);
}

float Clip(float v) {
    if (v > 1.0f) return 1.0f;
    if (v < -1.0f) return -1.0f;
    return v;
}

// The per-channel sources of one half of the driver object's output block.
struct Sources {
    const float* channel[kFrameFloats];
    bool active[kFrameFloats];
};

// Copies frames [from, from + count) of the block to dest (frame 0 of dest = frame `from`):
// active channels only, values unchanged.
void CopyActive(const Sources& sources, std::size_t from, std::size_t count, float* dest) {
    for (std::size_t c = 0; c < kFrameFloats; ++c) {
        if (!sources.active[c]) continue;
        const float* src = sources.channel[c] + from;
        float* d = dest + c;
        for (std::size_t f = 0; f < count; ++f) d[f * kFrameFloats] = src[f];
    }
}

// Copies frames [from, from + count) of the mix block to dest, every channel, clipped.
void CopyClipped(const float* mix, std::size_t from, std::size_t count, float* dest) {
    const float* src = mix + from * kFrameFloats;
    for (std::size_t i = 0; i < count * kFrameFloats; ++i) dest[i] = Clip(src[i]);
}

void AtomicAdd(float* target, float value) {
    auto* word = reinterpret_cast<LONG volatile*>(target);
    LONG seen = *word;
    for (;;) {
        float current;
        std::memcpy(&current, &seen, sizeof current);
        const float sum = current + value;
        LONG replacement;
        std::memcpy(&replacement, &sum, sizeof replacement);
        const LONG before = InterlockedCompareExchange(word, replacement, seen);
        if (before == seen) return;
        seen = before;
    }
}

// The extra step: up to one block of frames into the extra region at extraOffsetBytes.
// Returns the frames it took (e). `copy` moves frames [0, e) to the destination.
template <typename Copy>
std::size_t FillExtra(const OutputTransfer& t, std::size_t ringBlocks, Copy copy) {
    volatile AsioInfo* info = t.info;
    const std::size_t B = static_cast<std::size_t>(t.blockSamples);
    const std::uint32_t remaining = info->extraRemainingBytes;
    const std::uint32_t offset = info->extraOffsetBytes;
    std::size_t e = remaining / kFrameBytes;
    if (e > B) e = B;
    // The region ends with the mapped ring; a request reaching past it is cut there.
    const std::size_t regionStart = ringBlocks * B * kFrameBytes;
    const std::size_t room =
        regionStart + offset < isopump::kClippedPlaybackRingBytes
            ? (isopump::kClippedPlaybackRingBytes - regionStart - offset) / kFrameBytes
            : 0;
    if (e > room) e = room;
    info->extraRemainingBytes = remaining - static_cast<std::uint32_t>(kFrameBytes * e);
    info->extraOffsetBytes = offset + static_cast<std::uint32_t>(kFrameBytes * e);
    copy(e, reinterpret_cast<float*>(reinterpret_cast<char*>(t.clipped) + regionStart + offset));
    info->extraPending = info->extraRemainingBytes != 0 ? 1u : 0u;
    if (e < B && room == e && info->extraRemainingBytes != 0) {
        // Nothing more fits: the rest of the request is dropped rather than written anywhere.
        info->extraRemainingBytes = 0;
        info->extraPending = 0;
    }
    return e;
}

// The main step: frames [e, B) to their own ring positions.
template <typename Copy>
void FillMain(const OutputTransfer& t, std::uint64_t slot, std::size_t e, Copy copy) {
    volatile AsioInfo* info = t.info;
    const std::size_t B = static_cast<std::size_t>(t.blockSamples);
    if (info->extraPending == 0) {
        info->extraRemainingBytes = 0;
        info->extraOffsetBytes = 0;
    }
    copy(e, B - e, t.clipped + (slot * B + e) * kFrameFloats);
}

}  // namespace

void TransferOutput(const OutputTransfer& t) {
    volatile AsioInfo* info = t.info;
    const std::int32_t ringBlocks = info->ringBlockCount;
    const std::size_t B = static_cast<std::size_t>(t.blockSamples);
    if (ringBlocks <= 0 || t.blockSamples <= 0 || t.blockSamples > kMaxBlockSamples ||
        static_cast<std::size_t>(ringBlocks) > isopump::kMaxRingBlockCount ||
        static_cast<std::size_t>(ringBlocks) * B * kFrameBytes > isopump::kClippedPlaybackRingBytes)
        return;
    const std::uint64_t half = t.processedBlockCount & 1u;
    const std::uint64_t slot =
        OutputRingSlot(t.processedBlockCount, static_cast<std::uint64_t>(ringBlocks));

    Sources sources;
    for (std::size_t c = 0; c < kFrameFloats; ++c) {
        sources.channel[c] = t.playback + (2 * c + half) * B;
        sources.active[c] = t.outputActive[c];
    }

    if (info->streamingClientCount <= 1) {
        std::size_t e = 0;
        bool extra = info->extraPending != 0;
        if (slot == 0) {
            info->extraRemainingBytes = static_cast<std::uint32_t>(info->extraRequestBytes);
            info->extraOffsetBytes = 0;
            info->extraRequestBytes = 0;
            extra = true;
        }
        if (extra)
            e = FillExtra(t, static_cast<std::size_t>(ringBlocks),
                          [&](std::size_t n, float* dest) { CopyActive(sources, 0, n, dest); });
        FillMain(t, slot, e, [&](std::size_t from, std::size_t n, float* dest) {
            CopyActive(sources, from, n, dest);
        });
        return;
    }

    // Several clients: add into the mix; the client completing the count publishes.
    float* mix = t.unclipped + slot * B * kFrameFloats;
    for (std::size_t c = 0; c < kFrameFloats; ++c) {
        if (!sources.active[c]) continue;
        const float* src = sources.channel[c];
        for (std::size_t f = 0; f < B; ++f) AtomicAdd(mix + f * kFrameFloats + c, src[f]);
    }
    const LONG previous = InterlockedExchangeAdd(MixDoneCount(t.info, slot), 1);
    if (static_cast<std::uint32_t>(previous) != info->streamingClientCount - 1) return;

    std::size_t e = 0;
    bool extra = info->extraPending != 0;
    if (slot == 0 && info->extraRequestBytes / static_cast<std::int32_t>(kFrameBytes) != 0) {
        info->extraRemainingBytes = static_cast<std::uint32_t>(info->extraRequestBytes);
        info->extraRequestBytes = 0;
        extra = true;
    }
    if (extra)
        e = FillExtra(t, static_cast<std::size_t>(ringBlocks),
                      [&](std::size_t n, float* dest) { CopyClipped(mix, 0, n, dest); });
    FillMain(t, slot, e, [&](std::size_t from, std::size_t n, float* dest) {
        CopyClipped(mix, from, n, dest);
    });
    std::memset(mix, 0, B * kFrameBytes);
    InterlockedExchange(MixDoneCount(t.info, slot), 0);
}

}  // namespace marlasio
