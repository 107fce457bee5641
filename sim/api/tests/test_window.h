// A window of the test's own on a thread of the machine, made with the window system's own
// functions: a background and a button (a coloured rectangle), and a record of the mouse, key
// and close messages its procedure saw.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/gui/wingdi.h"
#include "platform/win32/gui/winuser.h"
#include "platform/win32/sync.h"

namespace bbsim_test {

struct WindowLook {
    std::string title;
    int width = 160;  // of the client area
    int height = 100;
    COLORREF background = RGB(200, 200, 200);
    RECT button{40, 30, 120, 70};
    COLORREF buttonColour = RGB(20, 90, 220);
};

struct Seen {
    UINT message = 0;
    WPARAM wParam = 0;
    int x = 0;  // client point of mouse messages
    int y = 0;
    friend bool operator==(const Seen&, const Seen&) = default;
};

class TestWindow {
public:
    explicit TestWindow(WindowLook look) : look_(std::move(look)) {
        ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, &TestWindow::Main, this, 0, &threadId_);
        EXPECT_NE(thread_, nullptr);
        EXPECT_EQ(WaitForSingleObject(ready_, 60000), WAIT_OBJECT_0);
    }
    ~TestWindow() {
        if (thread_) {
            if (IsWindow(window_)) PostMessageA(window_, WM_CLOSE, 0, 0);
            EXPECT_TRUE(Ended(60000));
            CloseHandle(thread_);
        }
        CloseHandle(ready_);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND window() const { return window_; }
    DWORD threadId() const { return threadId_; }
    const WindowLook& look() const { return look_; }
    // The window's thread has ended (its window closed), within `ms` of machine time.
    bool Ended(DWORD ms) { return WaitForSingleObject(thread_, ms) == WAIT_OBJECT_0; }

    std::vector<Seen> seen() const {
        std::lock_guard guard(lock_);
        return seen_;
    }
    std::vector<Seen> Of(UINT message) const {
        std::vector<Seen> found;
        for (const Seen& s : seen())
            if (s.message == message) found.push_back(s);
        return found;
    }

private:
    static DWORD WINAPI Main(LPVOID parameter) {
        auto* self = static_cast<TestWindow*>(parameter);
        const std::string cls = "bbsim test window " + std::to_string(GetCurrentThreadId());
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &TestWindow::Proc;
        wc.lpszClassName = cls.c_str();
        RegisterClassExA(&wc);
        const DWORD style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
        RECT frame{0, 0, self->look_.width, self->look_.height};
        AdjustWindowRectEx(&frame, style, FALSE, 0);
        self->window_ = CreateWindowExA(0, cls.c_str(), self->look_.title.c_str(), style, 30, 40,
                                        frame.right - frame.left, frame.bottom - frame.top, nullptr,
                                        nullptr, nullptr, self);
        SetEvent(self->ready_);
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        UnregisterClassA(cls.c_str(), nullptr);
        return 0;
    }

    static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
        if (m == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTA*>(lp);
            SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrA(w, GWLP_USERDATA));
        switch (m) {
            case WM_LBUTTONDOWN:
            case WM_LBUTTONUP:
            case WM_RBUTTONDOWN:
            case WM_RBUTTONUP:
            case WM_MOUSEMOVE:
                self->Add(
                    Seen{m, wp, static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))});
                return 0;
            case WM_KEYDOWN:
            case WM_CLOSE:
                self->Add(Seen{m, wp, 0, 0});
                break;
            case WM_PAINT: {
                PAINTSTRUCT ps;
                HDC dc = BeginPaint(w, &ps);
                RECT all{0, 0, self->look_.width, self->look_.height};
                HBRUSH background = CreateSolidBrush(self->look_.background);
                FillRect(dc, &all, background);
                DeleteObject(background);
                HBRUSH button = CreateSolidBrush(self->look_.buttonColour);
                FillRect(dc, &self->look_.button, button);
                DeleteObject(button);
                EndPaint(w, &ps);
                return 0;
            }
            case WM_DESTROY:
                PostQuitMessage(0);
                return 0;
            default:
                break;
        }
        return DefWindowProcA(w, m, wp, lp);
    }

    void Add(const Seen& s) {
        std::lock_guard guard(lock_);
        seen_.push_back(s);
    }

    const WindowLook look_;
    HANDLE ready_ = nullptr;
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
    std::atomic<HWND> window_{nullptr};
    mutable std::mutex lock_;
    std::vector<Seen> seen_;
};

}  // namespace bbsim_test
