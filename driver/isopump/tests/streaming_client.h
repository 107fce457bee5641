// A minimal streaming client of the kernel driver, written from the contract alone: it
// registers buffers, tells the driver it streams, waits for each block, reads the block's
// capture half and writes its output into the clipped ring (mirroring the start of block 0 into
// the extra region as a playback transfer that runs past the ring's end asks). While two or
// more clients stream it mixes instead: it adds its output into the unclipped ring, counts
// itself in the block's mix count, and the client completing the count publishes the clipped
// mix. Its output on every channel it plays encodes the output frame's index, so the mixer's
// record and the loopback capture show exactly which frame played where.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

#include "driver/isopump/tests/isopump_fixture.h"
#include "sim/mixer/capture_sources.h"

namespace isopumptest {

// Output sample of output frame o (frames since the client began) on channel c: non-zero and
// exact as a float, and the frame can be read back (DecodeOutput).
inline float OutputSample(std::uint64_t o, unsigned c) {
    return mixer::RampSample(o + 1, c);
}
inline bool DecodeOutput(float v, std::uint64_t* o, unsigned* c) {
    std::uint32_t low;
    if (v == 0.0f || !mixer::DecodeRamp(v, &low, c)) return false;
    *o = low - 1;
    return true;
}

class StreamingClient {
public:
    StreamingClient(HANDLE handle, std::uint32_t blockFrames) : h_(handle), B_(blockFrames) {}
    // A client that plays only channels [firstChannel, firstChannel + channels) (silence on
    // the others) and, joining a running stream, begins at the block count it finds.
    StreamingClient(HANDLE handle, std::uint32_t blockFrames, unsigned firstChannel,
                    unsigned channels)
        : h_(handle), B_(blockFrames), firstChannel_(firstChannel), channels_(channels),
          joins_(true) {}

    // Registers buffers and tells the driver the client streams. Returns the Win32 error.
    DWORD Start() {
        event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD error = IsopumpTest::Value(h_, isopump::kMsgBlockFrames, isopump::kModeSet, B_);
        if (error) return error;
        isopump::InitBuffersInput in{reinterpret_cast<std::uint64_t>(event_)};
        error = IsopumpTest::Control(h_, isopump::kIoCtlInitBuffers, &in, sizeof in, &buffers_, sizeof buffers_);
        if (error) return error;
        info_ = reinterpret_cast<isopump::AsioInfo*>(buffers_.asioInfo);
        record_ = reinterpret_cast<const std::uint8_t*>(buffers_.recordBuffers);
        clipped_ = reinterpret_cast<std::uint8_t*>(buffers_.clippedJoinedPlayback);
        unclipped_ = reinterpret_cast<std::uint8_t*>(buffers_.unclippedJoinedPlayback);
        if (joins_) firstBlock_ = processed_ = info_->asioBlockCount;
        return IsopumpTest::Value(h_, isopump::kMsgClientStreaming, isopump::kModeSet, 1);
    }

    // Runs the block loop until `blocks` blocks were processed or `onBlock` says stop, waiting
    // at most 100 ms per block. Returns the blocks processed.
    std::uint64_t Run(std::uint64_t blocks) {
        std::uint64_t done = 0;
        while (done < blocks && !stop) {
            std::uint64_t count = info_->asioBlockCount;
            if (count < processed_) {  // the stream restarted: counting begins again
                processed_ = 0;
                firstBlock_ = 0;
                ++restarts;
                continue;
            }
            if (count == processed_) {
                ResetEvent(event_);
                if (info_->asioBlockCount != count) continue;
                if (WaitForSingleObject(event_, 100) == WAIT_TIMEOUT) {
                    ++timeouts;
                    if (timeouts > 20) break;  // the stream is gone
                }
                continue;
            }
            if (count > processed_ + 1) skipped += count - processed_ - 1;
            // Two blocks behind, the block's ring block is being played: its output would come
            // too late (a contract client then skips its output). A client that joins waits
            // for a block it is on time for before its first output: one block behind, the
            // device may already be reading the start of the ring block.
            late_ = joins_ && count >= processed_ + (firstWritten_ == 0 ? 2 : 3);
            ProcessBlock(processed_ + 1);
            ++processed_;
            ++done;
            if (onBlock) onBlock(processed_);
        }
        return done;
    }

    void Stop() {
        IsopumpTest::Value(h_, isopump::kMsgClientStreaming, isopump::kModeSet, 0);
        CloseHandle(event_);
    }

    // Capture sample of channel c for every capture frame the client read, in order.
    std::vector<float> captured[12];
    std::uint64_t timeouts = 0;
    std::uint64_t restarts = 0;
    std::uint64_t skipped = 0;
    // Ends Run at the next block, from another thread.
    std::atomic<bool> stop{false};
    // Called after every processed block with the block's number.
    std::function<void(std::uint64_t)> onBlock;
    std::uint64_t processed() const { return processed_; }
    // The block count the client began at: its output frame o belongs to block
    // firstBlock() + 1 + o / B.
    std::uint64_t firstBlock() const { return firstBlock_; }
    // The first block whose output the client wrote (0 while none).
    std::uint64_t firstWritten() const { return firstWritten_; }
    isopump::AsioInfo* info() const { return info_; }
    const isopump::InitBuffersOutput& buffers() const { return buffers_; }

private:
    void ProcessBlock(std::uint64_t b) {
        const std::uint32_t half = static_cast<std::uint32_t>(b % 2);
        for (unsigned c = 0; c < 12; ++c) {
            const std::uint8_t* base = record_ + isopump::RecordHalfOffset(c, half, B_);
            for (std::uint32_t s = 0; s < B_; ++s) {
                float v;
                std::memcpy(&v, base + 4 * s, 4);
                captured[c].push_back(v);
            }
        }
        WriteOutput(b);
    }

    // The block's output (frames (b-1)B to bB-1 of the client's output) into ring block
    // (b + 3) mod n, its first frames into the extra region while that is being filled.
    void WriteOutput(std::uint64_t b) {
        if (late_) return;
        if (firstWritten_ == 0) firstWritten_ = b;
        const std::uint32_t n = static_cast<std::uint32_t>(info_->ringBlockCount);
        const std::uint32_t slot = static_cast<std::uint32_t>((b + 3) % n);
        const std::uint64_t first = (b - firstBlock_ - 1) * B_;  // the block's first output frame
        if (info_->streamingClientCount >= 2) {
            MixOutput(slot, first);
            return;
        }
        std::uint32_t e = 0;
        if (slot == 0) {
            info_->extraRemainingBytes = static_cast<std::uint32_t>(info_->extraRequestBytes);
            info_->extraOffsetBytes = 0;
            info_->extraRequestBytes = 0;
        }
        if (slot == 0 || info_->extraPending) {
            e = std::min<std::uint32_t>(info_->extraRemainingBytes / 40, B_);
            std::uint8_t* extra = clipped_ + std::size_t{40} * B_ * n + info_->extraOffsetBytes;
            info_->extraRemainingBytes = info_->extraRemainingBytes - 40 * e;
            info_->extraOffsetBytes = info_->extraOffsetBytes + 40 * e;
            WriteFrames(extra, first, e);
            info_->extraPending = info_->extraRemainingBytes != 0 ? 1 : 0;
        }
        if (!info_->extraPending) {
            info_->extraRemainingBytes = 0;
            info_->extraOffsetBytes = 0;
        }
        WriteFrames(clipped_ + std::size_t{40} * B_ * slot + 40 * e, first + e, B_ - e);
    }

    // The output sample of frame o on channel c: silence on the channels the client does not
    // play.
    float Sample(std::uint64_t o, unsigned c) const {
        return c >= firstChannel_ && c < firstChannel_ + channels_ ? OutputSample(o, c) : 0.0f;
    }

    void WriteFrames(std::uint8_t* to, std::uint64_t first, std::uint32_t frames) const {
        for (std::uint32_t f = 0; f < frames; ++f)
            for (unsigned c = 0; c < 10; ++c) {
                float v = Sample(first + f, c);
                std::memcpy(to + 40 * f + 4 * c, &v, 4);
            }
    }

    // Several clients: every sample is added into the unclipped ring (an exchange loop on its
    // 32 bits), then the client counts itself; the one completing the count publishes the
    // block clipped to [-1, 1] (its first frames into the extra region while that is being
    // filled), zeroes the mix and its count.
    void MixOutput(std::uint32_t slot, std::uint64_t first) {
        const std::uint32_t n = static_cast<std::uint32_t>(info_->ringBlockCount);
        auto* mix = reinterpret_cast<LONG volatile*>(unclipped_ + std::size_t{40} * B_ * slot);
        for (std::uint32_t f = 0; f < B_; ++f)
            for (unsigned c = 0; c < 10; ++c) {
                if (Sample(first + f, c) == 0.0f) continue;
                LONG volatile* word = mix + 10 * f + c;
                for (LONG seen = *word;;) {
                    float sum;
                    std::memcpy(&sum, &seen, 4);
                    sum += Sample(first + f, c);
                    LONG replacement;
                    std::memcpy(&replacement, &sum, 4);
                    const LONG before = InterlockedCompareExchange(word, replacement, seen);
                    if (before == seen) break;
                    seen = before;
                }
            }
        auto* count = reinterpret_cast<LONG volatile*>(
            reinterpret_cast<std::uint8_t*>(info_) + offsetof(isopump::AsioInfo, mixDoneCount) +
            4 * slot);
        const LONG previous = InterlockedExchangeAdd(count, 1);
        if (static_cast<std::uint32_t>(previous) != info_->streamingClientCount - 1) return;
        auto publish = [&](std::uint8_t* to, std::uint32_t from, std::uint32_t frames) {
            for (std::uint32_t i = 0; i < 10 * frames; ++i) {
                float v;
                std::memcpy(&v, const_cast<const LONG*>(mix + 10 * from + i), 4);
                v = std::clamp(v, -1.0f, 1.0f);
                std::memcpy(to + 4 * i, &v, 4);
            }
        };
        std::uint32_t e = 0;
        bool extra = info_->extraPending != 0;
        if (slot == 0 && info_->extraRequestBytes / 40 != 0) {
            info_->extraRemainingBytes = static_cast<std::uint32_t>(info_->extraRequestBytes);
            info_->extraRequestBytes = 0;
            extra = true;
        }
        if (extra) {
            e = std::min<std::uint32_t>(info_->extraRemainingBytes / 40, B_);
            publish(clipped_ + std::size_t{40} * B_ * n + info_->extraOffsetBytes, 0, e);
            info_->extraRemainingBytes = info_->extraRemainingBytes - 40 * e;
            info_->extraOffsetBytes = info_->extraOffsetBytes + 40 * e;
            info_->extraPending = info_->extraRemainingBytes != 0 ? 1 : 0;
        }
        if (!info_->extraPending) {
            info_->extraRemainingBytes = 0;
            info_->extraOffsetBytes = 0;
        }
        publish(clipped_ + std::size_t{40} * B_ * slot + 40 * e, e, B_ - e);
        std::memset(const_cast<LONG*>(mix), 0, std::size_t{40} * B_);
        InterlockedExchange(count, 0);
    }

    HANDLE h_;
    const std::uint32_t B_;
    HANDLE event_ = nullptr;
    isopump::InitBuffersOutput buffers_{};
    isopump::AsioInfo* info_ = nullptr;
    const std::uint8_t* record_ = nullptr;
    std::uint8_t* clipped_ = nullptr;
    std::uint8_t* unclipped_ = nullptr;
    const unsigned firstChannel_ = 0;
    const unsigned channels_ = 10;
    const bool joins_ = false;
    std::uint64_t firstBlock_ = 0;
    std::uint64_t firstWritten_ = 0;
    std::uint64_t processed_ = 0;
    bool late_ = false;
};

}  // namespace isopumptest
