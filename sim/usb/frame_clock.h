// The bus's time base: 1-ms frames of eight 125-us microframes on the machine's clock.
//
// Frame indices count frames since the machine started (frame index i spans interrupt time
// [i ms, i+1 ms)); the 32-bit frame number that the bus reports is kFrameNumberBase plus the
// index, so it is never 0 and wraps only after some 49 days. Work that the controller does at
// a boundary happens at the boundary's instant: an observer in virtual time that wants to see
// it waits until a moment after, for example the middle of the microframe (MicroframeMiddle).
#pragma once

#include <cstdint>

#include "platform/clock/clock.h"

namespace usbsim {

constexpr std::uint32_t kFrameNumberBase = 0x1000;
constexpr unsigned kMicroframesPerFrame = 8;
constexpr machine::Time kTicksPerFrame = machine::kTicksPerMillisecond;
constexpr machine::Time kTicksPerMicroframe = kTicksPerFrame / kMicroframesPerFrame;

// Frame indices are signed so that a frame number from before the machine started still
// converts; the controller never runs such a frame.
using FrameIndex = std::int64_t;

constexpr FrameIndex FrameIndexAt(machine::Time time) {
    return static_cast<FrameIndex>(time / kTicksPerFrame);
}

constexpr std::uint32_t FrameNumberOf(FrameIndex index) {
    return static_cast<std::uint32_t>(kFrameNumberBase + static_cast<std::uint64_t>(index));
}

// The frame index that a 32-bit frame number names: the one within 2^31 frames of `near`.
constexpr FrameIndex FrameIndexOf(std::uint32_t frameNumber, FrameIndex near) {
    auto delta = static_cast<std::int32_t>(frameNumber - FrameNumberOf(near));
    return near + delta;
}

constexpr machine::Time FrameStart(FrameIndex index) {
    return static_cast<machine::Time>(index) * kTicksPerFrame;
}

constexpr machine::Time MicroframeStart(FrameIndex index, unsigned microframe) {
    return FrameStart(index) + microframe * kTicksPerMicroframe;
}

constexpr machine::Time MicroframeMiddle(FrameIndex index, unsigned microframe) {
    return MicroframeStart(index, microframe) + kTicksPerMicroframe / 2;
}

// The bus's frame number now.
inline std::uint32_t CurrentFrameNumber() {
    return FrameNumberOf(FrameIndexAt(machine::InterruptTime()));
}

}  // namespace usbsim
