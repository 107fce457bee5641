// Events, mutexes, waits, threads and critical sections as the system defines them, and the
// machine clock underneath them in both modes.
#include "platform/win32/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/clock/thread.h"
#include "platform/win32/errors.h"
#include "platform/win32/tests/heap_in_use.h"
#include "platform/win32/tests/spawn_thread.h"

namespace {

using win32sim::fixtures::Spawn;

void Join(HANDLE thread) {
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
}

class VirtualTime : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(machine::StartClock(machine::ClockMode::Virtual)); }
    void TearDown() override { EXPECT_EQ(machine::StopClock(), 0); }
};

// Records the order in which things happen, with the tick count at each.
struct Journal {
    std::mutex lock;
    std::vector<std::pair<std::string, DWORD>> entries;
    void Add(std::string what) {
        std::lock_guard guard(lock);
        entries.emplace_back(std::move(what), GetTickCount());
    }
};

TEST_F(VirtualTime, LongSleepsCostNoRealTimeAndWakeInOrder) {
    auto realStart = std::chrono::steady_clock::now();
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Journal journal;
    HANDLE sleeper = Spawn([&] {
        Sleep(10 * 60 * 1000);
        journal.Add("slept 10 min");
        return 0u;
    });
    HANDLE waiter = Spawn([&] {
        DWORD r = WaitForSingleObject(event, 3000);
        journal.Add(r == WAIT_OBJECT_0 ? "event" : "timeout");
        return 0u;
    });
    HANDLE setter = Spawn([&] {
        Sleep(2000);
        journal.Add("set");
        SetEvent(event);
        return 0u;
    });
    Join(sleeper);
    Join(waiter);
    Join(setter);
    CloseHandle(event);

    std::vector<std::pair<std::string, DWORD>> expected = {
        {"set", 2000}, {"event", 2000}, {"slept 10 min", 600000}};
    EXPECT_EQ(journal.entries, expected);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::milliseconds(500));
}

TEST_F(VirtualTime, TimeoutsExpireInDeadlineOrder) {
    Journal journal;
    std::vector<HANDLE> threads;
    for (DWORD ms : {700u, 30u, 5000u, 31u, 1u}) {
        threads.push_back(Spawn([&journal, ms] {
            HANDLE never = CreateEventA(nullptr, FALSE, FALSE, nullptr);
            EXPECT_EQ(WaitForSingleObject(never, ms), WAIT_TIMEOUT);
            journal.Add(std::to_string(ms));
            CloseHandle(never);
            return 0u;
        }));
    }
    for (HANDLE t : threads) Join(t);
    std::vector<std::pair<std::string, DWORD>> expected = {
        {"1", 1}, {"30", 30}, {"31", 31}, {"700", 700}, {"5000", 5000}};
    EXPECT_EQ(journal.entries, expected);
}

TEST_F(VirtualTime, TimeStandsStillWhileAMachineThreadRuns) {
    std::atomic<bool> release{false};
    HANDLE busy = Spawn([&] {
        while (!release.load()) {
        }  // works without waiting
        return 0u;
    });
    DWORD before = GetTickCount();
    HANDLE timer = Spawn([&] {
        Sleep(50);
        return 0u;
    });
    // The sleeper cannot finish while the busy thread runs: time does not move.
    EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_TIMEOUT);
    EXPECT_EQ(GetTickCount(), before);
    release = true;
    Join(busy);
    Join(timer);
    EXPECT_EQ(GetTickCount(), before + 50);
}

TEST_F(VirtualTime, ManualResetEventReleasesEveryWaiterAndStaysSignalled) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> woken{0};
    std::vector<HANDLE> threads;
    for (int i = 0; i < 3; ++i)
        threads.push_back(Spawn([&] {
            if (WaitForSingleObject(event, 10000) == WAIT_OBJECT_0) ++woken;
            return 0u;
        }));
    Sleep(10);
    SetEvent(event);
    for (HANDLE t : threads) Join(t);
    EXPECT_EQ(woken.load(), 3);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);  // still signalled
    ResetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST_F(VirtualTime, AutoResetEventReleasesOneWaiterPerSignal) {
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> woken{0};
    std::vector<HANDLE> threads;
    for (int i = 0; i < 3; ++i)
        threads.push_back(Spawn([&] {
            if (WaitForSingleObject(event, 1000) == WAIT_OBJECT_0) ++woken;
            return 0u;
        }));
    Sleep(10);
    SetEvent(event);
    SetEvent(event);
    for (HANDLE t : threads) Join(t);
    EXPECT_EQ(woken.load(), 2);                              // the third timed out
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // consumed by the waits

    // With nobody waiting the signal stays until one wait takes it.
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST_F(VirtualTime, WaitForMultipleObjectsReportsTheLowestSignalledIndex) {
    HANDLE events[3];
    for (auto& e : events) e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    SetEvent(events[2]);
    SetEvent(events[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 5), WAIT_TIMEOUT);

    // Wait-all takes every object at once, and only then.
    SetEvent(events[0]);
    SetEvent(events[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_OBJECT_0);  // untouched by the failed wait
    SetEvent(events[0]);
    SetEvent(events[2]);
    EXPECT_EQ(WaitForMultipleObjects(3, events, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
    for (auto e : events) CloseHandle(e);
}

TEST_F(VirtualTime, BadHandlesFailTheWait) {
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(event);
    struct Case {
        HANDLE handle;
    } cases[] = {{event}, {nullptr}, {reinterpret_cast<HANDLE>(0x7777)}};
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(c.handle, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
    EXPECT_FALSE(SetEvent(event));
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    HANDLE twice[2] = {GetCurrentThread(), GetCurrentThread()};
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);
}

TEST_F(VirtualTime, NamedEventsAreSharedUntilTheLastHandleCloses) {
    HANDLE first = CreateEventA(nullptr, TRUE, FALSE, "MarlBrindleboxAsioBufferReady3");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    HANDLE second = CreateEventA(nullptr, TRUE, FALSE, "MarlBrindleboxAsioBufferReady3");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_NE(first, second);
    SetEvent(first);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    HANDLE opened = OpenEventA(SYNCHRONIZE, FALSE, "MarlBrindleboxAsioBufferReady3");
    EXPECT_NE(opened, nullptr);
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "MarlBrindleboxAsioBufferReady3"), nullptr);
    CloseHandle(first);
    CloseHandle(second);
    CloseHandle(opened);
    HANDLE fresh = CreateEventA(nullptr, TRUE, FALSE, "MarlBrindleboxAsioBufferReady3");
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
    CloseHandle(fresh);
    EXPECT_EQ(OpenEventA(SYNCHRONIZE, FALSE, "MarlBrindleboxAsioBufferReady3"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

// A host that makes events of new names all its life (one per stream, say) must not keep the
// gone ones: their names, and the memory the objects held, go with the objects.
TEST_F(VirtualTime, NamesOfGoneEventsAreForgotten) {
    constexpr int kEvents = 2000;
    constexpr std::size_t kSlackBytes = 16 * 1024;  // far below what kEvents kept names take
    const auto makeAndClose = [](int first, int count) {
        for (int n = first; n < first + count; ++n) {
            const std::string name = "MarlBrindleboxAsioBufferReady" + std::to_string(n);
            HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
            ASSERT_NE(event, nullptr);
            CloseHandle(event);
        }
    };
    makeAndClose(0, 10);
    const std::size_t base = win32sim::fixtures::HeapInUse();
    makeAndClose(10, kEvents);
    EXPECT_LE(win32sim::fixtures::HeapInUse(), base + kSlackBytes);
}

TEST_F(VirtualTime, MutexOwnershipRecursionAndAbandonment) {
    HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // recursive
    HANDLE other = Spawn([&] {
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
        EXPECT_FALSE(ReleaseMutex(mutex));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
        return 0u;
    });
    Join(other);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));

    // A thread that ends while owning the mutex abandons it; the next owner is told once.
    HANDLE quitter = Spawn([&] {
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
        return 0u;
    });
    Join(quitter);
    EXPECT_EQ(WaitForSingleObject(mutex, 100), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST_F(VirtualTime, ThreadHandleIsSignalledWithItsExitCode) {
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    struct Arg {
        HANDLE go;
    } arg{go};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            WaitForSingleObject(static_cast<Arg*>(p)->go, INFINITE);
            return 42;
        },
        &arg, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(GetThreadId(thread), id);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 10), WAIT_TIMEOUT);
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    CloseHandle(thread);
    CloseHandle(go);
}

TEST_F(VirtualTime, CriticalSectionIsReentrantAndExclusive) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
    HANDLE probe = Spawn([&] { return DWORD(TryEnterCriticalSection(&section)); });
    DWORD entered = 1;
    WaitForSingleObject(probe, INFINITE);
    GetExitCodeThread(probe, &entered);
    CloseHandle(probe);
    EXPECT_EQ(entered, DWORD(FALSE));
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);

    // Plain increments under the section from two threads lose nothing.
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 5000; ++i) {
            EnterCriticalSection(&section);
            counter = counter + 1;
            LeaveCriticalSection(&section);
        }
        return 0u;
    };
    HANDLE a = Spawn(work);
    HANDLE b = Spawn(work);
    Join(a);
    Join(b);
    EXPECT_EQ(counter, 10000);
    DeleteCriticalSection(&section);
}

TEST_F(VirtualTime, SleepingWhileHoldingASectionDoesNotStopTime) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    HANDLE holder = Spawn([&] {
        EnterCriticalSection(&section);
        Sleep(5000);
        LeaveCriticalSection(&section);
        return 0u;
    });
    Sleep(1);
    DWORD before = GetTickCount();
    EnterCriticalSection(&section);  // waits for the holder's virtual 5 s
    EXPECT_EQ(GetTickCount() - before, 4999u);
    LeaveCriticalSection(&section);
    Join(holder);
    DeleteCriticalSection(&section);
}

TEST_F(VirtualTime, ClocksAgree) {
    Sleep(1234);
    EXPECT_EQ(GetTickCount(), 1234u);
    EXPECT_EQ(timeGetTime(), 1234u);
    EXPECT_EQ(GetTickCount64(), 1234u);
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    EXPECT_EQ(count.QuadPart, 1234 * frequency.QuadPart / 1000);
    EXPECT_EQ(machine::InterruptTime(), 1234u * 10000u);
}

TEST_F(VirtualTime, PriorityShowsInTheKernelRecordAtTheMachinesOffset) {
    HANDLE thread = Spawn([] {
        machine::ThreadRecord* self = machine::CurrentThread();
        const std::size_t offset = machine::KernelPriorityOffset();
        std::vector<std::uint8_t> noise;
        for (std::size_t i = 0; i < machine::kKernelThreadRecordSize; ++i)
            noise.push_back(self->KernelRecordByte(i));
        EXPECT_EQ(noise[offset], 8);
        struct Step {
            int relative;
            int kernel;
        } steps[] = {{THREAD_PRIORITY_TIME_CRITICAL, 15},
                     {THREAD_PRIORITY_NORMAL, 8},
                     {THREAD_PRIORITY_HIGHEST, 10},
                     {THREAD_PRIORITY_IDLE, 1},
                     {THREAD_PRIORITY_TIME_CRITICAL, 15}};
        for (const Step& step : steps) {
            EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), step.relative));
            EXPECT_EQ(GetThreadPriority(GetCurrentThread()), step.relative);
            for (std::size_t i = 0; i < noise.size(); ++i) {
                if (i == offset)
                    EXPECT_EQ(self->KernelRecordByte(i), step.kernel);
                else
                    EXPECT_EQ(self->KernelRecordByte(i), noise[i]) << "offset " << i;
            }
        }
        // The kernel's priority service raises the thread; the record follows.
        self->SetCurrentPriority(31);
        EXPECT_EQ(self->KernelRecordByte(offset), 31);
        EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 7));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        return 0u;
    });
    Join(thread);
}

TEST(RealTime, WaitTimeoutsFollowTheWallClock) {
    ASSERT_TRUE(machine::StartClock(machine::ClockMode::Real));
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    machine::Time before = machine::InterruptTime();
    EXPECT_EQ(WaitForSingleObject(event, 30), WAIT_TIMEOUT);
    EXPECT_GE(machine::InterruptTime() - before, 30u * 10000u);
    HANDLE setter = Spawn([&] {
        SetEvent(event);
        return 0u;
    });
    EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
    Join(setter);
    CloseHandle(event);
    EXPECT_EQ(machine::StopClock(), 0);
}

}  // namespace
