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

// Copies `run` capture frames (12 samples each, 48 bytes apart) to the same position of every
// channel's double buffer.
inline void CopyRun(std::uint8_t* const* channelBase, std::uint32_t position, const std::uint8_t* source,
                    std::uint32_t run) {
    std::uint32_t k = 0;
#if ISOPUMP_SSE2
    // Four frames at a time: three 4x4 transposes turn four frames into four samples of each
    // of the twelve channels.
    for (; k + 4 <= run; k += 4) {
        const float* f = reinterpret_cast<const float*>(source + 48 * k);
        for (std::size_t group = 0; group < 3; ++group) {
            __m128 r0 = _mm_loadu_ps(f + 4 * group);
            __m128 r1 = _mm_loadu_ps(f + 12 + 4 * group);
            __m128 r2 = _mm_loadu_ps(f + 24 + 4 * group);
            __m128 r3 = _mm_loadu_ps(f + 36 + 4 * group);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_storeu_ps(reinterpret_cast<float*>(channelBase[4 * group + 0] + position + 4 * k), r0);
            _mm_storeu_ps(reinterpret_cast<float*>(channelBase[4 * group + 1] + position + 4 * k), r1);
            _mm_storeu_ps(reinterpret_cast<float*>(channelBase[4 * group + 2] + position + 4 * k), r2);
            _mm_storeu_ps(reinterpret_cast<float*>(channelBase[4 * group + 3] + position + 4 * k), r3);
        }
    }
#endif
    for (std::size_t c = 0; c < kCaptureChannels; ++c) {
        std::uint8_t* to = channelBase[c] + position;
        const std::uint8_t* from = source + 4 * c;
        for (std::uint32_t i = k; i < run; ++i) std::memcpy(to + 4 * i, from + 48 * i, 4);
    }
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
    if (info->eraseBuffers) {
        auto x = static_cast<std::uint32_t>((k + 5) % n);
        std::size_t bytes = (x == n - 1 ? 80u : 40u) * std::size_t{s.blockFrames};
        std::memset(areas.clippedRing + std::size_t{40} * s.blockFrames * x, 0, bytes);
    }
    info->mixDoneCount[(k + 1) % n] = 0;
    info->asioBlockCount = k + 1;
    clients.BlockCompleted(info);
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

    std::uint8_t* channelBase[kCaptureChannels];
    for (std::size_t c = 0; c < kCaptureChannels; ++c)
        channelBase[c] = areas.recordArea + c * doubleBuffer;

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

    for (std::uint32_t j = 0; j < packets; ++j) {
        std::uint32_t L = IsoPacketAt(capture, j)->Length;
        std::uint32_t M = L * 10 / 12;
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
        // Only the last ten packets stay in the history; the ones before them only move its
        // index, which was done at once before the loop.
        if (j >= firstRecordedPacket) RecordHistory(info, kStatUframeSamplesIndex, frames);
        if (L % 48 != 0) {
            L -= L % 48;
            M = M / 40 * 40;
            RaiseFlag(info, kGenericFlagCapturePacketPartialFrame);
        }
        captured += L;
        if (!busy) {
            IsoPacketAt(playback, j)->Offset = outOffset;
            IsoPacketAt(playback, j)->Length = M;
        }

        // The frames go to the record buffers, sample c of each frame to channel c, the
        // position wrapping at the end of each channel's double buffer.
        if (!s.resetPending) {
            // Runs of frames up to the end of the double buffer, channel by channel.
            for (std::uint32_t f = 0; f < frames;) {
                const std::uint32_t room = (doubleBuffer - recordPosition) / 4;
                const std::uint32_t run = frames - f < room ? frames - f : room;
                CopyRun(channelBase, recordPosition, data + 48 * f, run);
                f += run;
                recordPosition += 4 * run;
                if (recordPosition >= doubleBuffer) recordPosition = 0;
            }
        } else {
            recordPosition = static_cast<std::uint32_t>((recordPosition + 4ull * frames) % doubleBuffer);
        }
        if (loopback && !busy) {
            for (std::uint32_t f = 0; f < frames; ++f)
                std::memmove(playbackBuffer + outOffset + 40 * f, data + 48 * f, 40);
        }
        if (!busy) outOffset += M;
        playbackPosition += M;

        if (countBlocks) {
            s.framesInBlock += frames;
            while (s.framesInBlock >= s.blockFrames)
                CompleteBlock(s, areas, packets, j, blockDone, clients);
        }
        data += kCapturePacketReserve;
    }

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
