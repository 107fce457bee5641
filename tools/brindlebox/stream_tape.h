// The audio that `brindlebox stream` plays and records, and what the recording says of it.
//
// The host plays the file after a lead-in of silence, by when the stream has settled; the
// recording starts at the same moment, so it holds one round trip of silence, then the file,
// then the silence the host plays after it. Everything from the round trip on is checked: the
// file sample for sample, then silence.
//
// Frames are counted on the host's frame counter (the stream's first frame is 0), on which the
// input and output frames of one block have the same indices. The tape keeps, for every frame
// where a block began, what that block's arrival told of the host's timing, so that the
// comparison can tell mismatches that the host's own lateness explains (block_schedule.h) from
// the drivers' losses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/asio-host/asio_host.h"

namespace brindlebox {

inline constexpr int kStreamRate = 48000;

struct Tape {
    static constexpr std::size_t kLeadIn = kStreamRate / 4;

    int channels = 0;
    std::vector<float> played;  // interleaved
    std::size_t playFrames = 0;
    std::vector<float> recorded;  // interleaved; recordFrames of room
    std::size_t recordFrames = 0;
    std::size_t recordedFrames = 0;
    // Per host frame up to the recording's end: the marks of the block that began there.
    std::vector<std::uint8_t> blockMarks;

    static constexpr std::uint8_t kBlockBegins = 1;
    static constexpr std::uint8_t kPreviousLate = 2;
    static constexpr std::uint8_t kRestarted = 4;

    // Room for `frames` of recording (silence) and their blocks' marks.
    void Prepare(std::size_t frames);
    // One block, on the driver's thread: writes the played audio to the outputs and takes the
    // inputs. Allocates nothing.
    void Block(const asiohost::AudioBlock& block);
};

struct TapeComparison {
    // From a played frame to the recorded frame where it came back; -1 when nothing did.
    std::int64_t lag = -1;
    std::uint64_t framesChecked = 0;  // recorded frames from the round trip on
    std::uint64_t samplesRight = 0;   // of their samples (all channels), the ones as played
    std::uint64_t mismatches = 0;     // and the others
    // Of the mismatches, those in the blocks from one the host was late for to
    // kLateShadowBlocks after it.
    std::uint64_t mismatchesAfterLateBlocks = 0;
    bool wholeFile = false;     // the recording holds the whole file after the round trip
    std::string firstMismatch;  // where the first mismatch was and what it was, for the report
};

// Finds the round trip where the first sound of the file reappears first in the recording,
// and checks every recorded sample from there on.
TapeComparison CompareTape(const Tape& tape);

}  // namespace brindlebox
