// Message queues: the order in which a thread gets its messages, filters, posting and sending
// within and across threads.
#include <gtest/gtest.h>

#include "platform/win32/gui/tests/window_fixtures.h"

namespace gui_test {
namespace {

using Messages = VirtualMachine;

HWND MakePopup(const char* cls, DWORD style = WS_POPUP) {
    return CreateWindowExA(0, cls, "", style, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(Messages, AThreadTakesPostedThenInputThenQuitThenPaintThenTimers) {
    TestClass cls("OrderTest", &DefWindowProcA);
    HWND w = MakePopup(cls.name(), WS_POPUP | WS_VISIBLE);  // shown: its update region is full
    ASSERT_NE(SetTimer(w, 1, 10, nullptr), 0u);
    Sleep(10);  // the timer is due
    ASSERT_TRUE(gui::screen::MouseMove(w, POINT{1, 1}));
    ASSERT_TRUE(PostMessageA(w, WM_USER, 0, 0));
    PostQuitMessage(5);

    std::vector<UINT> order;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        order.push_back(msg.message);
        if (msg.message == WM_PAINT) ValidateRect(w, nullptr);
        if (msg.message == WM_QUIT) {
            EXPECT_EQ(msg.wParam, 5u);
        }
        if (msg.message == WM_TIMER) KillTimer(w, 1);
    }
    const std::vector<UINT> expected = {WM_USER, WM_MOUSEMOVE, WM_QUIT, WM_PAINT, WM_TIMER};
    EXPECT_EQ(order, expected);
    DestroyWindow(w);
}

TEST_F(Messages, FiltersPickWindowsAndRangesAndWmQuitComesWhateverTheFilter) {
    TestClass cls("FilterTest", &DefWindowProcA);
    HWND a = MakePopup(cls.name());
    HWND b = MakePopup(cls.name());
    PostMessageA(a, WM_USER + 1, 0, 0);
    PostMessageA(b, WM_USER + 2, 0, 0);
    PostMessageA(nullptr, WM_USER + 3, 0, 0);  // a thread message

    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1u);
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));  // still there
    EXPECT_EQ(msg.message, WM_USER + 1u);
    ASSERT_TRUE(PeekMessageA(&msg, b, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 2u);
    ASSERT_TRUE(PeekMessageA(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 3u);
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_USER + 2, WM_USER + 9, PM_REMOVE));
    PostQuitMessage(0);
    ASSERT_TRUE(PeekMessageA(&msg, b, WM_USER + 7, WM_USER + 9, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1u);
    EXPECT_EQ(msg.hwnd, a);
    DestroyWindow(a);
    DestroyWindow(b);
}

TEST_F(Messages, TranslateMessagePostsTheCharacterBeforeTheNextInput) {
    TestClass cls("KeyTest", &DefWindowProcA);
    HWND w = MakePopup(cls.name(), WS_POPUP | WS_VISIBLE);
    ValidateRect(w, nullptr);
    ASSERT_TRUE(gui::screen::KeyPress(w, VK_RETURN));
    std::vector<std::pair<UINT, WPARAM>> seen;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        seen.emplace_back(msg.message, msg.wParam);
        TranslateMessage(&msg);
    }
    const std::vector<std::pair<UINT, WPARAM>> expected = {
        {WM_KEYDOWN, VK_RETURN}, {WM_CHAR, '\r'}, {WM_KEYUP, VK_RETURN}};
    EXPECT_EQ(seen, expected);
    DestroyWindow(w);
}

std::atomic<HWND> gMainWindow{nullptr};
std::atomic<DWORD> gAnsweredOn{0};

LRESULT CALLBACK Answering(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
        case WM_USER:
            return static_cast<LRESULT>(GetCurrentThreadId());
        case WM_USER + 1:  // asks the main thread's window, which waits in SendMessageA
            return SendMessageA(gMainWindow.load(), WM_USER + 2, 0, 0) + 1;
        case WM_USER + 2:
            gAnsweredOn = GetCurrentThreadId();
            return 40;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(w, m, wp, lp);
    }
}

TEST_F(Messages, SendingToAnotherThreadRunsThereAndAnswersWhatIsSentBackMeanwhile) {
    TestClass cls("SendTest", &Answering);
    gMainWindow = MakePopup(cls.name());
    std::atomic<HWND> remote{nullptr};
    Signal ready;
    MachineThread thread([&] {
        remote = MakePopup(cls.name());
        ready.Set();
        return RunMessageLoop();
    });
    ASSERT_TRUE(ready.Wait());
    EXPECT_EQ(SendMessageA(remote, WM_USER, 0, 0), static_cast<LRESULT>(thread.id()));
    EXPECT_EQ(SendMessageA(remote, WM_USER + 1, 0, 0), 41);
    EXPECT_EQ(gAnsweredOn.load(), GetCurrentThreadId());
    char text[8];
    EXPECT_TRUE(SetWindowTextA(remote, "far"));  // WM_SETTEXT across threads
    EXPECT_EQ(GetWindowTextA(remote, text, sizeof text), 3);
    EXPECT_STREQ(text, "far");
    PostMessageA(remote, WM_CLOSE, 0, 0);
    thread.Join();
    DestroyWindow(gMainWindow);
}

TEST_F(Messages, ASendToAThreadThatEndsWithoutAnsweringReturnsZero) {
    TestClass cls("EndTest", &Answering);
    std::atomic<HWND> remote{nullptr};
    Signal ready;
    MachineThread thread([&] {
        remote = MakePopup(cls.name());
        ready.Set();
        Sleep(100);  // never asks for messages
        return 0u;
    });
    ASSERT_TRUE(ready.Wait());
    const DWORD start = GetTickCount();
    EXPECT_EQ(SendMessageA(remote, WM_USER, 0, 0), 0);
    EXPECT_EQ(GetTickCount() - start, 100u);
    EXPECT_FALSE(IsWindow(remote));  // the thread's windows went with it
    thread.Join();
}

TEST_F(Messages, ThreadMessagesReachTheQueueOfTheThread) {
    std::atomic<DWORD> seenParam{0};
    std::atomic<HWND> seenWindow{reinterpret_cast<HWND>(1)};
    Signal ready;
    MachineThread thread([&] {
        MSG msg;
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
        ready.Set();
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            seenParam = static_cast<DWORD>(msg.wParam);
            seenWindow = msg.hwnd;
            PostQuitMessage(0);
        }
        return 0u;
    });
    ASSERT_TRUE(ready.Wait());
    EXPECT_TRUE(PostThreadMessageA(thread.id(), WM_APP, 77, 0));
    thread.Join();
    EXPECT_EQ(seenParam.load(), 77u);
    EXPECT_EQ(seenWindow.load(), nullptr);
    EXPECT_FALSE(PostThreadMessageA(thread.id(), WM_APP, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

TEST_F(Messages, GetMessageRefusesAFilterWindowOfAnotherThread) {
    TestClass cls("ForeignTest", &DefWindowProcA);
    HWND w = MakePopup(cls.name());
    BOOL got = 0;
    MachineThread thread([&] {
        MSG msg;
        got = GetMessageA(&msg, w, 0, 0);
        return 0u;
    });
    thread.Join();
    EXPECT_EQ(got, -1);
    DestroyWindow(w);
}

TEST_F(Messages, TheLayerAddsNoThread) {
    const int before = machine::MachineThreadCount();
    TestClass cls("ThreadCountTest", &DefWindowProcA);
    HWND w = MakePopup(cls.name(), WS_POPUP | WS_VISIBLE);
    SetTimer(w, 1, 10, nullptr);
    MSG msg;
    GetMessageA(&msg, nullptr, 0, 0);
    EXPECT_EQ(machine::MachineThreadCount(), before);
    DestroyWindow(w);
}

}  // namespace
}  // namespace gui_test
