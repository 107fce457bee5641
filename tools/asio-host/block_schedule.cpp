#include "tools/asio-host/block_schedule.h"

namespace asiohost {

void BlockSchedule::Begin(std::int64_t period) {
    period_ = period;
    anchor_ = 0;
    lastArrival_ = 0;
    next_ = 0;
    behind_ = false;
}

BlockTiming BlockSchedule::Next(std::int64_t arrival) {
    BlockTiming timing;
    if (behind_) {
        if (arrival - lastArrival_ < period_) {
            timing.previousLate = true;
        } else {
            // The behind block becomes the first of a new schedule; this one is its second.
            timing.restarted = true;
            anchor_ = lastArrival_;
            next_ = 1;
        }
    }
    const std::int64_t start = arrival - next_ * period_;
    if (next_ == 0 || start < anchor_) anchor_ = start;
    behind_ = arrival - anchor_ - next_ * period_ > period_;
    lastArrival_ = arrival;
    ++next_;
    return timing;
}

std::uint64_t LateShadow::Attribute(const BlockTiming& timing, std::uint64_t mismatches) {
    std::uint64_t attributed = 0;
    if (timing.previousLate) {
        attributed += previousMismatches_;
        blocksSinceLate_ = 1;
    } else if (blocksSinceLate_ != UINT64_MAX) {
        ++blocksSinceLate_;
    }
    const bool shadowed = blocksSinceLate_ <= kLateShadowBlocks;
    if (shadowed) attributed += mismatches;
    previousMismatches_ = shadowed ? 0 : mismatches;
    return attributed;
}

}  // namespace asiohost
