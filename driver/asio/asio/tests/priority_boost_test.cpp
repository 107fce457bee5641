// The streaming thread under the kernel's priority service on the simulated machine: the
// negotiation finds where the machine keeps a thread's priority, and the kernel raises the
// thread at every block while its deadline is fresh.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "driver/asio/asio/tests/asio_host.h"
#include "driver/asio/control/settings.h"
#include "platform/clock/thread.h"

namespace asiotest {
namespace {

class PriorityBoostTest : public AsioStreamingTest {};

constexpr int kRaised = 31;

TEST_F(PriorityBoostTest, TheKernelRaisesTheThreadAtEveryBlockOnlyInRealTimeMode) {
    const std::string about = "Negotiating elevated priority: about to invoke ioctl";
    char found[128];
    std::snprintf(found, sizeof found,
                  "Negotiating elevated priority: successfully found "
                  "_KTHREAD.Priority at offset: 0x%x",
                  static_cast<unsigned>(machine::KernelPriorityOffset()));
    const int timeCritical =
        machine::KernelPriorityForRelative(machine::kRelativePriorityTimeCritical);

    struct Case {
        const char* name;
        bool realTime;
        bool offsetKnown;  // an earlier object of the same mixer negotiated it
    };
    const Case cases[] = {
        {"real time", true, false},
        {"offset known", true, true},
        {"real time switched off", false, false},
    };
    struct Seen {
        int priority;
        std::uint64_t deadline;
        std::uint64_t kernelTime;
    };
    std::mutex lock;
    std::vector<Seen> seen;
    AsioInfoView block;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh mixer, so that the kernel knows no offset yet.
        PlugMixer();
        block = Block();
        if (!c.realTime) uWriteSettingValue(kIsRealTimeEnabledValue, 0);
        if (c.offsetKnown) {
            IASIO* earlier = CreateDriver();
            StartStreaming(earlier);
            Release(earlier);
            ASSERT_EQ(block->priorityOffsetKnown, 1);
        }
        const int negotiations = Count(about);

        // Every switch notes the thread's priority and the deadline it keeps, then lowers the
        // thread to its own time-critical priority again.
        {
            std::lock_guard guard(lock);
            seen.clear();
        }
        Host().SetSwitchHook([&](AsioLong, const ASIOTime*) {
            std::lock_guard guard(lock);
            seen.push_back({machine::CurrentThread()->currentPriority(), block->clientDeadline[0],
                            block->kernelTime});
            SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
        });
        IASIO* driver = CreateDriver();
        StartStreaming(driver);
        ASSERT_TRUE(WaitForSwitches(Host().switches.load() + 100));
        Host().SetSwitchHook(nullptr);

        {
            std::lock_guard guard(lock);
            // The first block comes before the thread has seen a block time to set its
            // deadline from; from the second on the deadline is always fresh.
            for (std::size_t i = 0; i < seen.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "switch " << i);
                const bool fresh = seen[i].deadline > seen[i].kernelTime;
                if (!c.realTime) {
                    EXPECT_EQ(seen[i].priority, timeCritical);
                    continue;
                }
                EXPECT_EQ(seen[i].priority, fresh ? kRaised : timeCritical);
                if (i == 0) continue;
                EXPECT_TRUE(fresh);
                // Set before the block came, 1.5 blocks (3 ms) after the block before.
                EXPECT_LE(seen[i].deadline, seen[i].kernelTime + 30000);
            }
        }
        const int negotiated = Count(about) - negotiations;
        if (c.realTime && !c.offsetKnown) {
            EXPECT_GE(negotiated, 20);
            EXPECT_EQ(Count(found), 1);
        } else {
            EXPECT_EQ(negotiated, 0);
        }
        if (!c.realTime) {
            for (std::size_t slot = 0; slot < isopump::kMaxBufferClients; ++slot) {
                const std::uint64_t deadline = block->clientDeadline[slot];  // packed: by value
                EXPECT_EQ(deadline, 0u) << slot;
            }
        }
        EXPECT_EQ(Count("Saving elevated priority offset failed"), 0);
        EXPECT_EQ(Count("Bad result from negotiate thread priority IOCTL"), 0);

        Release(driver);
        Unplug();
        uWriteSettingValue(kIsRealTimeEnabledValue, 1);
    }
}

TEST_F(PriorityBoostTest, AThreadThatMissesItsDeadlineIsNotRaised) {
    PlugMixer();
    AsioInfoView block = Block();
    const int timeCritical =
        machine::KernelPriorityForRelative(machine::kRelativePriorityTimeCritical);
    // One switch takes three blocks; the blocks that complete meanwhile are past the deadline
    // the thread set before it, and the switches that catch up with them find the thread
    // unraised. Once the thread waits again it is raised again.
    std::mutex lock;
    std::vector<int> priorities;
    std::atomic<int> lateAt{-1};
    Host().SetSwitchHook([&](AsioLong, const ASIOTime*) {
        std::lock_guard guard(lock);
        priorities.push_back(machine::CurrentThread()->currentPriority());
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
        if (priorities.size() == 20) {
            lateAt = 20;
            const std::uint64_t due = block->asioBlockCount + 3;
            while (block->asioBlockCount < due) Sleep(1);
        }
    });
    IASIO* driver = CreateDriver();
    StartStreaming(driver);
    ASSERT_TRUE(WaitForSwitches(Host().switches.load() + 40));
    Host().SetSwitchHook(nullptr);

    std::lock_guard guard(lock);
    ASSERT_EQ(lateAt.load(), 20);
    for (std::size_t i = 1; i < priorities.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "switch " << i);
        const bool catchingUp = i >= 20 && i < 23;
        EXPECT_EQ(priorities[i], catchingUp ? timeCritical : kRaised);
    }
}

}  // namespace
}  // namespace asiotest
