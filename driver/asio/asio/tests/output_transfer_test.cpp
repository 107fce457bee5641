// The output transfer on a status block and rings of the test's own.
#include "driver/asio/asio/output_transfer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using isopump::AsioInfo;
using marlasio::OutputTransfer;
using marlasio::TransferOutput;

constexpr float kUntouched = 7.5f;

// A field of the packed status block, read by value (never bound by reference).
template <typename T>
T Value(T field) {
    return field;
}

// One client's view: the shared block and rings, and its own output block.
class OutputTransferTest : public ::testing::Test {
protected:
    OutputTransferTest()
        : infoBytes_(new std::uint8_t[isopump::kAsioInfoBytes]()),
          clipped_(isopump::kClippedPlaybackRingBytes / 4, kUntouched),
          unclipped_(isopump::kUnclippedPlaybackRingBytes / 4, 0.0f),
          playback_(marlasio::kPlaybackBufferBytes / 4, 0.0f) {
        info()->ringBlockCount = 10;
        info()->streamingClientCount = 1;
        for (bool& a : active_) a = true;
    }

    AsioInfo* info() { return reinterpret_cast<AsioInfo*>(infoBytes_.get()); }

    // Fills half `half` of every output channel: sample s of channel c is v(c, s).
    template <typename V>
    void FillOutput(std::int32_t B, std::uint64_t half, V v) {
        for (std::size_t c = 0; c < 10; ++c)
            for (std::int32_t s = 0; s < B; ++s) playback_[(2 * c + half) * B + s] = v(c, s);
    }

    void Transfer(std::int32_t B, std::uint64_t block) {
        TransferOutput(OutputTransfer{info(), clipped_.data(), unclipped_.data(), playback_.data(),
                                      active_, B, block});
    }

    // Ring frame f (counting from the ring's start; frames past the ring lie in the extra
    // region), channel c.
    float Ring(std::int32_t, std::size_t frame, std::size_t c) const {
        return clipped_[frame * 10 + c];
    }
    float ExtraRegion(std::int32_t B, std::size_t frame, std::size_t c) {
        return clipped_[(static_cast<std::size_t>(info()->ringBlockCount) * B + frame) * 10 + c];
    }

    std::unique_ptr<std::uint8_t[]> infoBytes_;
    std::vector<float> clipped_;
    std::vector<float> unclipped_;
    std::vector<float> playback_;
    bool active_[10];
};

TEST_F(OutputTransferTest, ASingleClientCopiesActiveChannelsUnchangedThreeBlocksAhead) {
    constexpr std::int32_t B = 48;
    active_[3] = false;
    active_[9] = false;
    // Block 5 lies in half 1 and goes to ring slot (5 + 3) mod 10 = 8; values beyond full
    // scale pass unchanged.
    FillOutput(B, 1, [](std::size_t c, std::int32_t s) {
        return 1.5f * static_cast<float>(c + 1) + 0.001f * s;
    });
    Transfer(B, 5);
    for (std::size_t f = 0; f < static_cast<std::size_t>(B); ++f) {
        for (std::size_t c = 0; c < 10; ++c) {
            const float expected =
                (c == 3 || c == 9) ? kUntouched : 1.5f * static_cast<float>(c + 1) + 0.001f * f;
            ASSERT_EQ(Ring(B, 8 * B + f, c), expected) << f << " " << c;
        }
    }
    // Other slots are left alone.
    EXPECT_EQ(Ring(B, 7 * B, 0), kUntouched);
    EXPECT_EQ(Ring(B, 9 * B, 0), kUntouched);
}

TEST_F(OutputTransferTest, ASmallBlockFillsTheExtraRegionAcrossSeveralBlocks) {
    // A playback transfer running 100 frames past the ring's end: block 0 (slot 0, from
    // processed block 7) goes wholly to the extra region, the next block's first 52 frames
    // continue it, and that block's remaining frames land at their own ring positions.
    constexpr std::int32_t B = 48;
    info()->extraRequestBytes = 100 * 40;
    FillOutput(B, 1,
               [](std::size_t c, std::int32_t s) { return static_cast<float>(1000 + 10 * s + c); });
    Transfer(B, 7);
    EXPECT_EQ(Value(info()->extraPending), 1u);
    EXPECT_EQ(Value(info()->extraOffsetBytes), 48u * 40);
    EXPECT_EQ(Value(info()->extraRemainingBytes), 52u * 40);
    EXPECT_EQ(Value(info()->extraRequestBytes), 0);
    for (std::size_t f = 0; f < 48; ++f)
        EXPECT_EQ(ExtraRegion(B, f, 2), static_cast<float>(1000 + 10 * f + 2));
    // Block 0's own ring positions are not written.
    EXPECT_EQ(Ring(B, 0, 0), kUntouched);

    FillOutput(B, 0,
               [](std::size_t c, std::int32_t s) { return static_cast<float>(2000 + 10 * s + c); });
    Transfer(B, 8);  // slot 1
    EXPECT_EQ(Value(info()->extraPending), 1u);
    EXPECT_EQ(Value(info()->extraRemainingBytes), 4u * 40);
    for (std::size_t f = 0; f < 48; ++f)
        EXPECT_EQ(ExtraRegion(B, 48 + f, 0), static_cast<float>(2000 + 10 * f));
    EXPECT_EQ(Ring(B, B + 47, 0), kUntouched);  // went to the extra region instead

    FillOutput(B, 1,
               [](std::size_t c, std::int32_t s) { return static_cast<float>(3000 + 10 * s + c); });
    Transfer(B, 9);  // slot 2: the last 4 frames of the request, then the rest in place
    EXPECT_EQ(Value(info()->extraPending), 0u);
    EXPECT_EQ(Value(info()->extraRemainingBytes), 0u);
    EXPECT_EQ(Value(info()->extraOffsetBytes), 0u);
    for (std::size_t f = 0; f < 4; ++f)
        EXPECT_EQ(ExtraRegion(B, 96 + f, 1), static_cast<float>(3000 + 10 * f + 1));
    for (std::size_t f = 0; f < 4; ++f) EXPECT_EQ(Ring(B, 2 * B + f, 1), kUntouched);
    for (std::size_t f = 4; f < 48; ++f)
        EXPECT_EQ(Ring(B, 2 * B + f, 1), static_cast<float>(3000 + 10 * f + 1));

    // The next block has nothing pending and goes wholly to its place.
    Transfer(B, 10);
    EXPECT_EQ(Ring(B, 3 * B, 0), static_cast<float>(2000));
}

TEST_F(OutputTransferTest, TwoClientsMixClippedAndTheLastOnePublishes) {
    constexpr std::int32_t B = 96;
    info()->streamingClientCount = 2;
    // The first client: channel 0 at 0.75, channel 1 at -0.25, channel 5 inactive.
    active_[5] = false;
    FillOutput(B, 0, [](std::size_t c, std::int32_t) {
        return c == 0 ? 0.75f : c == 1 ? -0.25f : 0.5f;
    });
    Transfer(B, 2);  // slot 5
    // Not published yet: the count says one client is done, the mix holds its part.
    EXPECT_EQ(Value(info()->mixDoneCount[5]), 1u);
    EXPECT_EQ(Ring(B, 5 * B, 0), kUntouched);
    EXPECT_EQ(unclipped_[5 * B * 10 + 0], 0.75f);
    EXPECT_EQ(unclipped_[5 * B * 10 + 5], 0.0f);

    // The second client (its own channel flags): 0.5 on channel 0, -1 on channel 1.
    for (bool& a : active_) a = true;
    FillOutput(B, 0, [](std::size_t c, std::int32_t) {
        return c == 0 ? 0.5f : c == 1 ? -1.0f : 0.25f;
    });
    Transfer(B, 2);
    for (std::size_t f = 0; f < static_cast<std::size_t>(B); ++f) {
        ASSERT_EQ(Ring(B, 5 * B + f, 0), 1.0f);   // 1.25 clipped
        ASSERT_EQ(Ring(B, 5 * B + f, 1), -1.0f);  // -1.25 clipped
        ASSERT_EQ(Ring(B, 5 * B + f, 2), 0.75f);  // within range, unchanged
        ASSERT_EQ(Ring(B, 5 * B + f, 5), 0.25f);  // only the second client played here
    }
    // The mix block is zeroed and the count reset for the ring's next round.
    for (std::size_t i = 0; i < static_cast<std::size_t>(B) * 10; ++i)
        ASSERT_EQ(unclipped_[5 * B * 10 + i], 0.0f);
    EXPECT_EQ(Value(info()->mixDoneCount[5]), 0u);
}

TEST_F(OutputTransferTest, ADamagedRingGeometryWritesNothing) {
    constexpr std::int32_t B = 768;
    FillOutput(B, 0, [](std::size_t, std::int32_t) { return 0.5f; });
    for (std::int32_t ring : {0, -3, 16, 1000}) {
        info()->ringBlockCount = ring;
        Transfer(B, 0);
    }
    for (float v : clipped_) ASSERT_EQ(v, kUntouched);
    // An extra request reaching beyond the mapped ring is cut at its end: 10 frames are left
    // before the ring's last bytes.
    info()->ringBlockCount = 15;
    info()->extraPending = 1;
    info()->extraRemainingBytes = 0x7fff0000u;
    info()->extraOffsetBytes = 1432000u - 15u * B * 40 - 400;
    Transfer(B, 14);  // slot 2, half 0
    EXPECT_EQ(Value(info()->extraPending), 0u);
    EXPECT_EQ(Value(info()->extraRemainingBytes), 0u);
    EXPECT_EQ(clipped_[1432000 / 4 - 1], 0.5f);
    EXPECT_EQ(clipped_[1432000 / 4], kUntouched);
    EXPECT_EQ(Ring(B, 2 * B + 10, 0), 0.5f);
    EXPECT_EQ(Ring(B, 2 * B + 9, 0), kUntouched);
}

}  // namespace
