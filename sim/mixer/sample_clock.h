// The mixer's sample clock: 48000 frames per second at its nominal rate, optionally off by a
// drift in parts per million, counted against the bus's 125-us microframes.
//
// Microframe m (microframes since the machine started: frame index x 8 + microframe) carries
// the frames whose absolute index lies in [FramesBefore(m), FramesBefore(m + 1)), with
//     FramesBefore(m) = f0 + floor((m - m0) x 6 x (1000000 + ppm) / 1000000)
// where (m0, f0) is the anchor of the drift in force at m: (0, 0) at start, and at every change
// the microframe it takes effect and the frames before it. At 0 ppm every
// microframe carries exactly 6 frames; a drift makes some carry 5 or 7. The arithmetic depends
// only on the microframe number and the drift, so every run repeats exactly.
#pragma once

#include <cstdint>
#include <vector>

namespace mixer {

inline constexpr std::uint32_t kSampleRate = 48000;
inline constexpr std::uint32_t kNominalFramesPerMicroframe = 6;
// Drifts beyond this would need more than 7 frames in a microframe.
inline constexpr std::int32_t kMaxDriftPpm = 100000;

class SampleClock {
public:
    std::int32_t driftPpm() const { return segments_.back().ppm; }

    // Changes the drift from microframe `at` on (at or after the last change); the frames
    // before it keep their places.
    void SetDrift(std::int32_t ppm, std::uint64_t at) {
        const std::uint64_t f = FramesBefore(at);
        while (segments_.size() > 1 && segments_.back().m0 >= at) segments_.pop_back();
        if (segments_.size() == 1 && segments_.back().m0 >= at)
            segments_.back() = {at, f, ppm};
        else
            segments_.push_back({at, f, ppm});
    }

    std::uint64_t FramesBefore(std::uint64_t m) const {
        auto it = segments_.end() - 1;
        while (it != segments_.begin() && it->m0 > m) --it;
        const __int128 delta = static_cast<__int128>(m) - static_cast<__int128>(it->m0);
        const __int128 scaled = delta * kNominalFramesPerMicroframe * (1000000 + it->ppm);
        __int128 q = scaled / 1000000;
        if (scaled < 0 && q * 1000000 != scaled) --q;  // floor, before the first anchor
        const __int128 f = static_cast<__int128>(it->f0) + q;
        return f < 0 ? 0 : static_cast<std::uint64_t>(f);
    }

    std::uint32_t FramesIn(std::uint64_t m) const {
        return static_cast<std::uint32_t>(FramesBefore(m + 1) - FramesBefore(m));
    }

private:
    struct Segment {
        std::uint64_t m0;
        std::uint64_t f0;
        std::int32_t ppm;
    };
    std::vector<Segment> segments_{{0, 0, 0}};
};

}  // namespace mixer
