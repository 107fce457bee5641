// Painting: update regions, WM_PAINT and WM_ERASEBKGND, device contexts clipped to what needs
// painting, children drawing into their top-level window's picture, resizing, and invalidation
// from other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "platform/win32/gui/tests/window_fixtures.h"

namespace gui_test {
namespace {

using gui::screen::Image;

constexpr COLORREF kRed = RGB(220, 20, 20);
constexpr COLORREF kBlue = RGB(20, 20, 220);
constexpr COLORREF kGreen = RGB(20, 200, 20);

// What the painting windows did, per window.
struct PaintLog {
    std::mutex lock;
    std::map<HWND, int> paints;
    std::map<HWND, int> erases;
    std::map<HWND, DWORD> thread;
    std::map<HWND, RECT> lastPaintRect;
};
PaintLog* gLog = nullptr;

// Fills its whole client area with the colour in GWLP_USERDATA: only the device context's clip
// keeps the rest of the picture as it was.
LRESULT CALLBACK Filling(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(w, &ps);
            RECT client;
            GetClientRect(w, &client);
            HBRUSH brush =
                CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtrA(w, GWLP_USERDATA)));
            FillRect(dc, &client, brush);
            DeleteObject(brush);
            EndPaint(w, &ps);
            std::lock_guard guard(gLog->lock);
            ++gLog->paints[w];
            gLog->thread[w] = GetCurrentThreadId();
            gLog->lastPaintRect[w] = ps.rcPaint;
            return 0;
        }
        case WM_ERASEBKGND: {
            {
                std::lock_guard guard(gLog->lock);
                ++gLog->erases[w];
            }
            return DefWindowProcA(w, m, wp, lp);
        }
        case WM_USER: {  // keeps the thread busy until released
            reinterpret_cast<Signal*>(wp)->Set();
            return static_cast<LRESULT>(WaitForSingleObject(reinterpret_cast<HANDLE>(lp), 60000));
        }
        case WM_DESTROY:
            if (GetWindowLongPtrA(w, GWL_STYLE) & WS_CHILD) return 0;
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(w, m, wp, lp);
    }
}

class Painting : public VirtualMachine {
protected:
    void SetUp() override {
        VirtualMachine::SetUp();
        gLog = &log_;
    }
    void TearDown() override {
        gLog = nullptr;
        VirtualMachine::TearDown();
    }
    int Paints(HWND w) {
        std::lock_guard guard(log_.lock);
        return log_.paints[w];
    }
    int Erases(HWND w) {
        std::lock_guard guard(log_.lock);
        return log_.erases[w];
    }
    HWND Make(const char* cls, COLORREF colour, DWORD style, int x, int y, int cx, int cy,
              HWND parent = nullptr) {
        HWND w =
            CreateWindowExA(0, cls, "", style, x, y, cx, cy, parent, nullptr, nullptr, nullptr);
        SetWindowLongPtrA(w, GWLP_USERDATA, static_cast<LONG_PTR>(colour));
        return w;
    }
    // Handles what the calling thread's windows have queued.
    static void Pump() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
    static Image Shot(HWND w) {
        Image image;
        EXPECT_TRUE(gui::screen::Capture(w, &image));
        return image;
    }
    PaintLog log_;
};

TEST_F(Painting, ARepaintOfPartOfTheWindowLeavesTheRestAsItWas) {
    TestClass cls("PartialTest", &Filling);
    HWND w = Make(cls.name(), kRed, WS_POPUP | WS_VISIBLE, 0, 0, 100, 80);
    Pump();
    ASSERT_EQ(Paints(w), 1);
    EXPECT_EQ(ColourOf(Shot(w).At(50, 40)), kRed);

    SetWindowLongPtrA(w, GWLP_USERDATA, kBlue);
    const RECT a{10, 10, 30, 30};
    const RECT b{60, 40, 80, 60};
    InvalidateRect(w, &a, FALSE);
    InvalidateRect(w, &b, FALSE);
    RECT bounds;
    EXPECT_TRUE(GetUpdateRect(w, &bounds, FALSE));
    const RECT around{10, 10, 80, 60};
    EXPECT_TRUE(EqualRect(&bounds, &around));
    Pump();
    EXPECT_EQ(Paints(w), 2);  // one repaint for both rectangles
    EXPECT_FALSE(GetUpdateRect(w, &bounds, FALSE));
    const Image after = Shot(w);
    ASSERT_EQ(after.width, 100);
    ASSERT_EQ(after.height, 80);
    struct Probe {
        int x, y;
        COLORREF colour;
    };
    const Probe probes[] = {
        {10, 10, kBlue}, {29, 29, kBlue}, {30, 30, kRed}, {60, 40, kBlue},
        {79, 59, kBlue}, {45, 35, kRed},  // between the two, inside their bounding box
        {5, 5, kRed},    {95, 75, kRed},  {9, 20, kRed},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(ColourOf(after.At(p.x, p.y)), p.colour) << p.x << "," << p.y;
    EXPECT_EQ(after.At(0, 0).a, 255);
    DestroyWindow(w);
}

TEST_F(Painting, WmEraseBkgndComesOnlyWhenAnInvalidationAskedForIt) {
    HBRUSH green = CreateSolidBrush(kGreen);
    TestClass cls("EraseTest", &Filling, 0, green);
    HWND w = Make(cls.name(), kRed, WS_POPUP | WS_VISIBLE, 0, 0, 40, 40);
    Pump();
    EXPECT_EQ(Erases(w), 1);  // showing erases
    for (BOOL erase : {FALSE, TRUE, FALSE}) {
        const int before = Erases(w);
        InvalidateRect(w, nullptr, erase);
        Pump();
        EXPECT_EQ(Erases(w) - before, erase ? 1 : 0);
    }
    // The class brush fills what WM_ERASEBKGND erases: here under nothing else.
    SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcA));
    InvalidateRect(w, nullptr, TRUE);
    Pump();
    EXPECT_EQ(ColourOf(Shot(w).At(20, 20)), kGreen);
    DestroyWindow(w);
    DeleteObject(green);
}

TEST_F(Painting, ChildrenDrawIntoTheirTopLevelWindowsPictureAtTheirPlace) {
    for (DWORD clip : {0u, static_cast<DWORD>(WS_CLIPCHILDREN)}) {
        SCOPED_TRACE(clip);
        TestClass cls("ChildPaintTest", &Filling);
        HWND top = Make(cls.name(), kRed, WS_POPUP | WS_VISIBLE | clip, 0, 0, 100, 80);
        HWND child = Make(cls.name(), kGreen, WS_CHILD | WS_VISIBLE, 20, 20, 30, 20, top);
        Pump();
        Image shot = Shot(top);
        EXPECT_EQ(ColourOf(shot.At(20, 20)), kGreen);
        EXPECT_EQ(ColourOf(shot.At(49, 39)), kGreen);
        EXPECT_EQ(ColourOf(shot.At(50, 40)), kRed);
        EXPECT_EQ(ColourOf(shot.At(19, 19)), kRed);
        const Image alone = Shot(child);
        EXPECT_EQ(alone.width, 30);
        EXPECT_EQ(alone.height, 20);
        EXPECT_EQ(ColourOf(alone.At(0, 0)), kGreen);

        // Repainting the parent over the child: a parent that clips its children leaves them
        // alone; one that does not makes them paint again after it.
        const int childPaints = Paints(child);
        SetWindowLongPtrA(top, GWLP_USERDATA, kBlue);
        InvalidateRect(top, nullptr, FALSE);
        Pump();
        EXPECT_EQ(Paints(child) - childPaints, clip ? 0 : 1);
        shot = Shot(top);
        EXPECT_EQ(ColourOf(shot.At(30, 30)), kGreen);
        EXPECT_EQ(ColourOf(shot.At(60, 60)), kBlue);
        DestroyWindow(top);
        Pump();
    }
}

TEST_F(Painting, AHiddenWindowIsPaintedWhenShown) {
    TestClass cls("HiddenTest", &Filling);
    HWND w = Make(cls.name(), kRed, WS_POPUP, 0, 0, 20, 20);
    InvalidateRect(w, nullptr, TRUE);
    Pump();
    EXPECT_EQ(Paints(w), 0);
    EXPECT_FALSE(ShowWindow(w, SW_SHOW));
    Pump();
    EXPECT_EQ(Paints(w), 1);
    EXPECT_EQ(ColourOf(Shot(w).At(10, 10)), kRed);
    InvalidateRect(w, nullptr, FALSE);
    EXPECT_TRUE(UpdateWindow(w));  // paints at once
    EXPECT_EQ(Paints(w), 2);
    DestroyWindow(w);
}

// Growing a window keeps its pixels; it repaints what the change uncovers, or everything when its
// class redraws on resizing.
TEST_F(Painting, ResizingKeepsThePictureAndRepaintsWhatItUncovers) {
    for (UINT classStyle : {0u, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW)}) {
        SCOPED_TRACE(classStyle);
        TestClass cls("ResizeTest", &Filling, classStyle);
        HWND w = Make(cls.name(), kRed, WS_POPUP | WS_VISIBLE, 0, 0, 50, 50);
        Pump();
        SetWindowLongPtrA(w, GWLP_USERDATA, kBlue);
        SetWindowPos(w, nullptr, 0, 0, 80, 70, SWP_NOMOVE | SWP_NOZORDER);
        Pump();
        const Image shot = Shot(w);
        ASSERT_EQ(shot.width, 80);
        ASSERT_EQ(shot.height, 70);
        EXPECT_EQ(ColourOf(shot.At(10, 10)), classStyle ? kBlue : kRed);
        EXPECT_EQ(ColourOf(shot.At(70, 10)), kBlue);
        EXPECT_EQ(ColourOf(shot.At(10, 60)), kBlue);
        if (!classStyle) {
            EXPECT_EQ(log_.lastPaintRect[w].left, 0);
            EXPECT_EQ(log_.lastPaintRect[w].right, 80);
            EXPECT_EQ(log_.lastPaintRect[w].top, 0);
        }
        DestroyWindow(w);
        Pump();
    }
}

TEST_F(Painting, GetDcDrawsOnTheWholeVisibleClientArea) {
    TestClass cls("GetDcTest", &Filling);
    HWND w = Make(cls.name(), kRed, WS_POPUP | WS_VISIBLE, 0, 0, 30, 30);
    Pump();
    HDC dc = GetDC(w);
    ASSERT_NE(dc, nullptr);
    RECT all{0, 0, 30, 30};
    HBRUSH green = CreateSolidBrush(kGreen);
    FillRect(dc, &all, green);
    EXPECT_EQ(ReleaseDC(w, dc), 1);
    EXPECT_EQ(ReleaseDC(w, dc), 0);
    EXPECT_EQ(ColourOf(Shot(w).At(29, 29)), kGreen);

    HDC measuring = GetDC(nullptr);
    SIZE extent{};
    EXPECT_TRUE(GetTextExtentPoint32A(measuring, "Mg", 2, &extent));
    EXPECT_GT(extent.cx, 0);
    EXPECT_GT(extent.cy, 0);
    EXPECT_EQ(ReleaseDC(nullptr, measuring), 1);
    DeleteObject(green);
    DestroyWindow(w);
}

// Another thread invalidates while the window's thread is busy: each call returns at once
// (virtual time does not move), and the window's thread repaints once, itself, when free.
TEST_F(Painting, InvalidationFromAnotherThreadNeverWaitsAndGivesOneRepaint) {
    TestClass cls("RemotePaintTest", &Filling);
    std::atomic<HWND> w{nullptr};
    Signal ready;
    MachineThread thread([&] {
        w = Make(cls.name(), kRed, WS_POPUP | WS_VISIBLE, 0, 0, 40, 40);
        ready.Set();
        return RunMessageLoop();
    });
    ASSERT_TRUE(ready.Wait());
    ASSERT_TRUE(gui::screen::WaitUntilIdle(w));
    ASSERT_EQ(Paints(w), 1);

    Signal busy;
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<LRESULT> waited{-1};
    MachineThread caller([&] {
        waited = SendMessageA(w, WM_USER, reinterpret_cast<WPARAM>(&busy),
                              reinterpret_cast<LPARAM>(release));
        return 0u;
    });
    ASSERT_TRUE(busy.Wait());
    const DWORD start = GetTickCount();
    SetWindowLongPtrA(w, GWLP_USERDATA, kBlue);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(InvalidateRect(w, nullptr, FALSE));
    EXPECT_EQ(GetTickCount(), start);
    EXPECT_EQ(Paints(w), 1);
    SetEvent(release);
    caller.Join();
    EXPECT_EQ(waited.load(), static_cast<LRESULT>(WAIT_OBJECT_0));
    ASSERT_TRUE(gui::screen::WaitUntilIdle(w));
    EXPECT_EQ(Paints(w), 2);
    {
        std::lock_guard guard(log_.lock);
        EXPECT_EQ(log_.thread[w], thread.id());
    }
    EXPECT_EQ(ColourOf(Shot(w).At(20, 20)), kBlue);
    EXPECT_EQ(GetTickCount(), start);
    PostMessageA(w, WM_CLOSE, 0, 0);
    thread.Join();
    CloseHandle(release);
}

}  // namespace
}  // namespace gui_test
