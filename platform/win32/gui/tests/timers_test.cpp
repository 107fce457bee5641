// Timers on the machine's clock: due at multiples of their period in virtual time, never piling
// up, restarted and stopped, set from another thread, with and without a window.
#include <gtest/gtest.h>

#include "platform/win32/gui/tests/window_fixtures.h"

namespace gui_test {
namespace {

using Timers = VirtualMachine;

HWND MakeWindow(const char* cls) {
    return CreateWindowExA(0, cls, "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

// The tick counts (from `start`) of the first `count` WM_TIMER messages; `onTimer` runs after
// each is recorded.
std::vector<DWORD> TimerTicks(DWORD start, std::size_t count,
                              const std::function<void(std::size_t)>& onTimer = {}) {
    std::vector<DWORD> ticks;
    MSG msg;
    while (ticks.size() < count && GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message != WM_TIMER) {
            DispatchMessageA(&msg);
            continue;
        }
        ticks.push_back(GetTickCount() - start);
        if (onTimer) onTimer(ticks.size());
    }
    return ticks;
}

TEST_F(Timers, ATimerComesDueAtEachMultipleOfItsPeriod) {
    struct Case {
        UINT elapse;
        DWORD period;
    };
    const Case cases[] = {{1, USER_TIMER_MINIMUM}, {10, 10}, {100, 100}, {250, 250}};
    TestClass cls("PeriodTest", &DefWindowProcA);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapse);
        HWND w = MakeWindow(cls.name());
        const DWORD start = GetTickCount();
        ASSERT_EQ(SetTimer(w, 7, c.elapse, nullptr), 7u);
        const std::vector<DWORD> ticks = TimerTicks(start, 5);
        const std::vector<DWORD> expected = {c.period, 2 * c.period, 3 * c.period, 4 * c.period,
                                             5 * c.period};
        EXPECT_EQ(ticks, expected);
        EXPECT_TRUE(KillTimer(w, 7));
        DestroyWindow(w);
    }
}

TEST_F(Timers, DueTimesThatPassWhileOneIsPendingAreNotCountedAgain) {
    TestClass cls("PileTest", &DefWindowProcA);
    HWND w = MakeWindow(cls.name());
    const DWORD start = GetTickCount();
    SetTimer(w, 1, 100, nullptr);
    const std::vector<DWORD> ticks = TimerTicks(start, 3, [](std::size_t n) {
        if (n == 1) Sleep(350);  // busy past the due times 200, 300 and 400
    });
    const std::vector<DWORD> expected = {100, 450, 500};
    EXPECT_EQ(ticks, expected);
    DestroyWindow(w);
}

TEST_F(Timers, SettingATimerAgainRestartsItAndKillingStopsIt) {
    TestClass cls("RestartTest", &DefWindowProcA);
    HWND w = MakeWindow(cls.name());
    const DWORD start = GetTickCount();
    SetTimer(w, 1, 100, nullptr);
    Sleep(50);
    SetTimer(w, 1, 100, nullptr);
    EXPECT_EQ(TimerTicks(start, 2), (std::vector<DWORD>{150, 250}));
    EXPECT_TRUE(KillTimer(w, 1));
    EXPECT_FALSE(KillTimer(w, 1));
    Sleep(1000);
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    DestroyWindow(w);
}

std::vector<std::pair<UINT_PTR, DWORD>>* gCalls = nullptr;

void CALLBACK OnTimer(HWND, UINT message, UINT_PTR id, DWORD tick) {
    if (message == WM_TIMER) gCalls->emplace_back(id, tick);
}

TEST_F(Timers, ATimerWithoutAWindowGetsItsOwnIdentifierAndCallsItsProcedure) {
    std::vector<std::pair<UINT_PTR, DWORD>> calls;
    gCalls = &calls;
    const DWORD start = GetTickCount();
    const UINT_PTR first = SetTimer(nullptr, 0, 30, &OnTimer);
    const UINT_PTR second = SetTimer(nullptr, 0, 45, &OnTimer);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);
    MSG msg;
    while (calls.size() < 3 && GetMessageA(&msg, nullptr, 0, 0) > 0) {
        EXPECT_EQ(msg.hwnd, nullptr);
        DispatchMessageA(&msg);
    }
    KillTimer(nullptr, first);
    KillTimer(nullptr, second);
    const std::vector<std::pair<UINT_PTR, DWORD>> expected = {
        {first, start + 30}, {second, start + 45}, {first, start + 60}};
    EXPECT_EQ(calls, expected);
    gCalls = nullptr;
}

LRESULT CALLBACK QuitOnTimer(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_TIMER) {
        KillTimer(w, wp);
        SetWindowLongPtrA(w, GWLP_USERDATA, static_cast<LONG_PTR>(GetTickCount()));
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(w, m, wp, lp);
}

// The window's thread waits for messages with no due time; a timer set from elsewhere wakes it
// to wait for the new one.
TEST_F(Timers, ATimerSetFromAnotherThreadComesDueOnTheWindowsThread) {
    TestClass cls("RemoteTimerTest", &QuitOnTimer);
    std::atomic<HWND> w{nullptr};
    Signal ready;
    std::atomic<DWORD> firedAt{0};
    MachineThread thread([&] {
        w = MakeWindow(cls.name());
        ready.Set();
        RunMessageLoop();
        firedAt = static_cast<DWORD>(GetWindowLongPtrA(w, GWLP_USERDATA));
        DestroyWindow(w);
        return 0u;
    });
    ASSERT_TRUE(ready.Wait());
    const DWORD start = GetTickCount();
    Sleep(30);
    ASSERT_NE(SetTimer(w, 3, 100, nullptr), 0u);
    thread.Join();
    EXPECT_EQ(firedAt.load() - start, 130u);
}

}  // namespace
}  // namespace gui_test
