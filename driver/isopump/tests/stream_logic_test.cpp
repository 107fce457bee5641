// The stream arithmetic: geometry from the block size and the length of capture transfers.
#include <gtest/gtest.h>

#include "driver/isopump/stream_logic.h"

namespace isopump {
namespace {

TEST(StreamGeometry, FollowsTheBlockSize) {
    struct Case {
        std::uint32_t blockFrames;
        std::int32_t overrides[3];
        StreamGeometry expected;
    } cases[] = {
        // The default latency is half the ring, which is what flag 0x40 reports.
        {256, {0, 0, 0}, {0, 15, 153600, 40, 1920, 76800, 4, false, true}},
        {3000, {0, 0, 0}, {0, 11, 1320000, 343, 16464, 658560, 4, false, false}},
        {64, {0, 0, 0}, {1, 15, 38400, 10, 480, 19200, 4, false, true}},
        {48, {0, 0, 0}, {1, 15, 28800, 7, 336, 13440, 4, false, false}},
        {96, {0, 0, 0}, {0, 15, 57600, 15, 720, 28800, 4, false, true}},
        // Each non-zero override replaces its value.
        {256, {2, 20, 0}, {0, 15, 153600, 20, 960, 38400, 2, false, false}},
        {256, {0, 0, 2000}, {0, 15, 153600, 40, 2000, 80000, 4, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blockFrames);
        StreamGeometry g = ComputeGeometry(c.blockFrames, c.overrides);
        EXPECT_EQ(g.smallBlockMode, c.expected.smallBlockMode);
        EXPECT_EQ(g.ringBlockCount, c.expected.ringBlockCount);
        EXPECT_EQ(g.ringBytes, c.expected.ringBytes);
        EXPECT_EQ(g.latencyFrames, c.expected.latencyFrames);
        EXPECT_EQ(g.latencySamples, c.expected.latencySamples);
        EXPECT_EQ(g.latencyBytes, c.expected.latencyBytes);
        EXPECT_EQ(g.maxReadsInFlight, c.expected.maxReadsInFlight);
        EXPECT_EQ(g.ringOverLimit, c.expected.ringOverLimit);
        EXPECT_EQ(g.latencyHalfRing, c.expected.latencyHalfRing);
    }
}

TEST(StreamGeometry, EveryAcceptedBlockSizeLeavesRoomForTheExtraRegion) {
    const std::int32_t none[3] = {0, 0, 0};
    for (std::uint32_t b = kMinBlockFrames; b <= kMaxBlockFrames; ++b) {
        StreamGeometry g = ComputeGeometry(b, none);
        ASSERT_LE(g.ringBytes + kExtraRegionBytes, kClippedPlaybackRingBytes) << b;
        ASSERT_FALSE(g.ringOverLimit) << b;
    }
}

TEST(CaptureTransferFrames, EndsJustPastTheNextBlockBoundary) {
    struct Case {
        std::uint32_t small, blockFrames, inBlock, inFlight, expected;
    } cases[] = {
        {0, 256, 0, 0, 6},     // 305 frames wanted: 6 ms
        {0, 256, 0, 6, 5},     // with 6 frames in flight: 561 frames = 11 ms, 5 more
        {0, 256, 250, 0, 1},   // the boundary is 6 frames away
        {0, 3000, 0, 0, 50},   // limited to 50
        {0, 96, 0, 50, 3},     // far ahead already: just past the boundary after the frames in flight
        {1, 64, 0, 0, 1},      // small blocks: one frame at a time
        {0, 768, 0, 0, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blockFrames << " t=" << c.inBlock << " m=" << c.inFlight);
        EXPECT_EQ(CaptureTransferFrames(c.small, c.blockFrames, c.inBlock, c.inFlight), c.expected);
    }
}

TEST(StatisticsHistory, WrapsAndToleratesAnIndexAClientSet) {
    auto info = std::make_unique<AsioInfo>();
    *info = AsioInfo{};
    for (std::uint32_t v = 1; v <= 12; ++v) RecordHistory(info.get(), kStatReadFramesIndex, v);
    EXPECT_EQ(GetStat(info.get(), kStatReadFramesIndex), 2u);
    EXPECT_EQ(GetStat(info.get(), kStatReadFrames + 0), 11u);
    EXPECT_EQ(GetStat(info.get(), kStatReadFrames + 1), 12u);
    EXPECT_EQ(GetStat(info.get(), kStatReadFrames + 2), 3u);
    SetStat(info.get(), kStatReadFramesIndex, 1234567);  // a client wrote nonsense
    RecordHistory(info.get(), kStatReadFramesIndex, 99);
    EXPECT_EQ(GetStat(info.get(), kStatReadFrames + 7), 99u);
    EXPECT_EQ(GetStat(info.get(), kStatReadFramesIndex), 8u);
}

}  // namespace
}  // namespace isopump
