// The loopback check's block-at-once path must judge a block exactly as sample-by-sample
// checking does: whatever the block holds, both end with the same result.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/asio-host/loopback_check.h"

namespace asiohost {
namespace {

constexpr std::size_t kBlock = 96;
constexpr unsigned kInputs = 3;
constexpr std::int64_t kRoundTrip = 220;

// One block of input: every input carries its own output `roundTrip` frames back, with one
// sample altered where the case says so.
struct BlockCase {
    const char* name;
    std::uint64_t segmentFirst;  // where the streaming segment began
    std::uint64_t first;         // the block's first frame
    std::int64_t roundTrip;      // what the block carries
    int damagedInput = -1;       // that input's sample 50 is altered
    float damage = 0.0f;
};

std::vector<float> Carried(const BlockCase& c, unsigned input) {
    std::vector<float> samples(kBlock, 0.0f);
    for (std::size_t s = 0; s < kBlock; ++s) {
        const auto frame = static_cast<std::int64_t>(c.first + s);
        const std::int64_t source = frame - c.roundTrip;
        if (source >= 0) samples[s] = TagSample(static_cast<std::uint64_t>(source), input);
    }
    if (c.damagedInput == static_cast<int>(input)) samples[50] = c.damage;
    return samples;
}

// A check that has seen the segment's output come back at the usual round trip.
LoopbackCheck Returned(std::uint64_t segmentFirst) {
    LoopbackCheck check;
    check.BeginSegment(segmentFirst);
    const std::uint64_t frame = segmentFirst + kRoundTrip;
    for (unsigned input = 0; input < kInputs; ++input)
        check.Check(frame, input, input, TagSample(segmentFirst, input));
    return check;
}

class ExactBlockTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(ExactBlockTest, JudgesABlockAsSampleBySampleChecking) {
    const BlockCase& c = GetParam();
    LoopbackCheck one = Returned(c.segmentFirst);
    LoopbackCheck block = Returned(c.segmentFirst);
    std::vector<std::vector<float>> samples;
    for (unsigned input = 0; input < kInputs; ++input) samples.push_back(Carried(c, input));

    for (std::size_t s = 0; s < kBlock; ++s)
        for (unsigned input = 0; input < kInputs; ++input)
            one.Check(c.first + s, input, input, samples[input][s]);
    std::vector<LoopbackCheck::BlockInput> inputs;
    for (unsigned input = 0; input < kInputs; ++input) inputs.push_back({samples[input].data(), input});
    const bool atOnce = block.CheckExactBlock(c.first, kBlock, inputs.data(), inputs.size());
    if (!atOnce)
        for (std::size_t s = 0; s < kBlock; ++s)
            for (unsigned input = 0; input < kInputs; ++input)
                block.Check(c.first + s, input, input, samples[input][s]);

    EXPECT_EQ(atOnce, one.result().mismatches == 0 &&
                          one.result().framesChecked == block.result().framesChecked);
    EXPECT_EQ(block.result().framesChecked, one.result().framesChecked);
    EXPECT_EQ(block.result().mismatches, one.result().mismatches);
    EXPECT_EQ(block.result().firstMismatch, one.result().firstMismatch);
    EXPECT_EQ(block.result().roundTripFrames, one.result().roundTripFrames);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, ExactBlockTest,
    ::testing::Values(
        BlockCase{"Exact", 0, 1000, kRoundTrip},
        BlockCase{"ExactAcrossTheTagPeriod", kTagPeriod - 5000, kTagPeriod - 40, kRoundTrip},
        BlockCase{"ARoundTripOneFrameLonger", 0, 1000, kRoundTrip + 1},
        BlockCase{"OneSampleSilent", 0, 1000, kRoundTrip, 1, 0.0f},
        BlockCase{"OneSampleOfAnotherChannel", 0, 1000, kRoundTrip, 2, TagSample(830, 0)},
        BlockCase{"OneSampleNoTag", 0, 1000, kRoundTrip, 0, 0.3f},
        BlockCase{"OutputFromBeforeTheSegment", 900, 1100, kRoundTrip + 150}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

TEST(TagFramesTest, TagsAsTagSampleDoesAcrossThePeriod) {
    std::vector<float> tags(64);
    const std::uint64_t first = 3 * kTagPeriod - 20;
    TagFrames(first, 9, tags.data(), tags.size());
    for (std::size_t i = 0; i < tags.size(); ++i)
        EXPECT_EQ(tags[i], TagSample(first + i, 9)) << "frame " << first + i;
}

}  // namespace
}  // namespace asiohost
