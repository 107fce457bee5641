#include "driver/isopump/block_assembly.h"

#include <cstring>

#include "driver/isopump/stream_logic.h"

namespace isopump {
namespace {

constexpr std::uint32_t kCapturePacketReserve = 336;
constexpr std::uint32_t kNominalPacketBytes = 288;  // six frames at 48000 per second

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
                const std::uint8_t* source = data + 48 * f;
                for (std::size_t c = 0; c < kCaptureChannels; ++c) {
                    std::uint8_t* to = channelBase[c] + recordPosition;
                    const std::uint8_t* from = source + 4 * c;
                    for (std::uint32_t k = 0; k < run; ++k) std::memcpy(to + 4 * k, from + 48 * k, 4);
                }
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
