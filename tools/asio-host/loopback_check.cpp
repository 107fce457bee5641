#include "tools/asio-host/loopback_check.h"

#include <cmath>
#include <cstdio>

namespace asiohost {
namespace {

constexpr float kTagScale = 16777216.0f;  // 2^24
constexpr std::uint32_t kTagLimit = 1u << 24;

}  // namespace

float TagSample(std::uint64_t frame, unsigned channel) {
    const std::uint32_t k =
        static_cast<std::uint32_t>(((frame % kTagPeriod) + 1) << 4) | (channel & 15u);
    return static_cast<float>(k) / kTagScale;
}

void TagFrames(std::uint64_t first, unsigned channel, float* out, std::size_t count) {
    // TagSample for consecutive frames, without a division per frame.
    std::uint32_t inPeriod = static_cast<std::uint32_t>(first % kTagPeriod);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t k = ((inPeriod + 1) << 4) | (channel & 15u);
        out[i] = static_cast<float>(k) / kTagScale;
        if (++inPeriod == kTagPeriod) inPeriod = 0;
    }
}

bool DecodeTag(float value, std::uint64_t* frameInPeriod, unsigned* channel) {
    if (!(value > 0.0f && value < 1.0f)) return false;
    const float scaled = value * kTagScale;
    if (scaled != std::floor(scaled)) return false;
    const auto k = static_cast<std::uint32_t>(scaled);
    if (k < 16 || k >= kTagLimit) return false;
    *frameInPeriod = (k >> 4) - 1;
    *channel = k & 15u;
    return true;
}

bool LoopbackCheck::CheckExactBlock(std::uint64_t first, std::size_t frames,
                                    const BlockInput* inputs, std::size_t count) {
    // Once the output has come back, a sample passes when it is the tag of the output frame one
    // round trip earlier, on its own output channel, from this segment.
    if (!state_.returned || state_.roundTrip < 0) return false;
    const auto roundTrip = static_cast<std::uint64_t>(state_.roundTrip);
    if (roundTrip >= kTagPeriod || first < roundTrip || first - roundTrip < state_.segmentFirst)
        return false;
    constexpr std::size_t kChunk = 64;
    float expected[kChunk];
    for (std::size_t c = 0; c < count; ++c) {
        for (std::size_t done = 0; done < frames; done += kChunk) {
            const std::size_t n = frames - done < kChunk ? frames - done : kChunk;
            TagFrames(first + done - roundTrip, inputs[c].output, expected, n);
            const float* samples = inputs[c].samples + done;
            bool same = true;
            for (std::size_t i = 0; i < n; ++i) same &= samples[i] == expected[i];
            if (!same) return false;
        }
    }
    state_.result.framesChecked += static_cast<std::uint64_t>(frames) * count;
    return true;
}

void LoopbackCheck::BeginSegment(std::uint64_t firstFrame) {
    state_.segmentFirst = firstFrame;
    state_.returned = false;
    state_.roundTrip = -1;
    marked_ = state_;
}

void LoopbackCheck::Mismatch(std::uint64_t frame, unsigned input, const std::string& what) {
    state_.result.lastMismatchFrame = static_cast<std::int64_t>(frame);
    if (state_.result.mismatches++ == 0) {
        char text[160];
        std::snprintf(text, sizeof text, "input %u, frame %llu: ", input,
                      static_cast<unsigned long long>(frame));
        state_.result.firstMismatch = text + what;
    }
}

void LoopbackCheck::Check(std::uint64_t frame, unsigned input, unsigned output, float value) {
    std::uint64_t inPeriod = 0;
    unsigned channel = 0;
    const bool tagged = DecodeTag(value, &inPeriod, &channel);
    // The output frame the sample came from: the latest one at or before this input frame
    // with that tag.
    std::uint64_t source = 0;
    bool ours = false;
    if (tagged) {
        const std::uint64_t back = (frame % kTagPeriod + kTagPeriod - inPeriod) % kTagPeriod;
        if (back <= frame) {
            source = frame - back;
            ours = channel == output && source >= state_.segmentFirst;
        }
    }
    if (!state_.returned) {
        if (!ours) {
            // Before the output comes back: silence, or what an earlier segment played. Other
            // values are damage.
            if (value == 0.0f || (tagged && channel == output)) {
                ++state_.result.framesBeforeReturn;
            } else {
                char text[96];
                std::snprintf(text, sizeof text, "%.9g before the output came back", value);
                Mismatch(frame, input, text);
            }
            return;
        }
        state_.returned = true;
        state_.roundTrip = static_cast<std::int64_t>(frame - source);
        if (state_.firstRoundTrip < 0) state_.firstRoundTrip = state_.roundTrip;
        if (state_.roundTrip != state_.firstRoundTrip) state_.result.roundTripSteady = false;
        state_.result.roundTripFrames = state_.roundTrip;
    }
    if (!ours) {
        char text[128];
        if (value == 0.0f)
            std::snprintf(text, sizeof text, "silence where output frame %lld belongs",
                          static_cast<long long>(frame) - state_.roundTrip);
        else if (tagged && channel == output)
            std::snprintf(text, sizeof text, "output frame %llu, from before this segment",
                          static_cast<unsigned long long>(source));
        else if (tagged)
            std::snprintf(text, sizeof text, "a sample of output channel %u (expected %u)", channel,
                          output);
        else
            std::snprintf(text, sizeof text, "%.9g is no output sample", value);
        Mismatch(frame, input, text);
        return;
    }
    if (static_cast<std::int64_t>(frame - source) != state_.roundTrip) {
        char text[128];
        std::snprintf(text, sizeof text, "output frame %llu after %llu frames (round trip %lld)",
                      static_cast<unsigned long long>(source),
                      static_cast<unsigned long long>(frame - source),
                      static_cast<long long>(state_.roundTrip));
        Mismatch(frame, input, text);
        return;
    }
    ++state_.result.framesChecked;
}

}  // namespace asiohost
