// Which HIDI input records a pass of the monitor hands out.
#include <gtest/gtest.h>

#include "driver/asio/control/monitor.h"

namespace {

TEST(HidiInputToHandOutTest, KeepsTheNewestThousandAndSurvivesTheCountersWrap) {
    struct Case {
        std::uint32_t last;
        std::uint32_t current;
        HidiInputSpan span;
    };
    const Case cases[] = {
        {0, 0, {0, 0, 0, false}},
        {7, 9, {7, 9, 0, false}},
        {0, 1000, {0, 1000, 0, false}},
        {1, 1006, {6, 1006, 5, false}},                // 1005 arrived between two passes
        {998, 1003, {998, 1003, 0, false}},            // across a multiple of 1000
        {0xFFFFFFFEu, 3, {0xFFFFFFFEu, 3, 0, false}},  // the kernel's count wraps
        {0xFFFFFF00u, 0x00000400u, {0x00000018u, 0x00000400u, 0x118u, false}},
        {5000, 12, {12, 12, 0, true}},  // counted backwards: another device instance
    };
    for (const Case& c : cases) {
        const HidiInputSpan span = uHidiInputToHandOut(c.last, c.current);
        EXPECT_EQ(span.first, c.span.first) << c.last << " -> " << c.current;
        EXPECT_EQ(span.end, c.span.end) << c.last << " -> " << c.current;
        EXPECT_EQ(span.lost, c.span.lost) << c.last << " -> " << c.current;
        EXPECT_EQ(span.resync, c.span.resync) << c.last << " -> " << c.current;
    }
}

}  // namespace
