// A host streams while the machine sleeps and wakes up. Asleep, nothing of the machine runs,
// user mode included; the first pass of the device-control layer's monitor after the wake-up
// sees the gap and forces one streaming restart, the kernel driver leaves D0 and enters it
// again, and the host gets its audio back bit for bit through the reset the driver asks for.
//
// A program of its own: the diagnostic log, which tells of the monitor's restart, is switched on
// before the library first logs in this process.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "tools/asio-host/kernel_probe.h"
#include "tools/asio-host/tests/host_fixture.h"

namespace asiohosttest {
namespace {

constexpr char kHeartbeatRestart[] =
    "Brindlebox: Restarting streaming, because heartbeat not seen for too long (usually restore "
    "from sleep).\n";

int CountIn(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

std::string SettingLine(std::int32_t millisecs) {
    return "Brindlebox: Setting kernel driver buffer millisecs to " + std::to_string(millisecs) +
           "\n";
}

bbsim_mixer_state MixerState(bbsim_mixer* mixer) {
    bbsim_mixer_state state{};
    EXPECT_EQ(bbsim_mixer_get_state(mixer, &state), BBSIM_OK);
    return state;
}

struct SleepCase {
    const char* name;
    std::uint32_t sleepMs;
};
void PrintTo(const SleepCase& c, std::ostream* os) {
    *os << c.name;
}

class MachineSleepTest : public LoggingHostMachineTest,
                         public ::testing::WithParamInterface<SleepCase> {};

TEST_P(MachineSleepTest, TheStreamComesBackBitForBitAfterOneHeartbeatRestart) {
    const SleepCase c = GetParam();
    constexpr std::int32_t kMillisecs = 8;  // the heartbeat restart passes through 11 ms
    ASSERT_EQ(machine_->SetBufferMillisecs(kMillisecs), MX4_SUCCESS);
    AsioHost* host = StartHost();
    ASSERT_TRUE(host->WaitForBlocks(500, 5000)) << Describe(host->Report());
    asiohost::KernelProbe probe;
    ASSERT_TRUE(probe.Open());
    const bbsim_mixer_state mixerBefore = MixerState(machine_->mixer());
    const std::size_t logBefore = OwnLog().size();
    const HostReport before = host->Report();

    bbsim_machine* const machine = machine_->machine();
    ASSERT_EQ(bbsim_machine_sleep(machine), BBSIM_OK);
    EXPECT_EQ(bbsim_machine_sleep(machine), BBSIM_E_STATE);
    // The kernel driver has left D0: streaming is off.
    EXPECT_EQ(probe.info()->isStreamingEnabled, 0u);
    const HostReport asleep = host->Report();
    const std::size_t logAsleep = OwnLog().size();
    const std::uint64_t asleepAt = bbsim_now_us(machine);
    ASSERT_EQ(bbsim_run_for(machine, c.sleepMs), BBSIM_OK);
    // The sleep passed as one jump of the clock, and nothing of the machine ran meanwhile.
    EXPECT_EQ(bbsim_now_us(machine) - asleepAt, std::uint64_t{c.sleepMs} * 1000);
    EXPECT_EQ(host->Report().blocks, asleep.blocks);
    EXPECT_EQ(OwnLog().size(), logAsleep);
    ASSERT_EQ(bbsim_machine_resume(machine), BBSIM_OK);
    EXPECT_EQ(bbsim_machine_resume(machine), BBSIM_E_STATE);

    // The host streams again after the reset the monitor's restart leads to, long enough for
    // its output to come back through the loopback.
    ASSERT_TRUE(host->WaitFor([&](const HostReport& r) { return r.resets > before.resets; }, 10000))
        << Describe(host->Report());
    ASSERT_TRUE(host->WaitForBlocks(500, 5000)) << Describe(host->Report());
    const HostReport report = CloseHost(host);

    // One forced restart, through 11 ms and back to the setting.
    const std::string log = OwnLog().substr(logBefore);
    EXPECT_EQ(CountIn(log, kHeartbeatRestart), 1) << log;
    const std::size_t intermediate = log.find(SettingLine(kMillisecs + 3));
    ASSERT_NE(intermediate, std::string::npos) << log;
    const std::size_t back = log.find(SettingLine(kMillisecs), intermediate);
    ASSERT_NE(back, std::string::npos) << log;
    EXPECT_LT(back, log.find(kHeartbeatRestart)) << log;
    std::int32_t setting = 0;
    ASSERT_EQ(machine_->GetBufferMillisecs(&setting), MX4_SUCCESS);
    EXPECT_EQ(setting, kMillisecs);

    // The kernel driver entered D0 again: the pipes were reset and the host announced.
    const bbsim_mixer_state mixerAfter = MixerState(machine_->mixer());
    EXPECT_EQ(mixerAfter.host_announcements, mixerBefore.host_announcements + 1);
    EXPECT_EQ(mixerAfter.pipe_resets, mixerBefore.pipe_resets + 2);

    // What the host did to get its audio back: it answered the driver's reset requests as a
    // host does, each with a new driver object (the one the streaming thread asks for when it
    // finds streaming off after D0 exit, and the one the monitor's restart leads to, when that
    // comes after the new object started). Now and then a new object's buffers cannot be made
    // at once while the restart runs; the host then makes one more object. No reset failed.
    EXPECT_GE(report.resetRequests, before.resetRequests + 1) << Describe(report);
    EXPECT_GE(report.resets, before.resets + 1) << Describe(report);
    EXPECT_EQ(report.failedResets, 0u) << Describe(report);
    EXPECT_TRUE(report.loopback.bitExact()) << Describe(report);
    EXPECT_EQ(report.loopback.roundTripFrames,
              ExpectedRoundTrip(report.blockSamples, PlaybackDelayFrames(kMillisecs),
                                DefaultLoopbackDelay()));
}

INSTANTIATE_TEST_SUITE_P(Sleeps, MachineSleepTest,
                         ::testing::Values(SleepCase{"TenSeconds", 10 * 1000},
                                           SleepCase{"TenMinutes", 10 * 60 * 1000}),
                         [](const ::testing::TestParamInfo<SleepCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace asiohosttest
