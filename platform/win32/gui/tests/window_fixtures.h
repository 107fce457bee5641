// Helpers for the window-system tests: the machine in virtual time, window threads, a journal
// of what windows saw, and small in-memory dialog templates.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/win32/errors.h"
#include "platform/win32/gui/screen.h"
#include "platform/win32/gui/wingdi.h"
#include "platform/win32/gui/winuser.h"
#include "platform/win32/sync.h"

namespace gui_test {

// Every test runs on a machine in virtual time; each has to leave no machine thread behind.
class VirtualMachine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(machine::StartClock(machine::ClockMode::Virtual)); }
    void TearDown() override {
        // Nothing the test left in the thread's queue (a WM_QUIT, say) reaches the next test.
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        EXPECT_EQ(machine::StopClock(), 0);
    }
};

// A machine thread running `body`; joined (through the machine) when the object goes.
class MachineThread {
public:
    explicit MachineThread(std::function<DWORD()> body) {
        auto* heap = new std::function<DWORD()>(std::move(body));
        handle_ = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                auto* f = static_cast<std::function<DWORD()>*>(p);
                const DWORD code = (*f)();
                delete f;
                return code;
            },
            heap, 0, &id_);
        EXPECT_NE(handle_, nullptr);
    }
    ~MachineThread() { Join(); }
    MachineThread(const MachineThread&) = delete;
    MachineThread& operator=(const MachineThread&) = delete;

    DWORD id() const { return id_; }
    // The thread's exit code; waits at most a minute of machine time.
    DWORD Join() {
        if (!handle_) return exitCode_;
        EXPECT_EQ(WaitForSingleObject(handle_, 60000), WAIT_OBJECT_0);
        GetExitCodeThread(handle_, &exitCode_);
        CloseHandle(handle_);
        handle_ = nullptr;
        return exitCode_;
    }

private:
    HANDLE handle_ = nullptr;
    DWORD id_ = 0;
    DWORD exitCode_ = 0;
};

// A manual-reset event of the machine.
class Signal {
public:
    Signal() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Signal() { CloseHandle(event_); }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    void Set() { SetEvent(event_); }
    void Reset() { ResetEvent(event_); }
    // Waits at most `ms` of machine time.
    bool Wait(DWORD ms = 60000) { return WaitForSingleObject(event_, ms) == WAIT_OBJECT_0; }

private:
    HANDLE event_;
};

// Runs the calling thread's message loop until WM_QUIT; returns its exit code.
inline DWORD RunMessageLoop() {
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return static_cast<DWORD>(msg.wParam);
}

// What windows saw, with the thread and the tick count of each entry.
struct Entry {
    HWND window;
    UINT message;
    WPARAM wParam;
    DWORD thread;
    DWORD tick;
};

class Journal {
public:
    void Add(HWND window, UINT message, WPARAM wParam = 0) {
        std::lock_guard guard(lock_);
        entries_.push_back(Entry{window, message, wParam, GetCurrentThreadId(), GetTickCount()});
    }
    std::vector<Entry> Entries() const {
        std::lock_guard guard(lock_);
        return entries_;
    }
    std::vector<Entry> Of(UINT message) const {
        std::vector<Entry> found;
        for (const Entry& e : Entries())
            if (e.message == message) found.push_back(e);
        return found;
    }
    std::vector<UINT> Messages(HWND window) const {
        std::vector<UINT> found;
        for (const Entry& e : Entries())
            if (e.window == window) found.push_back(e.message);
        return found;
    }
    void Clear() {
        std::lock_guard guard(lock_);
        entries_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<Entry> entries_;
};

// A window class of the test's own with the given procedure; unregistered when it goes.
class TestClass {
public:
    TestClass(const char* name, WNDPROC proc, UINT style = 0, HBRUSH background = nullptr,
              int windowExtra = 0)
        : name_(name) {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof(wc);
        wc.style = style;
        wc.lpfnWndProc = proc;
        wc.cbWndExtra = windowExtra;
        wc.hbrBackground = background;
        wc.lpszClassName = name;
        atom_ = RegisterClassExA(&wc);
        EXPECT_NE(atom_, 0) << name;
    }
    ~TestClass() { UnregisterClassA(name_.c_str(), nullptr); }
    TestClass(const TestClass&) = delete;
    TestClass& operator=(const TestClass&) = delete;
    const char* name() const { return name_.c_str(); }
    ATOM atom() const { return atom_; }

private:
    std::string name_;
    ATOM atom_ = 0;
};

// The bytes of an in-memory dialog template (the extended form, DS_SETFONT with the font
// given), with no controls.
inline std::vector<std::uint16_t> DialogTemplateWords(DWORD style, short cx, short cy,
                                                      const std::string& caption,
                                                      const std::string& face, WORD points) {
    std::vector<std::uint16_t> w;
    auto dword = [&w](DWORD v) {
        w.push_back(static_cast<std::uint16_t>(v & 0xFFFF));
        w.push_back(static_cast<std::uint16_t>(v >> 16));
    };
    auto text = [&w](const std::string& s) {
        for (char c : s) w.push_back(static_cast<std::uint16_t>(static_cast<unsigned char>(c)));
        w.push_back(0);
    };
    w.push_back(1);       // version
    w.push_back(0xFFFF);  // signature
    dword(0);             // help identifier
    dword(0);             // extended style
    dword(style | DS_SETFONT);
    w.push_back(0);  // controls
    w.push_back(0);  // x
    w.push_back(0);  // y
    w.push_back(static_cast<std::uint16_t>(cx));
    w.push_back(static_cast<std::uint16_t>(cy));
    w.push_back(0);  // no menu
    w.push_back(0);  // the dialog class
    text(caption);
    w.push_back(points);
    w.push_back(FW_NORMAL);
    w.push_back(0);  // italic 0, character set 0
    text(face);
    return w;
}

inline COLORREF ColourOf(const gui::screen::Rgba& p) {
    return RGB(p.r, p.g, p.b);
}

}  // namespace gui_test
