// The machine's sleep: while it lasts only the thread that put the machine to sleep runs; the
// others stop at their waits and, at the wake-up, see the sleep as one jump of the clock.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <ostream>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/win32/errors.h"
#include "platform/win32/sync.h"
#include "platform/win32/tests/spawn_thread.h"

namespace {

using win32sim::fixtures::Spawn;

// Polls the condition every millisecond of machine time, at most `bound` of them.
bool WaitUntil(const std::function<bool()>& condition, int bound = 10000) {
    for (int i = 0; i < bound; ++i) {
        if (condition()) return true;
        Sleep(1);
    }
    return condition();
}

// Machine times that a thread read, one after another.
class Readings {
public:
    void Add(machine::Time t) {
        std::lock_guard guard(lock_);
        times_.push_back(t);
    }
    std::vector<machine::Time> Copy() const {
        std::lock_guard guard(lock_);
        return times_;
    }
    std::size_t Size() const { return Copy().size(); }

private:
    mutable std::mutex lock_;
    std::vector<machine::Time> times_;
};

struct SleepCase {
    const char* name;
    machine::ClockMode mode;
    DWORD sleepMs;
};
void PrintTo(const SleepCase& c, std::ostream* os) {
    *os << c.name;
}

class MachineSleepTest : public ::testing::TestWithParam<SleepCase> {
protected:
    void SetUp() override { ASSERT_TRUE(machine::StartClock(GetParam().mode)); }
    void TearDown() override {
        machine::ResumeMachine();
        EXPECT_EQ(machine::StopClock(), 0);
    }
};

TEST_P(MachineSleepTest, NoOtherThreadRunsAndEachSeesTheSleepAsOneJump) {
    const SleepCase c = GetParam();
    std::atomic<bool> stop{false};
    Readings ticks;
    // Reads the clock between waits of every kind: a time-out, a yield and a poll.
    HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> notTimedOut{0};
    HANDLE ticker = Spawn([&] {
        while (!stop.load()) {
            ticks.Add(machine::InterruptTime());
            if (WaitForSingleObject(never, 1) != WAIT_TIMEOUT) ++notTimedOut;
            ticks.Add(machine::InterruptTime());
            Sleep(0);
            ticks.Add(machine::InterruptTime());
            if (WaitForSingleObject(never, 0) != WAIT_TIMEOUT) ++notTimedOut;
        }
        return 0u;
    });
    // Waits for an event that the sleeper sets during the sleep.
    HANDLE wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<machine::Time> woken{0};
    HANDLE waiter = Spawn([&] {
        const DWORD result = WaitForSingleObject(wake, INFINITE);
        woken = machine::InterruptTime();
        return result;
    });
    ASSERT_TRUE(WaitUntil([&] { return ticks.Size() >= 30; }));

    ASSERT_TRUE(machine::SuspendMachine());
    EXPECT_TRUE(machine::MachineAsleep());
    EXPECT_FALSE(machine::SuspendMachine());
    const machine::Time asleep = machine::InterruptTime();
    const std::size_t ticksAsleep = ticks.Size();
    EXPECT_TRUE(SetEvent(wake));
    Sleep(c.sleepMs);
    const machine::Time awake = machine::InterruptTime();
    // Nothing ran meanwhile: no tick, no wake-up.
    EXPECT_EQ(ticks.Size(), ticksAsleep);
    EXPECT_EQ(woken.load(), 0u);
    if (c.mode == machine::ClockMode::Virtual) {
        EXPECT_EQ(awake - asleep, c.sleepMs * machine::kTicksPerMillisecond);
    } else {
        EXPECT_GE(awake - asleep, c.sleepMs * machine::kTicksPerMillisecond);
    }
    ASSERT_TRUE(machine::ResumeMachine());
    EXPECT_FALSE(machine::ResumeMachine());
    EXPECT_FALSE(machine::MachineAsleep());

    ASSERT_TRUE(WaitUntil([&] { return ticks.Size() >= ticksAsleep + 30; }));
    stop = true;
    for (HANDLE thread : {ticker, waiter}) {
        ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    }
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(waiter, &code));
    EXPECT_EQ(code, WAIT_OBJECT_0);  // the event set during the sleep was not lost
    EXPECT_EQ(notTimedOut.load(), 0);
    for (HANDLE thread : {ticker, waiter, never, wake}) CloseHandle(thread);

    // Every reading lies before the sleep or after it, and time jumps across it only once.
    const std::vector<machine::Time> all = ticks.Copy();
    std::size_t jumps = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_TRUE(all[i] <= asleep || all[i] >= awake) << i;
        if (i > 0 && all[i - 1] <= asleep && all[i] >= awake) ++jumps;
    }
    EXPECT_EQ(jumps, 1u);
    EXPECT_GE(woken.load(), awake);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, MachineSleepTest,
    ::testing::Values(SleepCase{"Virtual", machine::ClockMode::Virtual, 10 * 60 * 1000},
                      SleepCase{"Real", machine::ClockMode::Real, 50}),
    [](const ::testing::TestParamInfo<SleepCase>& info) { return std::string(info.param.name); });

}  // namespace
