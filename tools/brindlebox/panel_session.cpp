#include "tools/brindlebox/panel_session.h"

#include <cstring>
#include <vector>

#include "tools/brindlebox/commands.h"

namespace brindlebox {
namespace {

// The private `future` selector after which the driver's next controlPanel shows the panel in
// the calling process.
constexpr AsioLong kShowPanelInProcessSelector = static_cast<AsioLong>(0xD7286892u);

}  // namespace

bbsim_window FindWindowTitled(bbsim_machine* machine, const char* title) {
    std::size_t count = 0;
    if (bbsim_screen_list_windows(machine, nullptr, 0, &count) != BBSIM_OK || count == 0) return 0;
    std::vector<bbsim_window_info> windows(count + 4);
    if (bbsim_screen_list_windows(machine, windows.data(), windows.size(), &count) != BBSIM_OK)
        return 0;
    for (std::size_t i = 0; i < count && i < windows.size(); ++i)
        if (windows[i].visible && !windows[i].drop_down_list &&
            std::strcmp(windows[i].title, title) == 0)
            return windows[i].window;
    return 0;
}

bool PanelSession::Open(std::string* error) {
    if (!library_.Load("Marl Brindlebox", error)) return false;
    driver_ = library_.CreateDriver(error);
    if (!driver_) return false;
    const ASIOError selected = driver_->future(kShowPanelInProcessSelector, nullptr);
    if (selected != ASE_SUCCESS) {
        *error = Format("the driver refused the in-process panel selector (%d)",
                        static_cast<int>(selected));
        return false;
    }
    thread_ = CreateThread(nullptr, 0, &PanelSession::HostThread, this, 0, nullptr);
    if (!thread_) {
        *error = "cannot start the host thread";
        return false;
    }
    return true;
}

DWORD WINAPI PanelSession::HostThread(LPVOID self) {
    auto* session = static_cast<PanelSession*>(self);
    session->result_ = session->driver_->controlPanel();
    session->returned_.store(true, std::memory_order_release);
    return 0;
}

bool PanelSession::WaitForWindow(DWORD timeoutMs) {
    return WaitUntil(
        [this] {
            window_ = FindWindowTitled(machine_, kPanelTitle);
            return window_ != 0 || Returned();
        },
        timeoutMs) &&
           window_ != 0;
}

bool PanelSession::WaitForReturn(DWORD timeoutMs) {
    return WaitUntil([this] { return Returned(); }, timeoutMs);
}

bool PanelSession::End(DWORD timeoutMs) {
    if (thread_) {
        if (!Returned() && window_ != 0) bbsim_screen_key_press(machine_, window_, BBSIM_KEY_ESCAPE);
        if (!WaitForReturn(timeoutMs)) return false;
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    if (driver_) {
        driver_->Release();
        driver_ = nullptr;
    }
    library_.Unload();
    return true;
}

}  // namespace brindlebox
