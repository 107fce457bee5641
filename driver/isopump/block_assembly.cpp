#include "driver/isopump/block_assembly.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ISOPUMP_SSE2 1
#endif

#include "driver/isopump/stream_logic.h"

namespace isopump {
namespace {

constexpr std::uint32_t kCapturePacketReserve = 336;
constexpr std::uint32_t kNominalPacketBytes = 288;  // six frames at 48000 per second

// The record copy: capture frames (12 samples each, 48 bytes apart) to the same position `to`
// of every channel's double buffer, channel c's `c * stride` bytes after channel 0's.

// One frame, sample by sample.
inline void CopyOneFrame(std::uint8_t* to, std::size_t stride, const std::uint8_t* frame) {
    for (std::size_t c = 0; c < kCaptureChannels; ++c, to += stride)
        std::memcpy(to, frame + 4 * c, 4);
}

#if ISOPUMP_SSE2
// Four frames: three 4x4 transposes turn them into four samples of each of the twelve channels.
inline void CopyFourFrames(std::uint8_t* to, std::size_t stride, const std::uint8_t* frames) {
    const float* f = reinterpret_cast<const float*>(frames);
    for (std::size_t group = 0; group < 3; ++group, f += 4, to += 4 * stride) {
        __m128 r0 = _mm_loadu_ps(f);
        __m128 r1 = _mm_loadu_ps(f + 12);
        __m128 r2 = _mm_loadu_ps(f + 24);
        __m128 r3 = _mm_loadu_ps(f + 36);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(reinterpret_cast<float*>(to), r0);
        _mm_storeu_ps(reinterpret_cast<float*>(to + stride), r1);
        _mm_storeu_ps(reinterpret_cast<float*>(to + 2 * stride), r2);
        _mm_storeu_ps(reinterpret_cast<float*>(to + 3 * stride), r3);
    }
}

// Two frames: interleaving them gives two samples of each channel, stored as 8-byte halves.
inline void CopyTwoFrames(std::uint8_t* to, std::size_t stride, const std::uint8_t* frames) {
    const float* f = reinterpret_cast<const float*>(frames);
    for (std::size_t group = 0; group < 3; ++group, f += 4, to += 4 * stride) {
        const __m128 a = _mm_loadu_ps(f);
        const __m128 b = _mm_loadu_ps(f + 12);
        const __m128 low = _mm_unpacklo_ps(a, b);
        const __m128 high = _mm_unpackhi_ps(a, b);
        _mm_storel_pi(reinterpret_cast<__m64*>(to), low);
        _mm_storeh_pi(reinterpret_cast<__m64*>(to + stride), low);
        _mm_storel_pi(reinterpret_cast<__m64*>(to + 2 * stride), high);
        _mm_storeh_pi(reinterpret_cast<__m64*>(to + 3 * stride), high);
    }
}
#else
inline void CopyFourFrames(std::uint8_t* to, std::size_t stride, const std::uint8_t* frames) {
    for (std::size_t k = 0; k < 4; ++k) CopyOneFrame(to + 4 * k, stride, frames + 48 * k);
}
inline void CopyTwoFrames(std::uint8_t* to, std::size_t stride, const std::uint8_t* frames) {
    CopyOneFrame(to, stride, frames);
    CopyOneFrame(to + 4, stride, frames + 48);
}
#endif

// Any number of frames.
void CopyRun(std::uint8_t* to, std::size_t stride, const std::uint8_t* frames, std::uint32_t run) {
    std::uint32_t k = 0;
    for (; k + 4 <= run; k += 4) CopyFourFrames(to + 4 * k, stride, frames + 48 * k);
    if (k + 2 <= run) {
        CopyTwoFrames(to + 4 * k, stride, frames + 48 * k);
        k += 2;
    }
    if (k < run) CopyOneFrame(to + 4 * k, stride, frames + 48 * k);
}

// Retires ring block x ahead of the clients' writes of its next round: a block they leave
// unwritten, or mix without every streaming client publishing it, then plays as silence, never
// as what the block held one round earlier, and every mix starts from zero. Block 0 takes the
// extra region with it, where its first frames are mirrored. With eraseBuffers (a developer
// switch, from the time the driver did not do this by itself) the last block takes the extra
// region's first block along too.
void RetireRingBlock(const BlockStream& s, const BlockAreas& areas, std::uint32_t x) {
    AsioInfo* info = areas.asioInfo;
    const std::size_t blockBytes = std::size_t{kPlaybackFrameBytes} * s.blockFrames;
    const std::size_t ringBytes = blockBytes * s.ringBlockCount;
    if (ringBytes > kClippedPlaybackRingBytes) return;
    std::memset(areas.clippedRing + blockBytes * x, 0, blockBytes);
    if (areas.unclippedRing) std::memset(areas.unclippedRing + blockBytes * x, 0, blockBytes);
    info->mixDoneCount[x] = 0;
    const std::size_t room = kClippedPlaybackRingBytes - ringBytes;
    std::size_t extra = 0;
    if (x == 0) extra = kExtraRegionBytes;
    if (info->eraseBuffers && x == s.ringBlockCount - 1) extra = blockBytes;
    if (extra > room) extra = room;
    std::memset(areas.clippedRing + ringBytes, 0, extra);
}

// Completes one block inside packet j of the transfer.
void CompleteBlock(BlockStream& s, const BlockAreas& areas, std::uint32_t packets, std::uint32_t j,
                   bool& blockDone, BlockClients& clients) {
    AsioInfo* info = areas.asioInfo;
    if (blockDone) RaiseFlag(info, kGenericFlagSeveralBlocksInTransfer);
    blockDone = true;
    s.framesInBlock -= s.blockFrames;
    AddStat(info, kStatUserSlips, info->skippedBlockCount);
    info->skippedBlockCount = 0;
    if (!s.smallBlockMode && packets - j > 8) AddStat(info, kStatKernelOverruns, 1);
    std::uint64_t k = info->asioBlockCount;
    std::uint32_t n = s.ringBlockCount;
    RetireRingBlock(s, areas, static_cast<std::uint32_t>((k + 5) % n));
    info->mixDoneCount[(k + 1) % n] = 0;
    info->asioBlockCount = k + 1;
    clients.BlockCompleted(info);
}

// Fix-ups of a capture packet whose length is not a whole number of frames that fits its slot:
// an empty or over-long packet counts as six frames (whatever its slot holds), and a partial
// frame at the end is dropped. Sets the packet's
// length L and playback length M, and returns the frame count that goes into the history
// (counted before the partial frame is dropped, which does not change it).
std::uint32_t FixUpPacket(AsioInfo* info, std::uint32_t& L, std::uint32_t& M, bool& emptySeen) {
    M = L * 10 / 12;
    if (L == 0) {
        L = kNominalPacketBytes;
        M = 240;
        emptySeen = true;
        RaiseFlag(info, kGenericFlagCapturePacketEmpty);
    }
    if (L > kCapturePacketReserve) {
        L = kNominalPacketBytes;
        M = 240;
        RaiseFlag(info, kGenericFlagCapturePacketTooLong);
    }
    const std::uint32_t frames = L / 48;
    if (L % 48 != 0) {
        L -= L % 48;
        M = M / 40 * 40;
        RaiseFlag(info, kGenericFlagCapturePacketPartialFrame);
    }
    return frames;
}

}  // namespace

bool TransferBlockSamples(BlockStream& s, const BlockAreas& areas, URB_ISOCH_TRANSFER* capture,
                          std::uint8_t* captureData, URB_ISOCH_TRANSFER* playback, bool countBlocks,
                          BlockClients& clients) {
    AsioInfo* info = areas.asioInfo;
    const std::uint32_t C = s.blockBytesPerChannel;
    const std::uint32_t doubleBuffer = 2 * C;
    const std::uint32_t R = 10 * s.ringBlockCount * C;
    const std::uint64_t k0 = info->asioBlockCount;
    const bool busy = playback == nullptr;

    std::uint32_t recordPosition =
        static_cast<std::uint32_t>((4ull * s.framesInBlock + C * ((k0 - 1) % 2)) % doubleBuffer);
    std::uint64_t playbackPosition =
        (std::uint64_t{s.latencyBytes} +
         10ull * (std::uint64_t{C} * ((k0 + 1) % s.ringBlockCount) + 4ull * s.framesInBlock)) %
        R;
    const bool loopback = info->kernelLoopback != 0;
    s.unproductiveCompletions = 0;
    if (s.latencyBytes >= R) s.resetPending = 1;

    std::uint8_t* playbackBuffer = nullptr;
    if (!busy) {
        playbackBuffer = loopback ? captureData : areas.clippedRing + playbackPosition;
        playback->TransferBuffer = playbackBuffer;
    }

    std::uint32_t outOffset = 0;
    std::uint32_t captured = 0;
    bool emptySeen = false;
    bool blockDone = false;
    std::uint8_t* data = captureData;
    const std::uint32_t packets = capture->NumberOfPackets;
    const std::uint32_t firstRecordedPacket =
        packets > kStatHistoryLength ? packets - static_cast<std::uint32_t>(kStatHistoryLength) : 0;
    if (firstRecordedPacket > 0) {
        std::uint32_t index = GetStat(info, kStatUframeSamplesIndex) % kStatHistoryLength;
        SetStat(info, kStatUframeSamplesIndex, (index + firstRecordedPacket) % kStatHistoryLength);
    }

    // The pass keeps what it updates per packet in locals: the record stores may alias
    // anything, and would otherwise make every packet reload them from the stream and the URBs.
    std::uint8_t* const record = areas.recordArea;
    const bool recording = !s.resetPending;
    const std::uint32_t blockFrames = s.blockFrames;
    std::uint32_t framesInBlock = s.framesInBlock;
    const USBD_ISO_PACKET_DESCRIPTOR* in = IsoPacketAt(capture, 0);
    USBD_ISO_PACKET_DESCRIPTOR* out = busy ? nullptr : IsoPacketAt(playback, 0);

    for (std::uint32_t j = 0; j < packets; ++j, data += kCapturePacketReserve) {
        std::uint32_t L = in[j].Length;
        std::uint32_t M;
        std::uint32_t frames;
        if (L - 1 < kCapturePacketReserve && L % 48 == 0) {
            frames = L / 48;
            M = 40 * frames;
        } else {
            frames = FixUpPacket(info, L, M, emptySeen);
        }
        // Only the last ten packets stay in the history; the ones before them only move its
        // index, which was done at once before the loop.
        if (j >= firstRecordedPacket) RecordHistory(info, kStatUframeSamplesIndex, frames);
        captured += L;
        if (out) {
            out[j].Offset = outOffset;
            out[j].Length = M;
        }

        // The frames go to the record buffers, sample c of each frame to channel c, the
        // position wrapping at the end of each channel's double buffer.
        if (recording) {
            // Runs of frames up to the end of the double buffer, channel by channel.
            for (std::uint32_t f = 0; f < frames;) {
                const std::uint32_t room = (doubleBuffer - recordPosition) / 4;
                const std::uint32_t run = frames - f < room ? frames - f : room;
                std::uint8_t* to = record + recordPosition;
                const std::uint8_t* from = data + 48 * f;
                // Six frames, a full packet, is the usual run.
                if (run == 6) {
                    CopyFourFrames(to, doubleBuffer, from);
                    CopyTwoFrames(to + 16, doubleBuffer, from + 4 * 48);
                } else {
                    CopyRun(to, doubleBuffer, from, run);
                }
                f += run;
                recordPosition += 4 * run;
                if (recordPosition >= doubleBuffer) recordPosition = 0;
            }
        } else {
            recordPosition =
                static_cast<std::uint32_t>((recordPosition + 4ull * frames) % doubleBuffer);
        }
        if (out) {
            if (loopback) {
                for (std::uint32_t f = 0; f < frames; ++f)
                    std::memmove(playbackBuffer + outOffset + 40 * f, data + 48 * f, 40);
            }
            outOffset += M;
        }
        playbackPosition += M;

        if (countBlocks) {
            framesInBlock += frames;
            if (framesInBlock >= blockFrames) {
                s.framesInBlock = framesInBlock;
                while (s.framesInBlock >= blockFrames)
                    CompleteBlock(s, areas, packets, j, blockDone, clients);
                framesInBlock = s.framesInBlock;
            }
        }
    }
    s.framesInBlock = framesInBlock;

    if (!busy) {
        playback->TransferBufferLength = outOffset;
        playback->StartFrame = s.extraDelayFrames + s.latencyFrames + capture->StartFrame;
    }
    if (countBlocks && playbackPosition >= R) {
        if (info->extraRequestBytes != 0) RaiseFlag(info, kGenericFlagExtraRequestOverwritten);
        info->extraRequestBytes = static_cast<std::int32_t>(playbackPosition - R);
    }
    if (!emptySeen) {
        s.totalCaptureFrames += captured / 48;
        s.totalCaptureMs += packets / 8;
        if (s.totalCaptureMs != 0)
            SetStat(info, kStatSampleRate,
                    static_cast<std::uint32_t>(s.totalCaptureFrames * 1000 / s.totalCaptureMs));
    }
    RecordHistory(info, kStatLeftoverFramesIndex, s.framesInBlock);
    RecordHistory(info, kStatReadRequestSamplesIndex, captured / 48);
    if (!s.smallBlockMode && !blockDone) AddStat(info, kStatKernelUnderruns, 1);
    SetStat(info, kStatUnusedReadFrames, s.framesInBlock);
    SetStat(info, kStatPendingReadFrames, s.framesInFlight);
    return blockDone;
}

}  // namespace isopump
