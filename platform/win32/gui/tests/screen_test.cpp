// The machine's screen: the list of windows, pictures written as PNG files, and mouse input as
// the windows' threads receive it.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "platform/win32/gui/tests/window_fixtures.h"

namespace gui_test {
namespace {

using Screen = VirtualMachine;

Journal* gInput = nullptr;
std::vector<LPARAM>* gPoints = nullptr;

LRESULT CALLBACK InputWindow(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) {
        gInput->Add(w, m, wp);
        gPoints->push_back(lp);
        return 0;
    }
    if (m == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        HBRUSH brush = CreateSolidBrush(RGB(10, 200, 30));
        RECT half{0, 0, 20, 10};
        FillRect(dc, &half, brush);
        DeleteObject(brush);
        EndPaint(w, &ps);
        return 0;
    }
    return DefWindowProcA(w, m, wp, lp);
}

class ScreenInput : public Screen {
protected:
    void SetUp() override {
        Screen::SetUp();
        gInput = &input_;
        gPoints = &points_;
    }
    void TearDown() override {
        gInput = nullptr;
        gPoints = nullptr;
        Screen::TearDown();
    }
    static void Pump() {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    }
    Journal input_;
    std::vector<LPARAM> points_;
};

TEST_F(ScreenInput, TheListShowsTopLevelWindowsTopFirst) {
    TestClass cls("ListTest", &InputWindow);
    HWND back = CreateWindowExA(0, cls.name(), "back", WS_POPUP | WS_VISIBLE, 0, 0, 30, 20, nullptr,
                                nullptr, nullptr, nullptr);
    HWND front = CreateWindowExA(0, cls.name(), "front", WS_POPUP | WS_VISIBLE, 5, 5, 40, 25,
                                 nullptr, nullptr, nullptr, nullptr);
    HWND hidden = CreateWindowExA(0, cls.name(), "hidden", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
    CreateWindowExA(0, cls.name(), "child", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, front, nullptr,
                    nullptr, nullptr);
    const auto icon = reinterpret_cast<HICON>(0x1234);
    SendMessageA(front, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    std::vector<std::string> titles;
    for (const auto& info : gui::screen::ListWindows()) {
        titles.push_back(info.title);
        EXPECT_EQ(info.threadId, GetCurrentThreadId());
        EXPECT_EQ(info.visible, info.window != hidden);
        if (info.window == front) {
            EXPECT_EQ(info.clientSize.cx, 40);
            EXPECT_EQ(info.clientSize.cy, 25);
            EXPECT_EQ(info.smallIcon, icon);
        }
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"hidden", "front", "back"}));
    SetWindowPos(back, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(gui::screen::ListWindows().front().window, back);
    for (HWND w : {back, front, hidden}) DestroyWindow(w);
}

TEST_F(ScreenInput, APictureIsWrittenAsAPngFile) {
    TestClass cls("PngTest", &InputWindow);
    HWND w = CreateWindowExA(0, cls.name(), "", WS_POPUP | WS_VISIBLE, 0, 0, 40, 20, nullptr,
                             nullptr, nullptr, nullptr);
    Pump();
    const std::string path =
        (std::filesystem::temp_directory_path() / ("window-" + std::to_string(::getpid()) + ".png"))
            .string();
    ASSERT_TRUE(gui::screen::WritePng(w, path));
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), 40);
    EXPECT_EQ(cairo_image_surface_get_height(png), 20);
    cairo_surface_flush(png);
    const auto* data = cairo_image_surface_get_data(png);
    const int stride = cairo_image_surface_get_stride(png);
    auto pixel = [&](int x, int y) {
        return reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
    };
    EXPECT_EQ(pixel(5, 5), 0xFF0AC81Eu);  // what the window painted
    EXPECT_EQ(pixel(30, 15) >> 24, 0u);   // never painted
    cairo_surface_destroy(png);
    std::filesystem::remove(path);
    DestroyWindow(w);
    EXPECT_FALSE(gui::screen::WritePng(w, path));
}

// Presses, moves and releases arrive in order, at the window under the point, in its client
// coordinates, with the button flags of the moment.
TEST_F(ScreenInput, MouseInputArrivesInOrderWithTheButtonsHeld) {
    TestClass cls("MouseTest", &InputWindow);
    HWND top = CreateWindowExA(0, cls.name(), "", WS_POPUP | WS_VISIBLE, 100, 100, 200, 100,
                               nullptr, nullptr, nullptr, nullptr);
    HWND child = CreateWindowExA(0, cls.name(), "", WS_CHILD | WS_VISIBLE, 50, 40, 20, 20, top,
                                 nullptr, nullptr, nullptr);
    ASSERT_TRUE(gui::screen::MouseDown(top, POINT{10, 10}));
    ASSERT_TRUE(gui::screen::MouseMove(top, POINT{12, 11}));
    ASSERT_TRUE(gui::screen::MouseUp(top, POINT{12, 11}));
    ASSERT_TRUE(gui::screen::MouseMove(top, POINT{55, 45}));  // over the child
    Pump();
    const std::vector<Entry> seen = input_.Entries();
    ASSERT_EQ(seen.size(), 4u);
    const UINT messages[] = {WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP, WM_MOUSEMOVE};
    const WPARAM flags[] = {MK_LBUTTON, MK_LBUTTON, 0, 0};
    const HWND windows[] = {top, top, top, child};
    const LPARAM points[] = {MAKELPARAM(10, 10), MAKELPARAM(12, 11), MAKELPARAM(12, 11),
                             MAKELPARAM(5, 5)};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(seen[i].message, messages[i]) << i;
        EXPECT_EQ(seen[i].wParam, flags[i]) << i;
        EXPECT_EQ(seen[i].window, windows[i]) << i;
        EXPECT_EQ(points_[i], points[i]) << i;
    }

    // A disabled window takes no input; the capture takes it all.
    input_.Clear();
    EnableWindow(top, FALSE);
    EXPECT_FALSE(gui::screen::MouseDown(top, POINT{10, 10}));
    EXPECT_FALSE(gui::screen::KeyPress(top, VK_RETURN));
    EnableWindow(top, TRUE);
    gui::screen::MouseUp(top, POINT{10, 10});
    Pump();
    input_.Clear();
    SetCapture(child);
    ASSERT_TRUE(gui::screen::MouseMove(top, POINT{0, 0}));
    ReleaseCapture();
    Pump();
    ASSERT_EQ(input_.Entries().size(), 1u);
    EXPECT_EQ(input_.Entries()[0].window, child);
    EXPECT_EQ(points_.back(), MAKELPARAM(-50, -40));
    EXPECT_FALSE(gui::screen::MouseMove(top, POINT{500, 10}));  // outside, and no capture
    DestroyWindow(top);
    EXPECT_FALSE(gui::screen::WaitUntilIdle(top));
}

}  // namespace
}  // namespace gui_test
