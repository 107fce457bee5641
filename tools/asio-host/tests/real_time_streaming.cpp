// Streaming on the wall clock: 48-sample blocks (one per millisecond) for two and a half
// seconds, with the machine, the kernel driver, the ASIO library and the host all running in
// real time. The stream must hold: every block reaches the host, in order, with no time-out,
// no stall and no restart.
//
// Counts only. How late a block may come depends on the machine the test runs on (a shared
// machine, sanitizers): a host more than a block late still gets every block (the driver
// catches up), but its output for those blocks is dropped and its input halves may already
// hold newer audio, so neither lateness, the driver's catch-up count nor the loopback is
// checked here; the benchmark measures them.
#include <atomic>

#include "tools/asio-host/kernel_probe.h"
#include "tools/asio-host/tests/host_fixture.h"

namespace asiohosttest {
namespace {

class RealTimeStreamingTest : public HostMachineTest {
protected:
    void SetUp() override { StartMachine(BBSIM_CLOCK_REAL); }
};

TEST_F(RealTimeStreamingTest, FortyEightSampleBlocksForTwoAndAHalfSecondsWithoutLossOrTimeOut) {
    ASSERT_EQ(machine_->SetBufferMillisecs(3), MX4_SUCCESS);
    asiohost::KernelProbe probe;
    ASSERT_TRUE(probe.Open());
    // The kernel's block count only grows while its stream runs on; a restart starts it at 0.
    std::uint64_t lastKernelCount = 0;
    std::atomic<bool> kernelRestarted{false};
    HostOptions options = HostOptions::Loopback();
    options.onBlock = [&](const asiohost::BlockEvent&) {
        const std::uint64_t count = probe.blockCount();
        if (count < lastKernelCount) kernelRestarted.store(true);
        lastKernelCount = count;
    };
    AsioHost* host = StartHost(options);
    // 2500 blocks of 1 ms; the bound leaves room for a slow start.
    ASSERT_TRUE(host->WaitForBlocks(2500, 10000)) << Describe(host->Report());
    const HostReport report = CloseHost(host);
    EXPECT_EQ(report.blockSamples, 48);
    EXPECT_FALSE(kernelRestarted.load());
    // Every switch handed over the next block: the half alternated and the sample position
    // grew by one block each time.
    EXPECT_EQ(report.positionErrors, 0u);
    EXPECT_EQ(report.timeouts, 0u) << Describe(report);
    EXPECT_EQ(report.resetRequests, 0u) << Describe(report);
    EXPECT_EQ(report.failedResets, 0u);
}

}  // namespace
}  // namespace asiohosttest
