#include "sim/mixer/audio_engine.h"

#include <algorithm>
#include <cstring>

namespace mixer {

namespace {

constexpr std::size_t kPlayedFrames = 1u << 16;  // more than the longest delay plus the FIFO
constexpr std::size_t kHistoryPackets = 1u << 16;
constexpr std::uint32_t kOverLongBytes = 350;

static_assert(kPlayedFrames > kMaxLoopbackDelayFrames + kPlaybackFifoFrames + 8 * 7);
// Both rings are indexed by masking, not by division: this runs for every sample of the stream.
static_assert((kPlayedFrames & (kPlayedFrames - 1)) == 0);
static_assert((kHistoryPackets & (kHistoryPackets - 1)) == 0);

}  // namespace

AudioEngine::AudioEngine(std::size_t recordFrames)
    : played_(kPlayedFrames),
      record_(std::max<std::size_t>(recordFrames, 1)),
      captureHistory_(kHistoryPackets),
      playbackHistory_(kHistoryPackets) {}

const AudioEngine::Played* AudioEngine::PlayedAt(std::uint64_t frame) const {
    if (frame < loopbackDelay_) return nullptr;
    const std::uint64_t at = frame - loopbackDelay_;
    const Played& p = played_[at & (kPlayedFrames - 1)];
    return p.index == at ? &p : nullptr;
}

usbsim::IsoInResult AudioEngine::Capture(std::uint64_t m, std::span<std::uint8_t> buffer,
                                         CaptureFault fault, bool silent) {
    const std::uint32_t frames = clock_.FramesIn(m);
    const std::uint64_t first = clock_.FramesBefore(m);
    PacketFrames& history = captureHistory_[m & (kHistoryPackets - 1)];
    history = {m, frames, fault != CaptureFault::kNone};
    ++counters_.capturePackets;
    if (fault != CaptureFault::kNone) ++counters_.faultedCapturePackets;
    if (fault == CaptureFault::kEmpty) return {0, USBD_STATUS_SUCCESS};
    if (fault == CaptureFault::kPacketError) return {0, USBD_STATUS_XACT_ERROR};

    counters_.captureFrames += frames;
    for (std::uint32_t f = 0; f < frames; ++f) {
        // What the loopback brings back in this frame: the frame played one delay earlier.
        const Played* played = silent ? nullptr : PlayedAt(first + f);
        for (unsigned c = 0; c < kCaptureChannels; ++c) {
            const std::size_t at = (std::size_t{f} * kCaptureChannels + c) * 4;
            if (at + 4 > buffer.size()) break;
            float value = 0.0f;
            if (!silent) {
                const CaptureSource& s = sources_[c];
                if (s.kind != SourceKind::kLoopback)
                    value = SourceSample(s, first + f, c);
                else if (played && s.playbackChannel < kPlaybackChannels)
                    value = played->samples[s.playbackChannel];
            }
            std::memcpy(&buffer[at], &value, 4);  // the host is little-endian, as the stream
        }
    }
    const std::uint32_t length = frames * kCaptureFrameBytes;
    if (fault == CaptureFault::kOverLong) return {kOverLongBytes, USBD_STATUS_SUCCESS};
    if (fault == CaptureFault::kOddLength)
        return {length - kCaptureFrameBytes + 20, USBD_STATUS_SUCCESS};
    return {length, USBD_STATUS_SUCCESS};
}

void AudioEngine::Playback(std::uint64_t m, std::uint32_t usbFrame, unsigned microframe,
                           std::span<const std::uint8_t> data, bool play) {
    const auto frames = static_cast<std::uint32_t>(data.size() / kPlaybackFrameBytes);
    ++counters_.playbackPackets;
    counters_.playbackFrames += frames;
    if (data.size() % kPlaybackFrameBytes != 0) ++counters_.oddPlaybackPackets;
    playbackHistory_[playbackHistoryCount_++ & (kHistoryPackets - 1)] = {m, frames, false};

    const std::uint64_t now = clock_.FramesBefore(m);
    std::uint32_t room = 0;
    if (play) {
        const auto fill = static_cast<std::int64_t>(nextPlay_ - now);
        if (!playing_ || fill < -static_cast<std::int64_t>(kPlaybackIdleFrames)) {
            playing_ = true;
            ++counters_.playbackStarts;
            nextPlay_ = now + kPlaybackLeadFrames;
        } else if (fill < 0) {
            counters_.underrunFrames += static_cast<std::uint64_t>(-fill);
            nextPlay_ = now + kPlaybackLeadFrames;
        }
        const auto level = static_cast<std::uint32_t>(nextPlay_ - now);
        room = level >= kPlaybackFifoFrames ? 0 : kPlaybackFifoFrames - level;
    } else {
        playing_ = false;
    }

    for (std::uint32_t f = 0; f < frames; ++f) {
        PlaybackFrame& r = record_[recordNext_];
        if (++recordNext_ == record_.size()) recordNext_ = 0;  // nextSeq_ modulo the size
        r.seq = nextSeq_++;
        r.usbFrame = usbFrame;
        r.microframe = static_cast<std::uint8_t>(microframe);
        std::memcpy(r.samples.data(), &data[std::size_t{f} * kPlaybackFrameBytes],
                    kPlaybackFrameBytes);
        r.playIndex = kNotPlayed;
        if (!play) continue;
        if (f >= room) {
            ++counters_.overrunFrames;
            continue;
        }
        r.playIndex = nextPlay_++;
        Played& p = played_[r.playIndex & (kPlayedFrames - 1)];
        p.index = r.playIndex;
        p.samples = r.samples;
    }
    // An empty packet plays nothing: the FIFO runs down, and the next packet finds the frames
    // it missed as an underrun.
}

std::vector<PlaybackFrame> AudioEngine::PlaybackRecord(std::uint64_t fromSeq,
                                                       std::size_t max) const {
    const std::uint64_t oldest = nextSeq_ > record_.size() ? nextSeq_ - record_.size() : 0;
    std::vector<PlaybackFrame> out;
    for (std::uint64_t s = std::max(fromSeq, oldest); s < nextSeq_ && out.size() < max; ++s)
        out.push_back(record_[s % record_.size()]);
    return out;
}

LengthCheck AudioEngine::CheckPlaybackLengths(std::uint32_t offsetMicroframes) const {
    LengthCheck result;
    const std::uint64_t count =
        std::min<std::uint64_t>(playbackHistoryCount_, playbackHistory_.size());
    for (std::uint64_t i = playbackHistoryCount_ - count; i < playbackHistoryCount_; ++i) {
        const PacketFrames& out = playbackHistory_[i & (kHistoryPackets - 1)];
        if (out.microframe < offsetMicroframes) continue;
        const std::uint64_t source = out.microframe - offsetMicroframes;
        const PacketFrames& in = captureHistory_[source & (kHistoryPackets - 1)];
        if (in.microframe != source || in.faulted) continue;
        ++result.checked;
        if (in.frames != out.frames) ++result.mismatches;
    }
    return result;
}

}  // namespace mixer
