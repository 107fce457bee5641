// A host whose mixer goes away for a while: its resets fail until the mixer is back, and then
// it starts again at once, not at its next retry, and streams as soon as the drivers can.
#include <gtest/gtest.h>

#include "tools/asio-host/tests/host_fixture.h"

namespace asiohosttest {
namespace {

// From the replug to the host's new driver object with its buffers: the machine's arrival of
// the device and one look of the host's. Far below the host's retry time.
constexpr DWORD kReplugToBuffersMs = 100;
// From the replug to the first block: the library's monitor sets the new device instance up
// (its block size) at its next pass, which comes up to a second after an arrival, and the
// kernel streams from then on.
constexpr DWORD kReplugToAudioMs = 1300;

TEST_F(HostMachineTest, AfterAReplugTheHostStreamsAgainAsSoonAsTheMixerIsBack) {
    AsioHost* host = StartHost();
    ASSERT_TRUE(host->WaitForBlocks(100, 5000)) << Describe(host->Report());
    EXPECT_EQ(host->Report().replugToAudioMs, -1);

    const DWORD unplugged = GetTickCount();
    ASSERT_EQ(machine_->Unplug(), BBSIM_OK);
    ASSERT_TRUE(host->WaitFor([](const HostReport& r) { return r.failedResets == 1; }, 10000))
        << Describe(host->Report());
    // Away for three seconds at least; it comes back just as an attempt has failed, when the
    // host has the longest to wait for its next one.
    while (GetTickCount() - unplugged < 3000) {
        const std::uint64_t retries = host->Report().resetRetries;
        ASSERT_TRUE(
            host->WaitFor([&](const HostReport& r) { return r.resetRetries > retries; }, 5000))
            << Describe(host->Report());
    }
    const HostReport away = host->Report();
    EXPECT_EQ(away.mixerReturns, 0u);
    const std::uint64_t blocks = away.blocks;
    const DWORD replugged = GetTickCount();
    ASSERT_EQ(machine_->Replug(), BBSIM_OK);

    // The host tries again at once, not at its next retry a second after the failure.
    ASSERT_TRUE(host->WaitFor([](const HostReport& r) { return r.resets == 1; }, 5000))
        << Describe(host->Report());
    EXPECT_LT(GetTickCount() - replugged, kReplugToBuffersMs);
    ASSERT_TRUE(host->WaitFor([&](const HostReport& r) { return r.blocks > blocks; }, 5000))
        << Describe(host->Report());
    const DWORD toAudio = GetTickCount() - replugged;
    EXPECT_LT(toAudio, kReplugToAudioMs);
    const HostReport back = host->Report();
    EXPECT_EQ(back.mixerReturns, 1u);
    EXPECT_EQ(back.failedResets, 0u) << Describe(back);
    EXPECT_EQ(back.resetRetries, away.resetRetries) << "no attempt failed after the return";
    // The host's figure counts from when it saw the mixer back, at most one look after the
    // replug.
    EXPECT_LE(back.replugToAudioMs, static_cast<std::int64_t>(toAudio));
    EXPECT_GE(back.replugToAudioMs, static_cast<std::int64_t>(toAudio) -
                                        static_cast<std::int64_t>(asiohost::kPresencePollMs));

    // And it goes on streaming, bit for bit.
    ASSERT_TRUE(host->WaitForBlocks(200, 5000)) << Describe(host->Report());
    const HostReport later = host->Report();
    EXPECT_EQ(later.replugToAudioMs, back.replugToAudioMs);
    EXPECT_EQ(later.loopback.mismatches, 0u) << Describe(later);
}

}  // namespace
}  // namespace asiohosttest
