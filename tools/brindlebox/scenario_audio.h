// The scenario's own check of the loopback audio: like the host's (loopback_check.h) every
// input sample after the segment's round trip must be the output sample one round trip
// earlier, but it keeps where and how each sample was lost, so that a fault's loss can be told
// from the drivers': per block that lost samples, when it arrived and how many samples of each
// kind (fault_costs.h) it lost; every move of the round trip; every segment's start and the
// moment its output came back; every pause of the blocks.
//
// Within a stretch where frames may be dropped (AllowShiftsUntil), a frame that carries the
// output of every channel at one new round trip moves the check to it: the capture lost or
// gained frames there, and what follows is checked strictly again at the new round trip.
//
// Fed from the host's audio hook on the driver's thread: nothing is allocated once it is made
// (a full record list merges further losses into its last record), and AllowShiftsUntil may
// be called from another thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "tools/asio-host/block_schedule.h"
#include "tools/brindlebox/fault_costs.h"

namespace brindlebox {

// One block as the host handed it over: where it lies, and for each checked input the output
// channel it carries back and its samples.
struct CheckedBlock {
    static constexpr int kMaxPairs = 16;
    double atMs = 0;  // when it arrived, since streaming began
    std::uint64_t segment = 0;
    asiohost::BlockTiming timing;
    std::uint64_t frame = 0;  // the host's frame counter at its first frame
    std::int32_t frames = 0;
    int pairs = 0;
    unsigned input[kMaxPairs] = {};
    unsigned output[kMaxPairs] = {};
    const float* samples[kMaxPairs] = {};
};

struct LossRecord {
    double fromMs = 0;  // arrival of the (first) block
    double toMs = 0;    // arrival of the last block merged into it
    std::uint64_t samples[kLossKinds] = {};
    bool hostLate = false;  // right after a block the host was late for
    std::uint64_t frame = 0;  // input frame of the first loss
    unsigned input = 0;
    unsigned kind = 0;  // LossKind of the first loss
    std::uint64_t total() const;
};

struct ShiftRecord {
    double atMs = 0;
    std::int64_t fromFrames = 0;  // round trip before and after
    std::int64_t toFrames = 0;
};

struct SegmentRecord {
    std::uint64_t segment = 0;
    double firstMs = 0;         // its first block
    double lastMs = 0;          // its latest block
    double audioBackMs = -1;    // the block in which its output first came back
    std::int32_t blockFrames = 0;
    std::int64_t roundTripFrames = -1;  // at its start
};

struct GapRecord {
    double fromMs = 0;  // the block before the pause and the one after it
    double toMs = 0;
};

class ScenarioAudioCheck {
public:
    // Pauses of the blocks as long as this count (the host's time-out).
    static constexpr double kGapMs = 100;

    explicit ScenarioAudioCheck(std::size_t maxRecords = 1u << 15);
    ScenarioAudioCheck(const ScenarioAudioCheck&) = delete;
    ScenarioAudioCheck& operator=(const ScenarioAudioCheck&) = delete;

    // Frames may be dropped or repeated in the blocks that arrive from `fromMs` for `lengthMs`
    // and a round trip and kSettleBlocks blocks more.
    void AllowShifts(double fromMs, double lengthMs);

    void Add(const CheckedBlock& block);
    // The run is over: a block that repeated the half before it as the stream ended carried
    // nothing new (the host does not judge it either), so it is left out.
    void Finish();

    std::uint64_t samplesRight() const { return right_; }
    std::uint64_t samplesWrong() const { return wrong_; }
    std::uint64_t lateBlocks() const { return lateBlocks_; }
    const std::vector<LossRecord>& losses() const { return losses_; }
    const std::vector<ShiftRecord>& shifts() const { return shifts_; }
    const std::vector<SegmentRecord>& segments() const { return segments_; }
    const std::vector<GapRecord>& gaps() const { return gaps_; }
    // The largest round trip (frames) and block (frames) any segment had.
    std::int64_t maxRoundTripFrames() const { return maxRoundTrip_; }
    std::int32_t maxBlockFrames() const { return maxBlock_; }

private:
    void Judge(const CheckedBlock& block);
    void Frame(const CheckedBlock& block, std::int32_t f, bool shiftsAllowed);
    void Lose(const CheckedBlock& block, std::uint64_t frame, unsigned input, unsigned kind);
    bool ShiftsAllowed(double atMs);

    // The block held back because it repeated the half before it.
    CheckedBlock held_;
    std::vector<float> heldSamples_;
    bool holding_ = false;
    const float* lastFirstInput_ = nullptr;
    std::uint64_t lastSegment_ = 0;

    // The segment being checked.
    std::uint64_t segmentFirst_ = 0;
    bool returned_ = false;
    std::int64_t roundTrip_ = -1;

    std::uint64_t right_ = 0;
    std::uint64_t wrong_ = 0;
    std::uint64_t lateBlocks_ = 0;
    std::uint64_t blocksSinceLate_ = UINT64_MAX;
    bool blockLost_ = false;          // the block being judged lost samples
    bool previousRecorded_ = false;   // the block before it did (its record is the last)
    std::int64_t maxRoundTrip_ = -1;
    std::int32_t maxBlock_ = 0;
    std::size_t maxRecords_;
    std::vector<LossRecord> losses_;
    std::vector<ShiftRecord> shifts_;
    std::vector<SegmentRecord> segments_;
    std::vector<GapRecord> gaps_;

    std::mutex shiftLock_;
    double shiftFromMs_ = -1;
    double shiftLengthMs_ = 0;
};

}  // namespace brindlebox
