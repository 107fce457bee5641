// The stream arithmetic: geometry from the block size, block size requests, the length of
// capture transfers and the layout of their request blocks.
#include "driver/isopump/stream_logic.h"

#include <gtest/gtest.h>

#include <cstring>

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
        {0, 256, 0, 0, 6},    // 305 frames wanted: 6 ms
        {0, 256, 0, 6, 5},    // with 6 frames in flight: 561 frames = 11 ms, 5 more
        {0, 256, 250, 0, 1},  // the boundary is 6 frames away
        {0, 3000, 0, 0, 50},  // limited to 50
        {0, 96, 0, 50, 3},  // far ahead already: just past the boundary after the frames in flight
        {1, 64, 0, 0, 1},   // small blocks: one frame at a time
        {0, 768, 0, 0, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.blockFrames << " t=" << c.inBlock << " m=" << c.inFlight);
        EXPECT_EQ(CaptureTransferFrames(c.small, c.blockFrames, c.inBlock, c.inFlight), c.expected);
    }
}

TEST(DecideBlockSize, DrainsOnlyAChangeWhileTransfersAreInFlight) {
    struct Case {
        std::uint32_t requested, inEffect, readsInFlight;
        BlockSizeAction expected;
    } cases[] = {
        {0, 256, 0, BlockSizeAction::kNone},  // nothing requested yet
        {0, 0, 3, BlockSizeAction::kNone},
        {256, 0, 0, BlockSizeAction::kRestart},    // the first stream
        {256, 256, 0, BlockSizeAction::kRestart},  // an idle stream restarts at an unchanged size
        {512, 256, 0, BlockSizeAction::kRestart},
        {256, 256, 4, BlockSizeAction::kKeep},
        {512, 256, 1, BlockSizeAction::kDrain},
        {256, 512, 4, BlockSizeAction::kDrain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.requested << " in effect " << c.inEffect << ", "
                                        << c.readsInFlight << " in flight");
        EXPECT_EQ(DecideBlockSize(c.requested, c.inEffect, c.readsInFlight), c.expected);
    }
}

// A request block with room for 400 packets, filled with a pattern that shows what was written.
struct RequestBlock {
    static constexpr std::size_t kRoom = GetIsoUrbSize(400);
    alignas(8) std::uint8_t bytes[kRoom + 16];
    RequestBlock() { std::memset(bytes, 0xA5, sizeof bytes); }
    URB_ISOCH_TRANSFER* urb() { return reinterpret_cast<URB_ISOCH_TRANSFER*>(bytes); }
    bool UntouchedFrom(std::size_t at) const {
        for (std::size_t i = at; i < sizeof bytes; ++i)
            if (bytes[i] != 0xA5) return false;
        return true;
    }
};

TEST(LayOutIsoTransfer, CaptureTransfersReserve336BytesPerPacket) {
    std::uint8_t buffer[16];
    const auto pipe = reinterpret_cast<USBD_PIPE_HANDLE>(std::uintptr_t{0x5081});
    struct Case {
        std::uint32_t frames, headerLength, packets;
    } cases[] = {
        {1, 248, 8},
        {6, 728, 48},     // 152 + 12 x 48
        {50, 4952, 400},  // the longest capture transfer fills the request block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        RequestBlock block;
        URB_ISOCH_TRANSFER* urb = block.urb();
        IsoTransferLayout layout{pipe, true, c.frames, buffer, 336, 0x1234};
        ASSERT_EQ(LayOutIsoTransfer(layout, urb, RequestBlock::kRoom), c.headerLength);
        EXPECT_EQ(urb->Hdr.Length, c.headerLength);
        EXPECT_EQ(urb->Hdr.Function, URB_FUNCTION_ISOCH_TRANSFER);
        EXPECT_EQ(urb->Hdr.Status, 0);  // what the last transfer left is cleared
        EXPECT_EQ(urb->ErrorCount, 0u);
        EXPECT_EQ(urb->NumberOfPackets, c.packets);
        EXPECT_EQ(urb->PipeHandle, pipe);
        EXPECT_EQ(urb->TransferFlags, USBD_TRANSFER_DIRECTION_IN);
        EXPECT_EQ(urb->TransferBuffer, buffer);
        EXPECT_EQ(urb->TransferBufferLength, 336 * c.packets);
        EXPECT_EQ(urb->StartFrame, 0x1234u);
        for (std::uint32_t k = 0; k < c.packets; ++k) {
            ASSERT_EQ(IsoPacketAt(urb, k)->Offset, 336 * k) << k;
            ASSERT_EQ(IsoPacketAt(urb, k)->Length, 336u) << k;
            ASSERT_EQ(IsoPacketAt(urb, k)->Status, 0) << k;
        }
        EXPECT_TRUE(block.UntouchedFrom(c.headerLength));
    }
}

TEST(LayOutIsoTransfer, PlaybackTransfersLeaveBufferAndPacketsToBlockAssembly) {
    RequestBlock block;
    URB_ISOCH_TRANSFER* urb = block.urb();
    std::uint8_t buffer[16];
    const auto pipe = reinterpret_cast<USBD_PIPE_HANDLE>(std::uintptr_t{0x5002});
    IsoTransferLayout layout{pipe, false, 6, buffer, 336, 0x1234};
    ASSERT_EQ(LayOutIsoTransfer(layout, urb, RequestBlock::kRoom), 728u);
    EXPECT_EQ(urb->Hdr.Length, 728u);
    EXPECT_EQ(urb->NumberOfPackets, 48u);
    EXPECT_EQ(urb->PipeHandle, pipe);
    EXPECT_EQ(urb->TransferFlags, USBD_TRANSFER_DIRECTION_OUT);  // the start frame is given
    EXPECT_EQ(urb->TransferBuffer, nullptr);
    EXPECT_EQ(urb->TransferBufferLength, 0u);
    EXPECT_EQ(urb->StartFrame, 0u);
    for (std::uint32_t k = 0; k < 48; ++k) {
        ASSERT_EQ(IsoPacketAt(urb, k)->Offset, 0u) << k;
        ASSERT_EQ(IsoPacketAt(urb, k)->Length, 0u) << k;
    }
    EXPECT_TRUE(block.UntouchedFrom(728));
}

TEST(LayOutIsoTransfer, LengthsWithoutRoomWriteNothing) {
    std::uint8_t buffer[16];
    for (std::uint32_t frames : {0u, 51u, 0x20000000u /* 8 x frames wraps to 0 */, 0xFFFFFFFFu}) {
        SCOPED_TRACE(frames);
        RequestBlock block;
        IsoTransferLayout layout{nullptr, true, frames, buffer, 336, 1};
        EXPECT_EQ(LayOutIsoTransfer(layout, block.urb(), RequestBlock::kRoom), 0u);
        EXPECT_TRUE(block.UntouchedFrom(0));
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

#include "driver/isopump/hidi_reply.h"
#include "driver/shared/hidi_packet.h"

namespace isopump {
namespace {

TEST(HidiReply, KindMarkerAndLengthDecide) {
    std::uint8_t packet[kHidiPacketBytes] = {0x45, 0x1C, 0xC5, 0x00, 0x17, 0x01, 0x01};
    std::uint8_t out[kHidiPacketBytes] = {};
    EXPECT_EQ(MatchHidiReply(packet, 0x45, 2, out), ReplyMatch::kFound);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(MatchHidiReply(packet, 0x45, 59, out), ReplyMatch::kFound);
    EXPECT_EQ(MatchHidiReply(packet, 0x45, 60, out), ReplyMatch::kTooLong);  // 60 + 5 > 64
    EXPECT_EQ(MatchHidiReply(packet, 0x45, 60, nullptr), ReplyMatch::kFound);
    EXPECT_EQ(MatchHidiReply(packet, 0x01, 6, out), ReplyMatch::kNotIt);
    packet[4] = 0;  // the marker's last byte
    EXPECT_EQ(MatchHidiReply(packet, 0x45, 2, out), ReplyMatch::kNotIt);
}

}  // namespace
}  // namespace isopump

namespace isopump {
namespace {

TEST(NextCaptureSlot, VisitsTheSlotsInOrderUpToTheLimit) {
    std::uint8_t inFlight[15] = {};
    EXPECT_EQ(NextCaptureSlot(14, inFlight, 0, 4), 0);  // slot 0 follows slot 14
    EXPECT_EQ(NextCaptureSlot(3, inFlight, 3, 4), 4);
    EXPECT_EQ(NextCaptureSlot(3, inFlight, 4, 4), -1);  // four in flight: nothing more
    inFlight[5] = 1;
    EXPECT_EQ(NextCaptureSlot(4, inFlight, 1, 4), -1);  // the next slot is still busy
}

}  // namespace
}  // namespace isopump
