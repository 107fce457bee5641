// Block assembly on plain buffers: capture packets spread over the record buffers, playback
// packets laid out over the clipped ring, blocks completed and counted.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/isopump/block_assembly.h"
#include "driver/isopump/stream_logic.h"
#include "driver/isopump/tests/packed.h"

namespace isopump {
namespace {

using isopumptest::Copy;

// Notes the block count as it stands at the moment of the call, so the tests also check that the
// count has advanced before clients are told.
class RecordingClients final : public BlockClients {
public:
    void BlockCompleted(AsioInfo* info) override {
        std::uint64_t count = info->asioBlockCount;
        blockCounts.push_back(count);
    }
    std::vector<std::uint64_t> blockCounts;
};

// Capture word of packet j, frame f, channel c: distinct for every sample of a transfer.
std::uint32_t Word(std::uint32_t j, std::uint32_t f, std::uint32_t c) {
    // Packet 2, frame 5, channel 11 gives 0x4002050B. The high bit pattern keeps every word
    // different from the zero that marks untouched buffer space.
    return 0x40000000u | (j << 16) | (f << 8) | c;
}

class BlockAssembly : public ::testing::Test {
protected:
    // Puts the stream in the state a restart would leave, with geometry from ComputeGeometry, but
    // at a chosen position and block count. Only the block count in info changes; flags and
    // requests from an earlier run stay.
    void Configure(std::uint32_t blockFrames, std::uint32_t framesInBlock, std::uint64_t blockCount) {
        const std::int32_t none[3] = {0, 0, 0};
        StreamGeometry g = ComputeGeometry(blockFrames, none);
        stream = BlockStream{};
        stream.blockFrames = blockFrames;
        stream.blockBytesPerChannel = 4 * blockFrames;
        stream.ringBlockCount = g.ringBlockCount;
        stream.latencyBytes = g.latencyBytes;
        stream.latencyFrames = g.latencyFrames;
        stream.smallBlockMode = g.smallBlockMode;
        stream.framesInBlock = framesInBlock;
        info->asioBlockCount = blockCount;
    }

    // Runs one capture transfer whose packets received these lengths.
    bool Run(const std::vector<std::uint32_t>& lengths, bool countBlocks = true, bool busy = false) {
        auto* urb = reinterpret_cast<URB_ISOCH_TRANSFER*>(captureUrb.data());
        std::memset(urb, 0, captureUrb.size());
        urb->NumberOfPackets = static_cast<std::uint32_t>(lengths.size());
        urb->StartFrame = 5000;
        for (std::uint32_t j = 0; j < lengths.size(); ++j) {
            IsoPacketAt(urb, j)->Offset = 336 * j;
            IsoPacketAt(urb, j)->Length = lengths[j];
            for (std::uint32_t f = 0; f < 7; ++f)
                for (std::uint32_t c = 0; c < 12; ++c) {
                    std::uint32_t w = Word(j, f, c);
                    std::memcpy(&data[336 * j + 48 * f + 4 * c], &w, 4);
                }
        }
        if (!busy) std::memset(playbackUrb.data(), 0, playbackUrb.size());
        BlockAreas areas{record.data(), clipped.data(), info.get(), unclipped.data()};
        return TransferBlockSamples(stream, areas, urb, data.data(), busy ? nullptr : playback(),
                                    countBlocks, clients);
    }

    URB_ISOCH_TRANSFER* playback() { return reinterpret_cast<URB_ISOCH_TRANSFER*>(playbackUrb.data()); }

    // Sample s of channel c, half h of the record buffers.
    std::uint32_t Recorded(std::uint32_t c, std::uint32_t h, std::uint32_t s) const {
        std::uint32_t w;
        std::memcpy(&w, &record[RecordHalfOffset(c, h, stream.blockFrames) + 4 * s], 4);
        return w;
    }
    std::uint32_t Flags() const { return GetStat(info.get(), kStatGenericFlags); }

    std::vector<std::uint8_t> record = std::vector<std::uint8_t>(kRecordBuffersBytes);
    std::vector<std::uint8_t> clipped = std::vector<std::uint8_t>(kClippedPlaybackRingBytes);
    std::vector<std::uint8_t> unclipped = std::vector<std::uint8_t>(kUnclippedPlaybackRingBytes);
    std::unique_ptr<AsioInfo> info = std::make_unique<AsioInfo>();
    std::vector<std::uint8_t> captureUrb = std::vector<std::uint8_t>(GetIsoUrbSize(400));
    std::vector<std::uint8_t> playbackUrb = std::vector<std::uint8_t>(GetIsoUrbSize(400));
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(134400);
    BlockStream stream{};
    RecordingClients clients;
};

// A capture frame has 48 bytes and a playback frame 40, so 288 received bytes are 6 frames
// answered by 240. Lengths that are zero, above 336 or not a multiple of 48 (300 is 6.25 frames)
// are handled as 6 frames and raise a flag.
TEST_F(BlockAssembly, PacketLengthsAndTheirFixUps) {
    struct Case {
        std::uint32_t received;
        std::uint32_t frames;        // into the record buffers
        std::uint32_t playbackBytes; // of the answering packet
        std::uint32_t flag;
        bool rateCounted;
    } cases[] = {
        {288, 6, 240, 0, true},
        {336, 7, 280, 0, true},
        {240, 5, 200, 0, true},
        {0, 6, 240, kGenericFlagCapturePacketEmpty, false},
        {350, 6, 240, kGenericFlagCapturePacketTooLong, true},
        {300, 6, 240, kGenericFlagCapturePacketPartialFrame, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received);
        *info = AsioInfo{};
        std::fill(record.begin(), record.end(), 0);
        Configure(256, 0, 1);  // block 2 goes to half 0, from sample 0
        Run({c.received});
        EXPECT_EQ(Flags(), c.flag);
        EXPECT_EQ(IsoPacketAt(playback(), 0)->Length, c.playbackBytes);
        EXPECT_EQ(playback()->TransferBufferLength, c.playbackBytes);
        EXPECT_EQ(stream.framesInBlock, c.frames);
        EXPECT_EQ(GetStat(info.get(), kStatUframeSamples), c.frames);
        // This holds for the empty packet too: 6 frames are taken from its place in the buffer,
        // although they are left out of totalCaptureFrames.
        for (std::uint32_t f = 0; f < c.frames; ++f)
            for (std::uint32_t ch = 0; ch < 12; ++ch) ASSERT_EQ(Recorded(ch, 0, f), Word(0, f, ch));
        EXPECT_EQ(Recorded(0, 0, c.frames), 0u);  // nothing past the received frames
        EXPECT_EQ(stream.totalCaptureFrames, c.rateCounted ? c.frames : 0u);
        EXPECT_EQ(playback()->StartFrame, 5000u + stream.latencyFrames);
    }
}

TEST_F(BlockAssembly, BlockCompletesInsideTheFirstPacketAndTheRestGoesToTheOtherHalf) {
    Configure(256, 250, 0);  // after a restart: block 1 is in half 1
    // The first packet brings the block from 250 to 256 frames and completes it; the second
    // packet's 6 frames open the next one.
    EXPECT_TRUE(Run({288, 288}));
    ASSERT_EQ(clients.blockCounts, (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(Copy(info->asioBlockCount), 1u);
    EXPECT_EQ(stream.framesInBlock, 6u);
    for (std::uint32_t ch = 0; ch < 12; ++ch) {
        for (std::uint32_t f = 0; f < 6; ++f) {
            EXPECT_EQ(Recorded(ch, 1, 250 + f), Word(0, f, ch));  // completes block 1
            EXPECT_EQ(Recorded(ch, 0, f), Word(1, f, ch));        // starts block 2
        }
    }
    EXPECT_EQ(GetStat(info.get(), kStatKernelOverruns), 0u);  // only 2 packets in the transfer
    EXPECT_EQ(Flags(), 0u);
}

TEST_F(BlockAssembly, PacketsSplitAtTheEndOfTheDoubleBufferContinueAtItsStart) {
    // Packets of 5, 6 and 7 frames, each starting a few frames before the end of half 1, so part
    // of the packet completes block 1 and the rest opens block 2 at the start of half 0.
    struct Case {
        std::uint32_t received;
        std::uint32_t frames;
        std::uint32_t framesInBlock;  // before the packet
    } cases[] = {{240, 5, 254}, {288, 6, 253}, {336, 7, 253}, {336, 7, 249}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.frames << " frames from " << c.framesInBlock);
        *info = AsioInfo{};
        std::fill(record.begin(), record.end(), 0);
        clients.blockCounts.clear();
        Configure(256, c.framesInBlock, 0);
        EXPECT_TRUE(Run({c.received}));
        ASSERT_EQ(clients.blockCounts, (std::vector<std::uint64_t>{1}));
        // From 254, 2 of 5 frames finish block 1 and 3 go on in half 0. From 249 all 7 fit
        // exactly, so the new block starts with 0 frames.
        const std::uint32_t before = 256 - c.framesInBlock;
        EXPECT_EQ(stream.framesInBlock, c.frames - before);
        for (std::uint32_t ch = 0; ch < 12; ++ch) {
            for (std::uint32_t f = 0; f < c.frames; ++f) {
                if (f < before)
                    ASSERT_EQ(Recorded(ch, 1, c.framesInBlock + f), Word(0, f, ch));
                else
                    ASSERT_EQ(Recorded(ch, 0, f - before), Word(0, f, ch));
            }
            // For the exact fit this checks the very first sample of half 0, which must still be
            // zero.
            EXPECT_EQ(Recorded(ch, 0, c.frames - before), 0u);  // nothing past the packet
        }
        EXPECT_EQ(Flags(), 0u);
    }
}

TEST_F(BlockAssembly, TwoBlocksInOneTransferSignalTwice) {
    // 40 packets of 6 frames are 240, which is two blocks of 96 and 48 left over.
    Configure(96, 0, 0);
    // Blocks a client reported as skipped move into the user slip statistic and are cleared when a
    // block completes.
    info->skippedBlockCount = 3;
    EXPECT_TRUE(Run(std::vector<std::uint32_t>(40, 288)));  // 240 frames
    EXPECT_EQ(clients.blockCounts, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(Flags() & kGenericFlagSeveralBlocksInTransfer, kGenericFlagSeveralBlocksInTransfer);
    EXPECT_EQ(stream.framesInBlock, 48u);
    EXPECT_EQ(GetStat(info.get(), kStatUserSlips), 3u);  // folded in at the first block
    EXPECT_EQ(Copy(info->skippedBlockCount), 0u);
    // The packet that completes a block is included: blocks end in packets 15 and 31 of 40, and 40
    // - 15 = 25, 40 - 31 = 9.
    EXPECT_EQ(GetStat(info.get(), kStatKernelOverruns), 2u);  // 25 and 9 packets left
    EXPECT_EQ(GetStat(info.get(), kStatKernelUnderruns), 0u);
}

TEST_F(BlockAssembly, PlaybackRunningPastTheRingEndRequestsTheExtraRegion) {
    Configure(256, 0, 0);
    // The transfer starts 1440 bytes before the ring's end and carries 1920: 480 beyond.
    const std::uint32_t R = 10 * stream.ringBlockCount * stream.blockBytesPerChannel;
    // At block count 0 playback starts one block plus the latency into the ring, so taking one
    // block off here puts the start exactly 1440 bytes before the end.
    stream.latencyBytes = R - 1440 - 10 * stream.blockBytesPerChannel;
    Run(std::vector<std::uint32_t>(8, 288), /*countBlocks=*/true);
    // Eight packets of 240 bytes make 1920, of which 1440 fit before the end of the ring.
    EXPECT_EQ(Copy(info->extraRequestBytes), 480);
    EXPECT_EQ(playback()->TransferBuffer, clipped.data() + (R - 1440));
    EXPECT_EQ(Flags() & kGenericFlagExtraRequestOverwritten, 0u);
    // A second request while the first is not taken yet says so.
    Configure(256, 0, 0);
    stream.latencyBytes = R - 1440 - 10 * stream.blockBytesPerChannel;
    // Configure does not touch extraRequestBytes, so the 480 from the first run are still waiting
    // when this run makes its own request.
    Run(std::vector<std::uint32_t>(8, 288));
    EXPECT_EQ(Flags() & kGenericFlagExtraRequestOverwritten, kGenericFlagExtraRequestOverwritten);
}

// With loopback on, playback is sent from the capture buffer itself. Each 48-byte frame is packed
// down to 40 bytes by dropping the last two channels, so the three packets start at 0, 240 and
// 520.
TEST_F(BlockAssembly, LoopbackPlaysTheFirstTenChannelsCompactedInPlace) {
    Configure(256, 0, 1);
    info->kernelLoopback = 1;
    Run({288, 336, 288});
    EXPECT_EQ(playback()->TransferBuffer, data.data());
    std::uint32_t offset = 0;
    const std::uint32_t frames[] = {6, 7, 6};
    for (std::uint32_t j = 0; j < 3; ++j) {
        EXPECT_EQ(IsoPacketAt(playback(), j)->Offset, offset);
        for (std::uint32_t f = 0; f < frames[j]; ++f)
            for (std::uint32_t c = 0; c < 10; ++c) {
                std::uint32_t w;
                std::memcpy(&w, &data[offset + 40 * f + 4 * c], 4);
                ASSERT_EQ(w, Word(j, f, c)) << j << " " << f << " " << c;
            }
        // The next packet follows directly after the packed frames, not at its capture offset of
        // 336 x j.
        offset += 40 * frames[j];
    }
    // The record buffers got every channel, the last two included.
    for (std::uint32_t f = 0; f < 6; ++f) EXPECT_EQ(Recorded(11, 0, 13 + f), Word(2, f, 11));
    EXPECT_EQ(Recorded(10, 0, 6), Word(1, 0, 10));
}

// Runs as CaptureTransferComplete does during a drain, with block counting off: the device still
// gets playback of the usual length while the record buffers and the position stay as they were.
TEST_F(BlockAssembly, PendingResetStillBuildsPlaybackButCopiesNoCapture) {
    Configure(256, 0, 1);
    stream.resetPending = 1;
    Run({288}, /*countBlocks=*/false);
    EXPECT_EQ(Recorded(0, 0, 0), 0u);
    EXPECT_EQ(IsoPacketAt(playback(), 0)->Length, 240u);
    EXPECT_EQ(stream.framesInBlock, 0u);  // blocks are not counted
}

TEST_F(BlockAssembly, BusyPlaybackLeavesItsRequestBlockAlone) {
    Configure(256, 250, 0);
    // The pattern would show a single byte written to a request block that is still in use.
    std::fill(playbackUrb.begin(), playbackUrb.end(), 0xEE);
    EXPECT_TRUE(Run({288}, true, /*busy=*/true));
    EXPECT_EQ(clients.blockCounts.size(), 1u);  // blocks still count
    for (std::uint8_t b : playbackUrb) ASSERT_EQ(b, 0xEE);
}

TEST_F(BlockAssembly, EraseBuffersZeroesTheBlockFiveAhead) {
    // 250 frames plus the packet's 6 complete a block, which is when erasing takes place.
    Configure(256, 250, 9);
    info->eraseBuffers = 1;
    // A non-zero fill makes erased bytes distinguishable from untouched ones.
    std::memset(clipped.data(), 0x7F, clipped.size());
    Run({288});
    const std::uint32_t n = stream.ringBlockCount;  // 15: block (9 + 5) mod 15 = 14, the last
    const std::size_t blockBytes = 40 * 256;
    EXPECT_EQ(clipped[blockBytes * 14], 0);
    // Block 14 is the ring's last, so two blocks are cleared in a row: its own 10240 bytes and the
    // same amount behind the ring.
    EXPECT_EQ(clipped[blockBytes * 14 + 2 * blockBytes - 1], 0);  // and the extra region's start
    EXPECT_EQ(clipped[blockBytes * 13], 0x7F);
    EXPECT_EQ(clipped[blockBytes * (n + 2)], 0x7F);
}

// Each completed block retires the ring block the clients write next but one: both rings'
// blocks and its mix count start the round from zero, block 0 with the extra region behind the
// ring. Every other block, and a mix in progress elsewhere, is left alone.
TEST_F(BlockAssembly, ACompletedBlockRetiresTheRingBlockFiveAhead) {
    struct Case {
        std::uint64_t count;
        std::uint32_t retired;
    };
    for (Case c : {Case{0, 5}, Case{9, 14}, Case{10, 0}, Case{24, 14}}) {
        SCOPED_TRACE(c.count);
        Configure(256, 250, c.count);
        const std::uint32_t n = stream.ringBlockCount;
        const std::size_t blockBytes = 40 * 256;
        std::memset(clipped.data(), 0x7F, clipped.size());
        std::memset(unclipped.data(), 0x3F, unclipped.size());
        for (std::uint32_t x = 0; x < n; ++x) info->mixDoneCount[x] = 1;
        Run({288});
        for (std::uint32_t x = 0; x < n; ++x) {
            const bool retired = x == c.retired;
            const bool counted = retired || x == (c.count + 1) % n;
            EXPECT_EQ(clipped[blockBytes * x], retired ? 0 : 0x7F) << x;
            EXPECT_EQ(clipped[blockBytes * (x + 1) - 1], retired ? 0 : 0x7F) << x;
            EXPECT_EQ(unclipped[blockBytes * x], retired ? 0 : 0x3F) << x;
            EXPECT_EQ(unclipped[blockBytes * (x + 1) - 1], retired ? 0 : 0x3F) << x;
            EXPECT_EQ(Copy(info->mixDoneCount[x]), counted ? 0u : 1u) << x;
        }
        const std::size_t extra = blockBytes * n;
        const std::uint8_t extraByte = c.retired == 0 ? 0 : 0x7F;
        EXPECT_EQ(clipped[extra], extraByte);
        EXPECT_EQ(clipped[extra + kExtraRegionBytes - 1], extraByte);
        EXPECT_EQ(clipped[extra + kExtraRegionBytes], 0x7F);
        EXPECT_EQ(unclipped[extra], 0x3F);
    }
}

// Here one packet holds more frames than a block, so a single packet can complete several blocks
// and wrap around the double buffer more than once.
TEST_F(BlockAssembly, TinyBlocksStayInsideTheRecordBuffers) {
    for (std::uint32_t b = 1; b <= 6; ++b) {
        SCOPED_TRACE(b);
        std::fill(record.begin(), record.end(), 0xCD);
        Configure(b, 0, 0);
        clients.blockCounts.clear();
        std::vector<std::uint32_t> lengths;
        std::uint32_t total = 0;
        for (std::uint32_t j = 0; j < 24; ++j) {
            // Eight packets of 7 frames and sixteen of 6 give 152 frames: for blocks of 5 that is
            // 30 blocks and 2 frames over.
            std::uint32_t l = (j % 3 == 0) ? 336 : 288;
            lengths.push_back(l);
            total += l / 48;
        }
        Run(lengths);
        EXPECT_EQ(clients.blockCounts.size(), total / b);
        EXPECT_EQ(stream.framesInBlock, total % b);
        // Nothing beyond the 12 channels' double buffers was touched.
        for (std::size_t i = 12 * 8 * b; i < 12 * 8 * b + 64; ++i) ASSERT_EQ(record[i], 0xCD) << i;
    }
}

}  // namespace
}  // namespace isopump
