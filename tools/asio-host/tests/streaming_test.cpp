// One host streaming through the loopback in virtual time: every block size, the round trip,
// and the host's two ways of being called.
#include <atomic>

#include "tools/asio-host/kernel_probe.h"
#include "tools/asio-host/tests/host_fixture.h"

namespace asiohosttest {
namespace {

// Enough blocks for the output to come back and a good stretch after it: half a second (the
// first output of a new stream takes up to about 60 ms to come back), at least 40 blocks.
std::uint64_t BlocksToStream(std::int32_t blockSamples) {
    return std::max<std::uint64_t>(40, 24000 / static_cast<std::uint64_t>(blockSamples));
}

TEST_F(HostMachineTest, EveryBlockSizeComesBackBitForBitAfterThePredictedRoundTrip) {
    for (std::int32_t millisecs = 3; millisecs <= 48; millisecs += 3) {
        const std::int32_t block = BlockSamplesFor(millisecs);
        SCOPED_TRACE(block);
        if (millisecs > 3) {
            StopMachine();
            StartMachine();
        }
        ASSERT_EQ(machine_->SetBufferMillisecs(millisecs), MX4_SUCCESS);
        AsioHost* host = StartHost();
        ASSERT_TRUE(host->WaitForBlocks(BlocksToStream(block), 5000)) << Describe(host->Report());
        const HostReport report = CloseHost(host);
        EXPECT_EQ(report.blockSamples, block);
        EXPECT_EQ(report.inputLatency, block);
        EXPECT_EQ(report.outputLatency, 2 * block);
        EXPECT_TRUE(report.loopback.bitExact()) << Describe(report);
        // Every input frame on all 10 channels is checked, but for the round trip and the first
        // blocks of the stream: their output goes to ring blocks that the stream's first playback
        // transfers have already passed, and comes back as silence.
        const std::int64_t roundTrip = ExpectedRoundTrip(block, 0, DefaultLoopbackDelay());
        EXPECT_EQ(report.loopback.roundTripFrames, roundTrip);
        EXPECT_GE(
            report.loopback.framesChecked,
            10 * (report.blocks * static_cast<std::uint64_t>(block) -
                  static_cast<std::uint64_t>(roundTrip) - 5 * static_cast<std::uint64_t>(block)))
            << Describe(report);
        EXPECT_EQ(report.lateBlocks, 0u);
        EXPECT_EQ(report.timeouts, 0u);
        EXPECT_EQ(report.positionErrors, 0u);
        EXPECT_EQ(report.resetRequests, 0u);
    }
}

TEST_F(HostMachineTest, TheRoundTripFollowsThePlaybackDelayAndTheLoopbackDelay) {
    struct Case {
        std::int32_t millisecs;  // buffer-size setting
        std::uint32_t loopbackDelay;
        bool timeInfo;     // the host takes bufferSwitchTimeInfo
        bool outputReady;  // the host calls outputReady itself
    };
    const Case cases[] = {
        {4, 64, true, true},     // 48 samples, playback delay 1
        {5, 0, true, false},     // 48 samples, delay 2, no loopback delay
        {8, 64, false, true},    // 96 samples, delay 2 (the setting's default)
        {31, 7, false, false},   // 480 samples, delay 1
        {50, 1000, true, true},  // 768 samples, delay 2, a long loopback
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.millisecs);
        StopMachine();
        StartMachine(BBSIM_CLOCK_VIRTUAL, c.loopbackDelay);
        ASSERT_EQ(machine_->SetBufferMillisecs(c.millisecs), MX4_SUCCESS);
        HostOptions options = HostOptions::Loopback();
        options.supportsTimeInfo = c.timeInfo;
        options.callOutputReady = c.outputReady;
        AsioHost* host = StartHost(options);
        const std::int32_t block = host->Report().blockSamples;
        ASSERT_TRUE(host->WaitForBlocks(BlocksToStream(block) + c.loopbackDelay / block, 5000));
        const HostReport report = CloseHost(host);
        EXPECT_TRUE(report.loopback.bitExact()) << Describe(report);
        const std::int64_t roundTrip =
            ExpectedRoundTrip(block, PlaybackDelayFrames(c.millisecs), c.loopbackDelay);
        EXPECT_EQ(report.loopback.roundTripFrames, roundTrip) << Describe(report);
        // What the driver reports is the round trip but for what the mixer adds itself (its
        // playback lead and its loopback).
        EXPECT_EQ(report.inputLatency, block);
        EXPECT_EQ(report.outputLatency,
                  2 * block + 48 * std::int64_t{PlaybackDelayFrames(c.millisecs)});
        EXPECT_EQ(report.inputLatency + report.outputLatency,
                  roundTrip - mixer::kPlaybackLeadFrames - c.loopbackDelay);
        EXPECT_EQ(report.positionErrors, 0u);
        EXPECT_EQ(report.resetRequests, 0u);
    }
}

TEST_F(HostMachineTest, AStreamThatWentOnWithoutTheHostStartsItsScheduleAgain) {
    // A failed capture transfer makes the kernel start its stream again some milliseconds
    // later: the host never sees the blocks of that gap, and the blocks after it come on a
    // timeline of their own. In virtual time the host is never late for any of them.
    ASSERT_EQ(machine_->SetBufferMillisecs(3), MX4_SUCCESS);
    AsioHost* host = StartHost();
    ASSERT_TRUE(host->WaitForBlocks(200, 5000)) << Describe(host->Report());
    ASSERT_EQ(bbsim_fault_transfer_error(machine_->mixer(), BBSIM_STREAM_CAPTURE, 3), BBSIM_OK);
    ASSERT_TRUE(host->WaitForBlocks(400, 5000)) << Describe(host->Report());
    const HostReport report = CloseHost(host);
    EXPECT_GE(report.scheduleRestarts, 1u) << Describe(report);
    EXPECT_EQ(report.lateBlocks, 0u) << Describe(report);
    EXPECT_EQ(report.mismatchesAfterLateBlocks, 0u) << Describe(report);
}

TEST_F(HostMachineTest, BlocksTheDriverPassedOverCountAsTheHostsLateOnes) {
    // The host stalls in one block for four block periods: the driver's thread, which calls
    // the host, comes back two and more blocks behind and passes over the host's output, and
    // the kernel counts those blocks as skipped. With the kernel's count the host knows it was
    // late there, and the loss a round trip later is its own, not the drivers'.
    ASSERT_EQ(machine_->SetBufferMillisecs(3), MX4_SUCCESS);
    asiohost::KernelProbe probe;
    ASSERT_TRUE(probe.Open());
    HostOptions options = HostOptions::Loopback();
    options.skippedBlocks = [&probe] { return probe.skippedBlocks(); };
    options.onBlock = [](const asiohost::BlockEvent& event) {
        if (event.index == 300) Sleep(4 * 3);
    };
    AsioHost* host = StartHost(options);
    ASSERT_TRUE(host->WaitForBlocks(600, 5000)) << Describe(host->Report());
    const HostReport report = CloseHost(host);
    EXPECT_GE(probe.skippedBlocks(), 1u);
    EXPECT_GE(report.lateBlocks, 1u) << Describe(report);
    EXPECT_GT(report.loopback.mismatches, 0u) << Describe(report);
    EXPECT_EQ(report.mismatchesAfterLateBlocks, report.loopback.mismatches) << Describe(report);
}

TEST_F(HostMachineTest, AGrowingSkipCountMarksTheBlockLateWhateverItsArrival) {
    // The kernel's count grows once, at a block that came on time: the host counts exactly one
    // late block, which its arrival times alone would never show.
    ASSERT_EQ(machine_->SetBufferMillisecs(3), MX4_SUCCESS);
    std::atomic<std::uint64_t> skipped{0};
    HostOptions options = HostOptions::Loopback();
    options.skippedBlocks = [&skipped] { return skipped.load(); };
    options.onBlock = [&skipped](const asiohost::BlockEvent& event) {
        if (event.index == 300) skipped.store(1);
    };
    AsioHost* host = StartHost(options);
    ASSERT_TRUE(host->WaitForBlocks(400, 5000)) << Describe(host->Report());
    const HostReport report = CloseHost(host);
    EXPECT_EQ(report.lateBlocks, 1u) << Describe(report);
    EXPECT_TRUE(report.loopback.bitExact()) << Describe(report);
}

}  // namespace
}  // namespace asiohosttest
