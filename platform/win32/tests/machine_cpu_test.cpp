// Where the host runs the machine's threads: on one CPU in virtual time, anywhere the process
// may run on the wall clock and once the clock stops (a program started from virtual time:
// system_test.cpp).
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include "platform/clock/clock.h"
#include "platform/clock/machine_cpu.h"
#include "platform/win32/errors.h"
#include "platform/win32/sync.h"
#include "platform/win32/tests/spawn_thread.h"

namespace {

using win32sim::fixtures::Spawn;

cpu_set_t OwnCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(pthread_getaffinity_np(pthread_self(), sizeof set, &set), 0);
    return set;
}

// The CPUs a thread of the machine may run on, asked from inside it.
cpu_set_t MachineThreadCpus() {
    static cpu_set_t seen;
    CPU_ZERO(&seen);
    HANDLE thread = Spawn([] {
        seen = OwnCpus();
        return 0u;
    });
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
    return seen;
}

class MachineCpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        free_ = OwnCpus();
        if (CPU_COUNT(&free_) < 2) GTEST_SKIP() << "the process runs on one CPU only";
    }
    cpu_set_t free_;
};

TEST_F(MachineCpuTest, VirtualTimeRunsOnOneCpuAndTheWallClockAnywhere) {
    ASSERT_TRUE(machine::StartClock(machine::ClockMode::Virtual));
    const cpu_set_t starter = OwnCpus();
    const cpu_set_t thread = MachineThreadCpus();
    EXPECT_EQ(CPU_COUNT(&starter), 1);
    EXPECT_TRUE(CPU_EQUAL(&thread, &starter)) << "every machine thread on the starter's CPU";
    {
        // What a program started now may run on.
        machine::cpu::ScopedRelease released;
        const cpu_set_t during = OwnCpus();
        EXPECT_TRUE(CPU_EQUAL(&during, &free_));
    }
    const cpu_set_t after = OwnCpus();
    EXPECT_TRUE(CPU_EQUAL(&after, &starter));
    EXPECT_EQ(machine::StopClock(), 0);

    const cpu_set_t stopped = OwnCpus();
    EXPECT_TRUE(CPU_EQUAL(&stopped, &free_)) << "the starter is free once the clock stops";

    ASSERT_TRUE(machine::StartClock(machine::ClockMode::Real));
    const cpu_set_t wallStarter = OwnCpus();
    const cpu_set_t wallThread = MachineThreadCpus();
    EXPECT_TRUE(CPU_EQUAL(&wallStarter, &free_));
    EXPECT_TRUE(CPU_EQUAL(&wallThread, &free_));
    EXPECT_EQ(machine::StopClock(), 0);
}

}  // namespace
