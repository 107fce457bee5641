// When the host's blocks are due, and which of them the host was late for.
//
// Block k after the schedule's anchor is due k block periods after it. The anchor is the
// earliest start that any block since it implies, so a late first block does not hide the
// lateness of the others. A block that comes more than a period behind its schedule is one of
// two things, and the block after it tells which:
//   - the next block comes less than a period after it, faster than the stream makes blocks:
//     it was waiting for the host, so the host (its thread, which is the driver's streaming
//     thread) was not run in time for the behind one. That block counts as late.
//   - the next block comes a period or more after it: the stream went on without the host (the
//     kernel started it again, or the driver passed over blocks), and those blocks never come.
//     Nobody was late for the behind block: the schedule starts again at it.
// Without the second rule one such gap would leave every later block behind the old schedule.
//
// A host that was late disturbs its own audio: its late output is not played, and comes back as
// wrong input a round trip later; its late input may have been overwritten. The mismatches in
// the blocks from one the host was late for up to kLateShadowBlocks after it are the host's
// own (LateShadow); every other one is the drivers'.
//
// Plain values on the performance counter's ticks: no clock is read here.
#pragma once

#include <cstdint>

namespace asiohost {

// How many blocks after a late one still count its disturbance: more than a round trip at
// any block size the driver gives.
inline constexpr std::uint64_t kLateShadowBlocks = 16;

// What a block's arrival tells of the block before it.
struct BlockTiming {
    bool previousLate = false;  // the host was late for the previous block
    bool restarted = false;     // the stream went on without the host: a new anchor
};

class BlockSchedule {
public:
    // A new schedule for blocks `period` ticks apart; the next block is its first.
    void Begin(std::int64_t period);
    // Judges the block that arrived at `arrival` (ticks, never earlier than the block before).
    BlockTiming Next(std::int64_t arrival);
    // The latest block came more than a period behind; the next one tells what it was.
    bool behind() const { return behind_; }

private:
    std::int64_t period_ = 0;
    std::int64_t anchor_ = 0;
    std::int64_t lastArrival_ = 0;
    std::int64_t next_ = 0;  // index after the anchor of the next block
    bool behind_ = false;
};

// The mismatches that the host's own lateness explains.
class LateShadow {
public:
    // The block just handled had `mismatches` loopback mismatches and arrived with `timing`.
    // Returns how many mismatches become the host's now: this block's when it lies in a late
    // block's shadow, plus the previous block's when that one is now known to be late and was
    // not in a shadow already.
    std::uint64_t Attribute(const BlockTiming& timing, std::uint64_t mismatches);

private:
    std::uint64_t blocksSinceLate_ = UINT64_MAX;  // of the latest block; 0: it was late
    std::uint64_t previousMismatches_ = 0;         // the latest block's, when not attributed
};

}  // namespace asiohost
