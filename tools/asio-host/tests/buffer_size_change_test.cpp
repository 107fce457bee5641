// The buffer size changes while a host streams: the driver hands the host one more buffer
// switch, asks for a reset, and the host re-creates its buffers at the new size and streams on.
// A change that keeps the block size but not the playback delay restarts the kernel's stream at
// a new round trip: the driver asks for a reset too, so that the host reads the new latency.
#include <atomic>

#include "tools/asio-host/kernel_probe.h"
#include "tools/asio-host/tests/host_fixture.h"

namespace asiohosttest {
namespace {

TEST_F(HostMachineTest, ABufferSizeChangeEndsInOneMoreSwitchAResetAndStreamingAtTheNewSize) {
    struct Case {
        std::int32_t from;  // buffer-size settings, in ms
        std::int32_t to;
        bool timeInfo;
    };
    for (const Case c : {Case{3, 12, true}, Case{24, 5, false}}) {
        SCOPED_TRACE(c.to);
        StopMachine();
        StartMachine();
        ASSERT_EQ(machine_->SetBufferMillisecs(c.from), MX4_SUCCESS);
        asiohost::KernelProbe probe;
        ASSERT_TRUE(probe.Open());
        const std::int32_t before = BlockSamplesFor(c.from);
        const std::int32_t after = 16 * 3 * (c.to / 3);

        // The change is made from inside a buffer switch, so that it falls between two passes of
        // the driver's streaming thread and the switches after it can be counted exactly. It is
        // made while no request of the kernel for the region behind the ring is open (right
        // after the host's output served one, or when none came for a whole round of the ring):
        // the kernel keeps an unserved request across the restart that a new block size brings,
        // and the new stream would serve it with its first ring block 0.
        std::atomic<bool> changed{false};
        std::atomic<int> changeResult{-1};
        std::atomic<std::uint64_t> oldSizeSwitchesAfterChange{0};
        std::int64_t lastOpen = -100;  // the latest block with a request open
        HostOptions options = HostOptions::Loopback();
        options.supportsTimeInfo = c.timeInfo;
        options.onBlock = [&](const asiohost::BlockEvent& event) {
            if (changed.load()) {
                if (event.blockSamples == before) ++oldSizeSwitchesAfterChange;
                return;
            }
            const auto index = static_cast<std::int64_t>(event.index);
            if (probe.info()->extraRequestBytes != 0 || probe.info()->extraPending != 0) {
                lastOpen = index;
                return;
            }
            if (index < 100 || (lastOpen != index - 1 && index - lastOpen <= 16)) return;
            changed.store(true);
            changeResult.store(machine_->SetBufferMillisecs(c.to));
        };
        AsioHost* host = StartHost(options);
        ASSERT_TRUE(host->WaitFor(
            [&](const HostReport& r) { return r.blockSamples == after && r.segments >= 2; }, 5000))
            << Describe(host->Report());
        EXPECT_EQ(changeResult.load(), MX4_SUCCESS);
        ASSERT_TRUE(host->WaitForBlocks(24000 / after, 5000)) << Describe(host->Report());
        const HostReport report = CloseHost(host);

        EXPECT_EQ(oldSizeSwitchesAfterChange.load(), 1u);
        EXPECT_GE(report.resetRequests, 1u);
        EXPECT_GE(report.resets, 1u);
        EXPECT_EQ(report.failedResets, 0u);
        EXPECT_EQ(report.driverRecreations, 0u);
        EXPECT_EQ(report.blockSamples, after);
        EXPECT_EQ(report.inputLatency, after);
        // Both sizes came back bit for bit (the last switch at the old size, which carries no new
        // audio, is not counted), the new one after its own round trip.
        EXPECT_TRUE(report.loopback.bitExact()) << Describe(report);
        EXPECT_FALSE(report.loopback.roundTripSteady);
        EXPECT_EQ(report.loopback.roundTripFrames,
                  ExpectedRoundTrip(after, PlaybackDelayFrames(c.to), DefaultLoopbackDelay()));
        EXPECT_EQ(report.positionErrors, 0u);
    }
}

TEST_F(HostMachineTest, ANewPlaybackDelayAtTheSameBlockSizeResetsTheHostToTheNewLatency) {
    struct Case {
        std::int32_t from;  // buffer-size settings, in ms, with the same block size
        std::int32_t to;
        bool timeInfo;
    };
    for (const Case c : {Case{3, 5, true}, Case{8, 6, false}, Case{4, 3, true}}) {
        SCOPED_TRACE(c.to);
        StopMachine();
        StartMachine();
        ASSERT_EQ(machine_->SetBufferMillisecs(c.from), MX4_SUCCESS);
        const std::int32_t block = 16 * 3 * (c.from / 3);
        ASSERT_EQ(16 * 3 * (c.to / 3), block);
        ASSERT_NE(PlaybackDelayFrames(c.from), PlaybackDelayFrames(c.to));

        std::atomic<bool> changed{false};
        std::atomic<int> changeResult{-1};
        HostOptions options = HostOptions::Loopback();
        options.supportsTimeInfo = c.timeInfo;
        options.onBlock = [&](const asiohost::BlockEvent& event) {
            if (event.index < 100 || changed.exchange(true)) return;
            changeResult.store(machine_->SetBufferMillisecs(c.to));
        };
        AsioHost* host = StartHost(options);
        ASSERT_EQ(host->Report().outputLatency,
                  2 * block + 48 * std::int64_t{PlaybackDelayFrames(c.from)});
        ASSERT_TRUE(host->WaitFor([](const HostReport& r) { return r.segments >= 2; }, 5000))
            << Describe(host->Report());
        EXPECT_EQ(changeResult.load(), MX4_SUCCESS);
        ASSERT_TRUE(host->WaitForBlocks(24000 / block, 5000)) << Describe(host->Report());
        const HostReport report = CloseHost(host);

        EXPECT_EQ(report.resetRequests, 1u);
        EXPECT_EQ(report.resets, 1u);
        EXPECT_EQ(report.failedResets, 0u);
        EXPECT_EQ(report.blockSamples, block);
        EXPECT_EQ(report.inputLatency, block);
        EXPECT_EQ(report.outputLatency, 2 * block + 48 * std::int64_t{PlaybackDelayFrames(c.to)});
        // Both segments came back bit for bit, the second one after the new round trip.
        EXPECT_TRUE(report.loopback.bitExact()) << Describe(report);
        EXPECT_FALSE(report.loopback.roundTripSteady);
        EXPECT_EQ(report.loopback.roundTripFrames,
                  ExpectedRoundTrip(block, PlaybackDelayFrames(c.to), DefaultLoopbackDelay()));
        EXPECT_EQ(report.positionErrors, 0u);
    }
}

}  // namespace
}  // namespace asiohosttest
