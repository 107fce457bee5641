// A stalled stream on the simulated machine: the streaming thread asks the host for a reset
// once a second, or tries to when the host gave it no way to be asked, until the host acts.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "driver/asio/asio/tests/asio_host.h"
#include "driver/asio/control/settings.h"

namespace asiotest {
namespace {

class StreamStallTest : public AsioStreamingTest {};

TEST_F(StreamStallTest, AMixerPulledMidStreamStallsTheObjectUntilTheHostMakesANewOne) {
    PlugMixer();
    IASIO* driver = CreateDriver();
    StartStreaming(driver);
    const int id = LoggingId();

    // The mixer goes while the thread is inside a buffer switch.
    std::atomic<bool> inSwitch{false};
    std::atomic<bool> pulled{false};
    Host().SetSwitchHook([&](AsioLong, const ASIOTime*) {
        if (inSwitch.exchange(true)) return;
        while (!pulled.load()) Sleep(1);
    });
    ASSERT_TRUE(WaitFor([&] { return inSwitch.load(); }));
    Unplug();
    const int switches = Host().switches.load() + 1;  // the one in progress
    pulled = true;

    const std::string stalled =
        LogText("? (%d) isStreamingStopped: 0; stillNeedsReset: 0; !isStreamingEnabled: 0", id);
    ASSERT_TRUE(WaitForLine(stalled));
    Sleep(5000);
    EXPECT_EQ(Host().switches.load(), switches);
    // A reset request at once, then one a second (each pass of the stall takes a while here,
    // as the status block is asked for in vain).
    const std::vector<DWORD> resets = Host().ResetTicks();
    ASSERT_GE(resets.size(), 4u);
    for (std::size_t i = 1; i < resets.size(); ++i) {
        EXPECT_GT(resets[i] - resets[i - 1], 1000u) << i;
        EXPECT_LE(resets[i] - resets[i - 1], 1500u) << i;
    }
    EXPECT_GE(Count(stalled), static_cast<int>(resets.size()));

    // Plugged in again, the stalled object stays stalled; a new object streams.
    Replug();
    Sleep(1000);
    EXPECT_EQ(Host().switches.load(), switches);
    Host().SetSwitchHook(nullptr);
    Release(driver);
    EXPECT_EQ(Count(LogText("End ASIO kernel streaming thread; logging ID: %d", id)), 1);
    IASIO* next = CreateDriver();
    StartStreaming(next);
    EXPECT_EQ(LoggingId(), id + 1);
    EXPECT_TRUE(WaitForSwitches(Host().switches.load() + 100));
}

TEST_F(StreamStallTest, WithoutAMessageCallbackTheResetIsAttemptedAgainEverySecond) {
    PlugMixer();
    IASIO* driver = CreateDriver();
    StartStreaming(driver, &gCallbacksWithoutMessages);
    const int id = LoggingId();

    // A block size the host did not ask for stalls the stream.
    uSetBufferSizeMillisecs(16);
    const std::string bail =
        LogText("Bailing, because block frames changed from 96 to 240; logging ID: %d", id);
    ASSERT_TRUE(WaitForLine(bail));
    const std::string attempt = "Reset attempted, but no callback";
    // The bail's attempt and the stall's first come together; then one a second.
    Sleep(500);
    const int early = Count(attempt);
    EXPECT_EQ(early, 2);
    Sleep(3000);
    EXPECT_EQ(Count(attempt), early + 3);
    EXPECT_EQ(Count("Reset invoked"), 0);
    EXPECT_GE(Count(LogText(
                  "? (%d) isStreamingStopped: 1; stillNeedsReset: 1; !isStreamingEnabled: 0", id)),
              150);  // every 20 ms
}

}  // namespace
}  // namespace asiotest
