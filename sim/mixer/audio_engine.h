// The mixer's audio engine: the capture stream it sends, the playback stream it receives and
// plays, and the records a test reads back. Not thread-safe: the mixer's lock guards it.
//
// Capture: the packet of microframe m carries the frames of that microframe by the sample
// clock (sample_clock.h), 12 little-endian floats per frame, channel 0 first.
//
// Playback: the mixer plays received frames through a small FIFO. The first packet of a stream,
// arriving in microframe p, is played from device frame FramesBefore(p) + kPlaybackLeadFrames
// on; every later frame plays right after the one before it. When a packet arrives after the
// FIFO ran dry (its first frame would play late), the frames missing meanwhile count as
// underrun frames and the FIFO starts again with the same lead. After kPlaybackIdleFrames
// without data the mixer takes the stream as stopped (no underrun is counted for that gap): the
// next packet starts a new stream. Frames that would fill the FIFO beyond kPlaybackFifoFrames
// are dropped and counted as overrun frames. A playback frame played at device frame x comes
// back on a loopback capture channel at device frame x + D (the loopback delay).
//
// Packet lengths: the host answers each capture packet with a playback packet of the same frame
// count some fixed number of microframes later. The engine keeps the frame count of every
// capture packet sent (by microframe) and of every playback packet received, and compares the
// two for an offset a test gives (CheckPlaybackLengths); capture packets sent with a fault are
// left out of the comparison.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "sim/mixer/capture_sources.h"
#include "sim/mixer/sample_clock.h"
#include "sim/usb/device_model.h"

namespace mixer {

inline constexpr std::uint32_t kCaptureFrameBytes = kCaptureChannels * 4;    // 48
inline constexpr std::uint32_t kPlaybackFrameBytes = kPlaybackChannels * 4;  // 40
inline constexpr std::uint32_t kPlaybackLeadFrames = 12;
inline constexpr std::uint32_t kPlaybackIdleFrames = 2400;  // 50 ms
inline constexpr std::uint32_t kPlaybackFifoFrames = 384;   // 8 ms
inline constexpr std::uint32_t kMaxLoopbackDelayFrames = 48000;
inline constexpr std::uint32_t kDefaultLoopbackDelayFrames = 64;
inline constexpr std::uint64_t kNotPlayed = UINT64_MAX;

enum class CaptureFault {
    kNone,
    kEmpty,        // a packet of length 0
    kOverLong,     // 350 bytes claimed (more than the 336 reserved)
    kOddLength,    // the last frame cut short: not a multiple of 48 bytes
    kPacketError,  // the packet fails with USBD_STATUS_XACT_ERROR
};

struct PlaybackFrame {
    std::uint64_t seq = 0;  // frames received since the mixer was made
    std::uint32_t usbFrame = 0;
    std::uint8_t microframe = 0;
    std::uint64_t playIndex = kNotPlayed;  // device frame at which it played
    std::array<float, kPlaybackChannels> samples{};
};

struct AudioCounters {
    std::uint64_t capturePackets = 0;
    std::uint64_t captureFrames = 0;
    std::uint64_t faultedCapturePackets = 0;
    std::uint64_t playbackPackets = 0;
    std::uint64_t playbackFrames = 0;
    std::uint64_t underrunFrames = 0;
    std::uint64_t overrunFrames = 0;
    std::uint64_t playbackStarts = 0;
    std::uint64_t oddPlaybackPackets = 0;  // length not a multiple of 40 bytes
};

struct LengthCheck {
    std::uint64_t checked = 0;
    std::uint64_t mismatches = 0;
};

class AudioEngine {
public:
    explicit AudioEngine(std::size_t recordFrames);

    SampleClock& clock() { return clock_; }
    const SampleClock& clock() const { return clock_; }
    void SetSource(unsigned channel, CaptureSource source) {
        sources_.at(channel) = std::move(source);
    }
    const CaptureSource& source(unsigned channel) const { return sources_.at(channel); }
    void SetLoopbackDelay(std::uint32_t frames) { loopbackDelay_ = frames; }
    std::uint32_t loopbackDelay() const { return loopbackDelay_; }

    // The capture packet of microframe m, written into `buffer` (no byte past its end); returns
    // the length sent. `silent`: every channel carries silence (the loader runs).
    usbsim::IsoInResult Capture(std::uint64_t m, std::span<std::uint8_t> buffer, CaptureFault fault,
                                bool silent);
    // A playback packet received in microframe m. `play`: false while the mixer does not play
    // (the loader runs): the frames are recorded but not played.
    void Playback(std::uint64_t m, std::uint32_t usbFrame, unsigned microframe,
                  std::span<const std::uint8_t> data, bool play);
    // The host closed the playback stream (setting 0, deconfiguration, removal).
    void StopPlayback() { playing_ = false; }

    // Recorded playback frames with seq >= fromSeq still in the record, at most `max`.
    std::vector<PlaybackFrame> PlaybackRecord(std::uint64_t fromSeq, std::size_t max) const;
    std::uint64_t nextPlaybackSeq() const { return nextSeq_; }
    LengthCheck CheckPlaybackLengths(std::uint32_t offsetMicroframes) const;
    const AudioCounters& counters() const { return counters_; }

private:
    struct Played {
        std::uint64_t index = kNotPlayed;
        std::array<float, kPlaybackChannels> samples{};
    };
    struct PacketFrames {
        std::uint64_t microframe = UINT64_MAX;
        std::uint32_t frames = 0;
        bool faulted = false;
    };

    // The frame played one loopback delay before device frame `frame`; null when none was.
    const Played* PlayedAt(std::uint64_t frame) const;

    SampleClock clock_;
    std::array<CaptureSource, kCaptureChannels> sources_{};
    std::uint32_t loopbackDelay_ = kDefaultLoopbackDelayFrames;

    bool playing_ = false;
    std::uint64_t nextPlay_ = 0;
    std::vector<Played> played_;  // by play index, modulo its size

    std::vector<PlaybackFrame> record_;  // by seq, modulo its size
    std::uint64_t nextSeq_ = 0;
    std::size_t recordNext_ = 0;  // where frame nextSeq_ goes

    std::vector<PacketFrames> captureHistory_;   // by microframe, modulo its size
    std::vector<PacketFrames> playbackHistory_;  // in arrival order, modulo its size
    std::uint64_t playbackHistoryCount_ = 0;

    AudioCounters counters_;
};

}  // namespace mixer
