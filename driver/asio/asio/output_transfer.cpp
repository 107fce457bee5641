#include "driver/asio/asio/output_transfer.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define MARL_OUTPUT_SSE2 1
#endif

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
// active channels only, values unchanged. Frame by frame, so the ring is written in order.
void CopyActive(const Sources& sources, std::size_t from, std::size_t count, float* dest) {
    bool all = true;
    for (bool a : sources.active) all = all && a;
    if (all) {
        const float* const* src = sources.channel;
        std::size_t f = 0;
#if MARL_OUTPUT_SSE2
        // Four frames at a time: channels 0-3 and 4-7 by 4x4 transposes, 8 and 9 interleaved.
        for (; f + 4 <= count; f += 4) {
            const std::size_t s = from + f;
            float* d = dest + f * kFrameFloats;
            __m128 a0 = _mm_loadu_ps(src[0] + s), a1 = _mm_loadu_ps(src[1] + s);
            __m128 a2 = _mm_loadu_ps(src[2] + s), a3 = _mm_loadu_ps(src[3] + s);
            _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
            __m128 b0 = _mm_loadu_ps(src[4] + s), b1 = _mm_loadu_ps(src[5] + s);
            __m128 b2 = _mm_loadu_ps(src[6] + s), b3 = _mm_loadu_ps(src[7] + s);
            _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
            const __m128 c8 = _mm_loadu_ps(src[8] + s), c9 = _mm_loadu_ps(src[9] + s);
            const __m128 lo = _mm_unpacklo_ps(c8, c9);  // frames 0 and 1
            const __m128 hi = _mm_unpackhi_ps(c8, c9);  // frames 2 and 3
            _mm_storeu_ps(d, a0);
            _mm_storeu_ps(d + 4, b0);
            _mm_storel_pi(reinterpret_cast<__m64*>(d + 8), lo);
            _mm_storeu_ps(d + 10, a1);
            _mm_storeu_ps(d + 14, b1);
            _mm_storeh_pi(reinterpret_cast<__m64*>(d + 18), lo);
            _mm_storeu_ps(d + 20, a2);
            _mm_storeu_ps(d + 24, b2);
            _mm_storel_pi(reinterpret_cast<__m64*>(d + 28), hi);
            _mm_storeu_ps(d + 30, a3);
            _mm_storeu_ps(d + 34, b3);
            _mm_storeh_pi(reinterpret_cast<__m64*>(d + 38), hi);
        }
#endif
        for (; f < count; ++f) {
            float* d = dest + f * kFrameFloats;
            const std::size_t s = from + f;
            d[0] = src[0][s];
            d[1] = src[1][s];
            d[2] = src[2][s];
            d[3] = src[3][s];
            d[4] = src[4][s];
            d[5] = src[5][s];
            d[6] = src[6][s];
            d[7] = src[7][s];
            d[8] = src[8][s];
            d[9] = src[9][s];
        }
        return;
    }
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

// Adds two neighbouring samples (8-byte aligned) with one compare-and-exchange of both.
void AtomicAddPair(float* target, float first, float second) {
    auto* word = reinterpret_cast<LONGLONG volatile*>(target);
    LONGLONG seen = *word;
    for (;;) {
        float current[2];
        std::memcpy(current, &seen, sizeof current);
        const float sum[2] = {current[0] + first, current[1] + second};
        LONGLONG replacement;
        std::memcpy(&replacement, sum, sizeof replacement);
        const LONGLONG before = InterlockedCompareExchange64(word, replacement, seen);
        if (before == seen) return;
        seen = before;
    }
}

// Adds the block's active channels into the mix block. Frames are 40 bytes and the block
// starts 8-byte aligned, so channel pairs (0,1), (2,3), ... are 8-byte words: a pair whose
// channels are both active takes one exchange.
void AddIntoMix(const Sources& sources, std::size_t frames, float* mix) {
    for (std::size_t c = 0; c < kFrameFloats; c += 2) {
        const bool first = sources.active[c];
        const bool second = sources.active[c + 1];
        const float* a = sources.channel[c];
        const float* b = sources.channel[c + 1];
        if (first && second) {
            for (std::size_t f = 0; f < frames; ++f)
                AtomicAddPair(mix + f * kFrameFloats + c, a[f], b[f]);
        } else if (first) {
            for (std::size_t f = 0; f < frames; ++f) AtomicAdd(mix + f * kFrameFloats + c, a[f]);
        } else if (second) {
            for (std::size_t f = 0; f < frames; ++f)
                AtomicAdd(mix + f * kFrameFloats + c + 1, b[f]);
        }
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
    AddIntoMix(sources, B, mix);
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
