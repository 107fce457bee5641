#include "tools/brindlebox/scenario_audio.h"

#include <algorithm>
#include <cstdlib>

#include "tools/asio-host/loopback_check.h"

namespace brindlebox {
namespace {

constexpr std::size_t kMaxEvents = 4096;
constexpr double kFramesPerMs = 48.0;

// What one input sample carries.
struct Sample {
    enum Kind { kSilence, kOurs, kOlderSegment, kDamage } kind = kDamage;
    std::int64_t distance = 0;  // kOurs: input frame minus the output frame it carries
};

Sample Classify(float value, std::uint64_t frame, unsigned output, std::uint64_t segmentFirst) {
    if (value == 0.0f) return {Sample::kSilence, 0};
    std::uint64_t inPeriod = 0;
    unsigned channel = 0;
    if (!asiohost::DecodeTag(value, &inPeriod, &channel) || channel != output)
        return {Sample::kDamage, 0};
    // The output frame it came from: the latest one at or before this input frame with the tag.
    const std::uint64_t p = asiohost::kTagPeriod;
    const std::uint64_t back = (frame % p + p - inPeriod) % p;
    if (back > frame) return {Sample::kDamage, 0};
    if (frame - back < segmentFirst) return {Sample::kOlderSegment, 0};
    return {Sample::kOurs, static_cast<std::int64_t>(back)};
}

}  // namespace

std::uint64_t LossRecord::total() const {
    std::uint64_t sum = 0;
    for (std::uint64_t n : samples) sum += n;
    return sum;
}

ScenarioAudioCheck::ScenarioAudioCheck(std::size_t maxRecords) : maxRecords_(maxRecords) {
    heldSamples_.resize(static_cast<std::size_t>(CheckedBlock::kMaxPairs) * 4096);
    losses_.reserve(maxRecords_);
    shifts_.reserve(kMaxEvents);
    segments_.reserve(kMaxEvents);
    gaps_.reserve(kMaxEvents);
}

void ScenarioAudioCheck::AllowShifts(double fromMs, double lengthMs) {
    std::lock_guard guard(shiftLock_);
    shiftFromMs_ = fromMs;
    shiftLengthMs_ = lengthMs;
}

bool ScenarioAudioCheck::ShiftsAllowed(double atMs) {
    double from = 0;
    double length = 0;
    {
        std::lock_guard guard(shiftLock_);
        from = shiftFromMs_;
        length = shiftLengthMs_;
    }
    if (from < 0 || atMs < from) return false;
    const double settle =
        SettleMs(static_cast<double>(std::max<std::int64_t>(roundTrip_, 0)) / kFramesPerMs,
                 maxBlock_ / kFramesPerMs);
    return atMs <= from + length + settle;
}

void ScenarioAudioCheck::Add(const CheckedBlock& block) {
    const bool sameSegment = block.segment == lastSegment_;
    if (holding_) {
        // A block repeated the half before it: judged only when its segment goes on.
        holding_ = false;
        if (sameSegment) Judge(held_);
    }
    const bool repeated = sameSegment && block.pairs > 0 && block.samples[0] == lastFirstInput_;
    lastSegment_ = block.segment;
    lastFirstInput_ = block.pairs > 0 ? block.samples[0] : nullptr;
    const std::size_t need = static_cast<std::size_t>(block.pairs) *
                             static_cast<std::size_t>(std::max(block.frames, 0));
    if (repeated && need <= heldSamples_.size()) {
        held_ = block;
        for (int i = 0; i < block.pairs; ++i) {
            float* copy = heldSamples_.data() + static_cast<std::size_t>(i) * block.frames;
            std::copy_n(block.samples[i], block.frames, copy);
            held_.samples[i] = copy;
        }
        holding_ = true;
        return;
    }
    Judge(block);
}

void ScenarioAudioCheck::Finish() {
    holding_ = false;
}

void ScenarioAudioCheck::Judge(const CheckedBlock& block) {
    if (segments_.empty() || segments_.back().segment != block.segment) {
        segmentFirst_ = block.frame;
        returned_ = false;
        roundTrip_ = -1;
        if (segments_.size() < segments_.capacity())
            segments_.push_back({block.segment, block.atMs, block.atMs, -1, block.frames, -1});
    } else {
        SegmentRecord& segment = segments_.back();
        if (block.atMs - segment.lastMs >= kGapMs && gaps_.size() < gaps_.capacity())
            gaps_.push_back({segment.lastMs, block.atMs});
        segment.lastMs = block.atMs;
    }
    maxBlock_ = std::max(maxBlock_, block.frames);

    // Whose lost samples these are: a block the host was late for disturbs its own audio for
    // kLateShadowBlocks blocks (block_schedule.h), and the block before this one was such a
    // block when this one's arrival says so.
    if (block.timing.previousLate) {
        ++lateBlocks_;
        if (previousRecorded_) losses_.back().hostLate = true;
        blocksSinceLate_ = 0;
    }
    if (blocksSinceLate_ != UINT64_MAX) ++blocksSinceLate_;
    blockLost_ = false;

    const bool shifts = ShiftsAllowed(block.atMs);
    for (std::int32_t f = 0; f < block.frames; ++f) Frame(block, f, shifts);
    previousRecorded_ = blockLost_;
    if (returned_) maxRoundTrip_ = std::max(maxRoundTrip_, roundTrip_);
}

void ScenarioAudioCheck::Frame(const CheckedBlock& block, std::int32_t f, bool shiftsAllowed) {
    const std::uint64_t frame = block.frame + static_cast<std::uint64_t>(f);
    Sample samples[CheckedBlock::kMaxPairs];
    bool allOurs = block.pairs > 0;
    for (int i = 0; i < block.pairs; ++i) {
        samples[i] = Classify(block.samples[i][f], frame, block.output[i], segmentFirst_);
        allOurs = allOurs && samples[i].kind == Sample::kOurs &&
                  samples[i].distance == samples[0].distance;
    }
    if (!returned_) {
        // Before the segment's output comes back: silence, and what an earlier segment
        // played, may pass.
        int first = -1;
        for (int i = 0; i < block.pairs && first < 0; ++i)
            if (samples[i].kind == Sample::kOurs) first = i;
        if (first < 0) {
            for (int i = 0; i < block.pairs; ++i)
                if (samples[i].kind == Sample::kDamage) Lose(block, frame, block.input[i], kLossDamage);
            return;
        }
        returned_ = true;
        roundTrip_ = samples[first].distance;
        if (!segments_.empty()) {
            segments_.back().audioBackMs = block.atMs;
            segments_.back().roundTripFrames = roundTrip_;
        }
    } else if (allOurs && samples[0].distance != roundTrip_ && shiftsAllowed) {
        // Every channel at one new round trip: frames were dropped or repeated here.
        if (shifts_.size() < shifts_.capacity())
            shifts_.push_back({block.atMs, roundTrip_, samples[0].distance});
        roundTrip_ = samples[0].distance;
    }
    for (int i = 0; i < block.pairs; ++i) {
        const Sample& s = samples[i];
        if (s.kind == Sample::kOurs && s.distance == roundTrip_) {
            ++right_;
            continue;
        }
        unsigned kind = kLossDamage;
        if (s.kind == Sample::kSilence)
            kind = kLossSilence;
        else if (s.kind == Sample::kOlderSegment || (s.kind == Sample::kOurs && s.distance > roundTrip_))
            kind = kLossOldSamples;
        else if (s.kind == Sample::kOurs)
            kind = kLossDroppedFrames;
        Lose(block, frame, block.input[i], kind);
    }
}

void ScenarioAudioCheck::Lose(const CheckedBlock& block, std::uint64_t frame, unsigned input,
                              unsigned kind) {
    ++wrong_;
    int index = 0;
    while ((1u << index) != kind) ++index;
    if (!blockLost_) {
        blockLost_ = true;
        if (losses_.size() < maxRecords_) {
            LossRecord record;
            record.fromMs = record.toMs = block.atMs;
            record.frame = frame;
            record.input = input;
            record.kind = kind;
            losses_.push_back(record);
        }
        LossRecord& last = losses_.back();
        last.toMs = block.atMs;
        // In the shadow of a late block (this block's own lateness shows at the next one).
        if (blocksSinceLate_ != UINT64_MAX && blocksSinceLate_ <= asiohost::kLateShadowBlocks)
            last.hostLate = true;
    }
    ++losses_.back().samples[index];
}

}  // namespace brindlebox
