// Windows: classes, creation and destruction, the window tree, frames, window data and
// subclassing, and what a gone window does.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/win32/gui/tests/window_fixtures.h"

namespace gui_test {
namespace {

Journal* gJournal = nullptr;

LRESULT CALLBACK Recording(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (gJournal) gJournal->Add(window, message, wParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

class Windows : public VirtualMachine {
protected:
    void SetUp() override {
        VirtualMachine::SetUp();
        gJournal = &journal_;
    }
    void TearDown() override {
        gJournal = nullptr;
        VirtualMachine::TearDown();
    }
    Journal journal_;
};

TEST_F(Windows, CreationSendsItsMessagesAndTakesTheTextFromCreateStruct) {
    TestClass cls("CreationTest", &Recording);
    HWND w = CreateWindowExA(0, "creationtest", "Title", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 20,
                             300, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    const std::vector<UINT> expected = {WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW};
    std::vector<UINT> seen;
    for (UINT m : journal_.Messages(w))
        if (m != WM_WINDOWPOSCHANGING && m != WM_WINDOWPOSCHANGED) seen.push_back(m);
    EXPECT_EQ(seen, expected);
    char text[16];
    EXPECT_EQ(GetWindowTextA(w, text, sizeof text), 5);
    EXPECT_STREQ(text, "Title");
    EXPECT_EQ(GetWindowTextA(w, text, 3), 2);  // cut to the buffer, terminated
    EXPECT_STREQ(text, "Ti");
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_EQ(GetWindowThreadProcessId(w, nullptr), GetCurrentThreadId());
    EXPECT_TRUE(DestroyWindow(w));
}

// The window system has no threads of its own: a process that opens a window, paints it and
// runs a timer in it has exactly the machine threads it had before (queues belong to the
// threads that use them, and timers are due times of their waits).
TEST_F(Windows, TheWindowSystemRunsNoThreadOfItsOwn) {
    const int threads = machine::MachineThreadCount();
    TestClass cls("NoThreadTest", &Recording);
    HWND w = CreateWindowExA(0, "nothreadtest", "Threads", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                             200, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(SetTimer(w, 1, 10, nullptr), 0u);
    InvalidateRect(w, nullptr, FALSE);
    MSG msg;
    for (int i = 0; i < 100 && journal_.Of(WM_TIMER).empty(); ++i) {
        if (GetMessageA(&msg, nullptr, 0, 0) <= 0) break;
        DispatchMessageA(&msg);
    }
    EXPECT_FALSE(journal_.Of(WM_TIMER).empty());
    EXPECT_FALSE(journal_.Of(WM_PAINT).empty());
    EXPECT_EQ(machine::MachineThreadCount(), threads);
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_EQ(machine::MachineThreadCount(), threads);
}

// Each frame has fixed sizes: AdjustWindowRectEx and the client area of a window agree.
TEST_F(Windows, FramesHaveTheirFixedSizes) {
    struct Case {
        DWORD style;
        DWORD exStyle;
        RECT insets;  // left, top, right, bottom
    };
    const Case cases[] = {
        {WS_POPUP, 0, {0, 0, 0, 0}},
        {WS_POPUP | WS_BORDER, 0, {1, 1, 1, 1}},
        {WS_POPUP | WS_CAPTION, 0, {3, 23, 3, 3}},
        {WS_POPUP | WS_CAPTION | WS_THICKFRAME, 0, {4, 24, 4, 4}},
        {WS_POPUP, WS_EX_DLGMODALFRAME, {3, 3, 3, 3}},
        {WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME, {3, 23, 3, 3}},
        {WS_POPUP | WS_CAPTION, WS_EX_TOOLWINDOW, {3, 19, 3, 3}},
        {WS_POPUP | WS_BORDER, WS_EX_CLIENTEDGE, {3, 3, 3, 3}},
        {WS_OVERLAPPED, 0, {3, 23, 3, 3}},  // an overlapped window always has a caption
    };
    TestClass cls("FrameTest", &DefWindowProcA);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.style << " " << c.exStyle);
        const DWORD style = c.style == WS_OVERLAPPED ? WS_CAPTION : c.style;
        RECT r{100, 100, 200, 150};
        ASSERT_TRUE(AdjustWindowRectEx(&r, style, FALSE, c.exStyle));
        EXPECT_EQ(r.left, 100 - c.insets.left);
        EXPECT_EQ(r.top, 100 - c.insets.top);
        EXPECT_EQ(r.right, 200 + c.insets.right);
        EXPECT_EQ(r.bottom, 150 + c.insets.bottom);

        HWND w =
            CreateWindowExA(c.exStyle, cls.name(), "", c.style, r.left, r.top, r.right - r.left,
                            r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(w, nullptr);
        RECT client;
        GetClientRect(w, &client);
        EXPECT_EQ(client.right, 100);
        EXPECT_EQ(client.bottom, 50);
        POINT origin{0, 0};
        ClientToScreen(w, &origin);
        EXPECT_EQ(origin.x, 100);
        EXPECT_EQ(origin.y, 100);
        DestroyWindow(w);
    }
}

TEST_F(Windows, ChildrenSitInTheirParentsClientArea) {
    TestClass cls("TreeTest", &Recording);
    HWND top = CreateWindowExA(0, cls.name(), "", WS_POPUP | WS_CAPTION, 50, 60, 200, 150, nullptr,
                               nullptr, nullptr, nullptr);
    HWND child = CreateWindowExA(0, cls.name(), "", WS_CHILD | WS_BORDER, 10, 20, 40, 30, top,
                                 reinterpret_cast<HMENU>(7), nullptr, nullptr);
    HWND popup = CreateWindowExA(0, cls.name(), "", WS_POPUP, 0, 0, 10, 10, child, nullptr, nullptr,
                                 nullptr);
    ASSERT_TRUE(top && child && popup);
    EXPECT_EQ(GetParent(child), top);
    EXPECT_EQ(GetParent(popup), top);  // a popup's owner is the top-level window
    EXPECT_EQ(GetParent(top), nullptr);
    EXPECT_EQ(GetDlgItem(top, 7), child);
    EXPECT_EQ(GetDlgCtrlID(child), 7);
    EXPECT_TRUE(IsChild(top, child));
    EXPECT_FALSE(IsChild(top, popup));
    EXPECT_EQ(GetDlgItem(top, 8), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CONTROL_ID_NOT_FOUND));

    RECT r;
    GetWindowRect(child, &r);  // the parent's client area starts at (53, 83)
    EXPECT_EQ(r.left, 63);
    EXPECT_EQ(r.top, 103);
    EXPECT_EQ(r.right, 103);
    EXPECT_EQ(r.bottom, 133);
    POINT p{5, 5};
    ClientToScreen(child, &p);  // inside its 1-pixel border
    EXPECT_EQ(p.x, 69);
    EXPECT_EQ(p.y, 109);
    MapWindowPoints(nullptr, top, &p, 1);
    EXPECT_EQ(p.x, 16);
    EXPECT_EQ(p.y, 26);
    EXPECT_TRUE(DestroyWindow(top));
    EXPECT_FALSE(IsWindow(popup));  // owned windows go with their owner
}

TEST_F(Windows, DestructionReachesOwnedWindowsThenParentThenChildren) {
    TestClass cls("DestroyTest", &Recording);
    HWND top = CreateWindowExA(0, cls.name(), "", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                               nullptr, nullptr);
    HWND child =
        CreateWindowExA(0, cls.name(), "", WS_CHILD, 0, 0, 10, 10, top, nullptr, nullptr, nullptr);
    HWND grandchild =
        CreateWindowExA(0, cls.name(), "", WS_CHILD, 0, 0, 5, 5, child, nullptr, nullptr, nullptr);
    HWND owned =
        CreateWindowExA(0, cls.name(), "", WS_POPUP, 0, 0, 10, 10, top, nullptr, nullptr, nullptr);
    journal_.Clear();
    ASSERT_TRUE(DestroyWindow(top));
    std::vector<std::pair<HWND, UINT>> order;
    for (const Entry& e : journal_.Entries())
        if (e.message == WM_DESTROY || e.message == WM_NCDESTROY)
            order.emplace_back(e.window, e.message);
    const std::vector<std::pair<HWND, UINT>> expected = {
        {owned, WM_DESTROY},   {owned, WM_NCDESTROY},    {top, WM_DESTROY},
        {child, WM_DESTROY},   {grandchild, WM_DESTROY}, {grandchild, WM_NCDESTROY},
        {child, WM_NCDESTROY}, {top, WM_NCDESTROY}};
    EXPECT_EQ(order, expected);
    for (HWND w : {top, child, grandchild, owned}) EXPECT_FALSE(IsWindow(w));
}

// A refused creation leaves no window behind.
TEST_F(Windows, RefusedCreationLeavesNoWindow) {
    struct Case {
        UINT refuse;
        LRESULT answer;
    };
    for (const Case& c : {Case{WM_NCCREATE, FALSE}, Case{WM_CREATE, -1}}) {
        static UINT refused;
        static LRESULT answer;
        static HWND seen;
        refused = c.refuse;
        answer = c.answer;
        TestClass cls("RefuseTest", [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            seen = w;
            if (m == refused) return answer;
            return DefWindowProcA(w, m, wp, lp);
        });
        EXPECT_EQ(CreateWindowExA(0, cls.name(), "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr),
                  nullptr);
        EXPECT_FALSE(IsWindow(seen));
        EXPECT_TRUE(UnregisterClassA(cls.name(), nullptr));  // no window of the class is left
    }
}

TEST_F(Windows, ClassesAndCreationFailAsTheSystemDoes) {
    TestClass cls("ClassTest", &DefWindowProcA);
    WNDCLASSEXA again{};
    again.cbSize = sizeof again;
    again.lpfnWndProc = &DefWindowProcA;
    again.lpszClassName = "CLASSTEST";
    EXPECT_EQ(RegisterClassExA(&again), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));

    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                              nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
    EXPECT_EQ(CreateWindowExA(0, cls.name(), "", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                              nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TLW_WITH_WSCHILD));

    HWND w = CreateWindowExA(0, MAKEINTATOM(cls.atom()), "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(UnregisterClassA(cls.name(), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
    char name[32];
    EXPECT_EQ(GetClassNameA(w, name, sizeof name), 9);
    EXPECT_STREQ(name, "ClassTest");
    DestroyWindow(w);

    WNDCLASSEXA combo{};
    EXPECT_TRUE(GetClassInfoExA(nullptr, "ComboBox", &combo));
    EXPECT_NE(combo.lpfnWndProc, nullptr);
}

LRESULT CALLBACK Subclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto base = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message == WM_USER) return 1000 + CallWindowProcA(base, window, message, wParam, lParam);
    return CallWindowProcA(base, window, message, wParam, lParam);
}

LRESULT CALLBACK Base(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER) return 7;
    return DefWindowProcA(window, message, wParam, lParam);
}

TEST_F(Windows, WindowDataAndSubclassing) {
    TestClass cls("DataTest", &Base, 0, nullptr, 12);
    HWND w = CreateWindowExA(0, cls.name(), "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                             nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(SendMessageA(w, WM_USER, 0, 0), 7);
    const LONG_PTR old = SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Subclass));
    EXPECT_EQ(old, reinterpret_cast<LONG_PTR>(&Base));
    SetWindowLongPtrA(w, GWLP_USERDATA, old);
    EXPECT_EQ(SendMessageA(w, WM_USER, 0, 0), 1007);
    EXPECT_EQ(GetWindowLongPtrA(w, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&Subclass));

    // Extra window bytes: 12 of them hold one pointer-sized value at 0 or 4, not at 8.
    EXPECT_EQ(SetWindowLongPtrA(w, 4, 0x1234), 0);
    EXPECT_EQ(GetWindowLongPtrA(w, 4), 0x1234);
    EXPECT_EQ(GetWindowLongA(w, 8), 0);
    SetLastError(0);
    EXPECT_EQ(GetWindowLongPtrA(w, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
    EXPECT_EQ(GetWindowLongA(w, GWL_STYLE), static_cast<LONG>(WS_POPUP));
    DestroyWindow(w);
}

// A window that is gone takes nothing and breaks nothing: every call fails as on the system.
TEST_F(Windows, EveryCallOnAGoneWindowFailsWithInvalidWindowHandle) {
    TestClass cls("GoneTest", &Recording);
    HWND w = CreateWindowExA(0, cls.name(), "", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(PostMessageA(w, WM_USER, 0, 0));
    ASSERT_NE(SetTimer(w, 1, 10, nullptr), 0u);
    ASSERT_TRUE(DestroyWindow(w));
    EXPECT_FALSE(IsWindow(w));
    journal_.Clear();

    RECT r{};
    POINT p{};
    PAINTSTRUCT ps{};
    const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
        {"SendMessageA", [&] { return SendMessageA(w, WM_USER, 0, 0) == 0; }},
        {"PostMessageA", [&] { return PostMessageA(w, WM_USER, 0, 0) == FALSE; }},
        {"SetWindowTextA", [&] { return SetWindowTextA(w, "x") == FALSE; }},
        {"GetWindowRect", [&] { return GetWindowRect(w, &r) == FALSE; }},
        {"ClientToScreen", [&] { return ClientToScreen(w, &p) == FALSE; }},
        {"SetWindowPos", [&] { return SetWindowPos(w, nullptr, 0, 0, 1, 1, 0) == FALSE; }},
        {"ShowWindow", [&] { return ShowWindow(w, SW_SHOW) == FALSE; }},
        {"InvalidateRect", [&] { return InvalidateRect(w, nullptr, TRUE) == FALSE; }},
        {"BeginPaint", [&] { return BeginPaint(w, &ps) == nullptr; }},
        {"GetDC", [&] { return GetDC(w) == nullptr; }},
        {"SetTimer", [&] { return SetTimer(w, 1, 10, nullptr) == 0; }},
        {"KillTimer", [&] { return KillTimer(w, 1) == FALSE; }},
        {"SetWindowLongPtrA", [&] { return SetWindowLongPtrA(w, GWLP_USERDATA, 1) == 0; }},
        {"GetParent", [&] { return GetParent(w) == nullptr; }},
        {"DestroyWindow", [&] { return DestroyWindow(w) == FALSE; }},
        {"EndDialog", [&] { return EndDialog(w, 1) == FALSE; }},
    };
    for (const auto& [name, call] : calls) {
        SetLastError(0);
        EXPECT_TRUE(call()) << name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE)) << name;
    }
    // The queued message and the timer went with the window.
    Sleep(50);
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_TRUE(journal_.Entries().empty());
}

TEST_F(Windows, OnlyTheWindowsThreadDestroysIt) {
    TestClass cls("OwnerTest", &DefWindowProcA);
    HWND w = CreateWindowExA(0, cls.name(), "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                             nullptr);
    DWORD error = 0;
    BOOL destroyed = TRUE;
    MachineThread other([&] {
        destroyed = DestroyWindow(w);
        error = GetLastError();
        return 0u;
    });
    other.Join();
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(DestroyWindow(w));
}

}  // namespace
}  // namespace gui_test
