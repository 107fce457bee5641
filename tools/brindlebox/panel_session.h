// The control panel opened on the machine as a host opens it: the installed driver found in
// the registry's ASIO list and its library loaded, a driver object made through its class
// factory, the private selector that asks for the in-process panel set through `future`, and
// `controlPanel` called on a host thread of the session's own, where the panel runs modally
// until its window closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/win32/windows.h"
#include "sim/include/brindlebox_sim.h"
#include "tools/asio-host/driver_library.h"

namespace brindlebox {

// The panel window's caption.
inline constexpr char kPanelTitle[] = "Brindlebox Audio Driver Control Panel";

class PanelSession {
public:
    explicit PanelSession(bbsim_machine* machine) : machine_(machine) {}
    ~PanelSession() { End(10000); }
    PanelSession(const PanelSession&) = delete;
    PanelSession& operator=(const PanelSession&) = delete;

    // Loads the driver, makes the object, sets the selector and starts the host thread; false
    // with the reason when any step fails.
    bool Open(std::string* error);
    // Waits (machine time) until the panel's window shows; false when it did not in time.
    bool WaitForWindow(DWORD timeoutMs);
    bbsim_window window() const { return window_; }
    // controlPanel has returned (the window closed).
    bool Returned() const { return returned_.load(std::memory_order_acquire); }
    // What controlPanel returned (meaningful once Returned()).
    ASIOError result() const { return result_; }
    // Waits (machine time) until controlPanel returns; false when it had not in time.
    bool WaitForReturn(DWORD timeoutMs);
    // Presses Escape in the window if it is still open, waits for controlPanel to return, then
    // releases the driver object and the library. False when the panel did not end in time
    // (the host thread and the object are then left to the machine's shutdown).
    bool End(DWORD timeoutMs);

private:
    static DWORD WINAPI HostThread(LPVOID self);

    bbsim_machine* machine_;
    asiohost::DriverLibrary library_;
    IASIO* driver_ = nullptr;
    HANDLE thread_ = nullptr;
    bbsim_window window_ = 0;
    std::atomic<bool> returned_{false};
    ASIOError result_ = ASE_NotPresent;
};

// The visible top-level window with this title, or 0.
bbsim_window FindWindowTitled(bbsim_machine* machine, const char* title);

}  // namespace brindlebox
