// The host's block schedule and what its lateness explains, as plain values: arrivals in
// hundredths of a block period.
#include "tools/asio-host/block_schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace asiohost {
namespace {

constexpr std::int64_t kPeriod = 100;

struct ScheduleCase {
    const char* name;
    std::vector<std::int64_t> arrivals;
    std::vector<std::size_t> late;  // the blocks the host was late for
    std::size_t restarts;
};

TEST(BlockScheduleTest, LateOnlyForBlocksThatWaitedForTheHost) {
    std::vector<std::int64_t> gap = {0, 100, 200, 300, 400, 5500};
    for (std::int64_t k = 1; k <= 40; ++k) gap.push_back(5500 + 100 * k);
    std::vector<std::int64_t> twoGaps = gap;
    for (std::int64_t k = 1; k <= 20; ++k) twoGaps.push_back(9500 + 100 * k + 350);
    std::vector<std::int64_t> drift;  // the blocks come 2 % slower than the period says
    for (std::int64_t k = 0; k < 200; ++k) drift.push_back(102 * k);
    const ScheduleCase cases[] = {
        {"on pace, with jitter", {0, 100, 230, 290, 410, 500, 640, 700, 799}, {}, 0},
        // The first block came late and the next ones straight after it: the schedule starts
        // at the earliest start they imply, and a later stall still shows.
        {"a late first block", {0, 5, 10, 110, 210, 560, 565, 570, 660, 760}, {5, 6}, 0},
        // 2.5 periods behind; the two blocks that had come meanwhile follow at once.
        {"a stall the host catches up on", {0, 100, 200, 450, 455, 460, 500, 600}, {3}, 0},
        // Behind, and the next blocks come sooner than the stream makes them, though not at
        // once: they too were waiting.
        {"a slow catch-up", {0, 100, 200, 450, 530, 600, 700}, {3, 4}, 0},
        {"a longer stall", {0, 100, 200, 800, 801, 802, 803, 804, 805, 900, 1000}, {3, 4, 5, 6, 7},
         0},
        // The stream went on without the host for 50 blocks: no block waited for it.
        {"a gap the stream went on through", gap, {}, 1},
        {"two gaps", twoGaps, {}, 2},
        {"a slow stream", drift, {}, 3},
        // Behind, and then the stream starts again at once: the host was late.
        {"late for the last block before a burst", {0, 100, 350, 360}, {2}, 0},
    };
    for (const ScheduleCase& c : cases) {
        SCOPED_TRACE(c.name);
        BlockSchedule schedule;
        schedule.Begin(kPeriod);
        std::vector<std::size_t> late;
        std::size_t restarts = 0;
        for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
            const BlockTiming timing = schedule.Next(c.arrivals[i]);
            EXPECT_FALSE(timing.previousLate && timing.restarted);
            if (timing.previousLate) late.push_back(i - 1);
            if (timing.restarted) ++restarts;
        }
        EXPECT_EQ(late, c.late);
        EXPECT_EQ(restarts, c.restarts);
        EXPECT_FALSE(schedule.behind());  // every case ends on the schedule
    }
}

TEST(BlockScheduleTest, BeginStartsAFreshSchedule) {
    BlockSchedule schedule;
    schedule.Begin(kPeriod);
    for (std::int64_t t : {0, 100, 200, 900}) schedule.Next(t);
    ASSERT_TRUE(schedule.behind());
    // A new segment, with another period: its first block is on time whatever came before.
    schedule.Begin(2 * kPeriod);
    EXPECT_FALSE(schedule.Next(5000).previousLate);
    EXPECT_FALSE(schedule.behind());
    const BlockTiming timing = schedule.Next(5200);
    EXPECT_FALSE(timing.previousLate);
    EXPECT_FALSE(timing.restarted);
}

struct ShadowStep {
    BlockTiming timing;
    std::uint64_t mismatches;
    std::uint64_t attributed;
};

TEST(LateShadowTest, OnlyMismatchesFromALateBlockOnAreTheHosts) {
    const BlockTiming onTime{};
    const BlockTiming late{true, false};     // the previous block was late
    const BlockTiming restart{false, true};  // the stream went on without the host
    struct Case {
        const char* name;
        std::vector<ShadowStep> steps;
    };
    std::vector<ShadowStep> shadowEnd = {{onTime, 0, 0}, {late, 0, 0}};
    for (std::uint64_t k = 2; k < kLateShadowBlocks; ++k) shadowEnd.push_back({onTime, 0, 0});
    shadowEnd.push_back({onTime, 3, 3});  // 16 blocks after the late one
    shadowEnd.push_back({onTime, 4, 0});  // 17: the drivers'
    const Case cases[] = {
        {"no late block", {{onTime, 5, 0}, {onTime, 2, 0}, {restart, 7, 0}, {onTime, 1, 0}}},
        // The late block's own mismatches (its input overwritten) count once it is known.
        {"a late block", {{onTime, 0, 0}, {onTime, 6, 0}, {late, 2, 8}, {onTime, 1, 1}}},
        {"before the late block", {{onTime, 9, 0}, {onTime, 0, 0}, {late, 0, 0}}},
        {"to the end of the shadow", shadowEnd},
        // Late again inside a shadow: nothing is counted twice.
        {"late twice", {{onTime, 0, 0}, {late, 1, 1}, {onTime, 2, 2}, {late, 3, 3}}},
        // A restart explains nothing.
        {"after a restart", {{onTime, 0, 0}, {restart, 4, 0}, {onTime, 4, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LateShadow shadow;
        for (std::size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(shadow.Attribute(c.steps[i].timing, c.steps[i].mismatches),
                      c.steps[i].attributed)
                << "block " << i;
    }
}

}  // namespace
}  // namespace asiohost
