// What the host plays and how it recognises it when it comes back.
//
// Tagged samples: output frame f of channel c is an exact float in (0, 1) from which both
// the frame (modulo kTagPeriod) and the channel can be read back, so an input that carries the
// host's own output shows exactly which output frame arrived where: the round trip in frames,
// and any dropped, repeated or altered sample.
//
// The loopback check follows the host's frame counter: the input frames of every buffer switch
// have the same indices as the output frames written in it. Streaming comes in segments (one
// per start of the buffers); within a segment, once the host's own output first comes back,
// every later input frame of every checked channel must be the output frame exactly one round
// trip earlier, bit for bit. Before that, silence and older segments' output may pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace asiohost {

// Frames before the tags repeat: about 21.8 s at 48 kHz.
inline constexpr std::uint64_t kTagPeriod = (1u << 20) - 1;

// The tag of output frame `frame` on channel `channel` (0 to 15); never 0.
float TagSample(std::uint64_t frame, unsigned channel);
// The frame (modulo kTagPeriod) and channel of a tag; false when the value cannot be one.
bool DecodeTag(float value, std::uint64_t* frameInPeriod, unsigned* channel);
// The tags of `count` output frames from `first` on, on channel `channel`, into `out`.
void TagFrames(std::uint64_t first, unsigned channel, float* out, std::size_t count);

struct LoopbackResult {
    std::uint64_t framesChecked = 0;       // input samples that carried the expected output sample
    std::uint64_t mismatches = 0;          // input samples that did not
    std::uint64_t framesBeforeReturn = 0;  // samples before the output first came back
    // Output frame to the input frame where it reappears, in the latest segment that saw its
    // output come back; -1 when none did.
    std::int64_t roundTripFrames = -1;
    // Every segment that saw its output come back measured the same round trip.
    bool roundTripSteady = true;
    std::string firstMismatch;            // what the first mismatch was, for the report
    std::int64_t lastMismatchFrame = -1;  // input frame of the latest mismatch

    bool bitExact() const { return framesChecked > 0 && mismatches == 0; }
};

class LoopbackCheck {
public:
    // A new segment whose first output frame is `firstFrame`.
    void BeginSegment(std::uint64_t firstFrame);
    // Input sample of frame `frame` on input channel `input`, which carries output channel
    // `output`. Frames must come in order (all channels of a frame before the next frame).
    void Check(std::uint64_t frame, unsigned input, unsigned output, float value);

    // One input's samples of a block, and the output it carries.
    struct BlockInput {
        const float* samples;
        unsigned output;
    };
    // Checks `frames` frames from `first` on of every input at once, as Check would one by one;
    // only for a block in which the output has come back already and every sample is the
    // output frame one round trip earlier. False, with nothing counted, for any other block:
    // the caller then checks it sample by sample.
    bool CheckExactBlock(std::uint64_t first, std::size_t frames, const BlockInput* inputs,
                         std::size_t count);

    // Takes the state before a block, so that a block can be undone (a driver that bails
    // hands the host one more buffer switch that carries no new audio).
    void Mark() { marked_ = state_; }
    void UndoToMark() { state_ = marked_; }

    const LoopbackResult& result() const { return state_.result; }

private:
    void Mismatch(std::uint64_t frame, unsigned input, const std::string& what);

    struct State {
        LoopbackResult result;
        std::uint64_t segmentFirst = 0;
        bool returned = false;  // the segment's output has come back
        std::int64_t roundTrip = -1;
        std::int64_t firstRoundTrip = -1;  // over all segments
    };
    State state_;
    State marked_;
};

}  // namespace asiohost
