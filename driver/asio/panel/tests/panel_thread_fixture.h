// The panel thread on the simulated machine in virtual time, with the virtual mixer and the real
// kernel driver, headless: an invalidation that journals what the window would paint stands in
// for the window.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "driver/asio/control/tests/mixer_machine.h"
#include "driver/asio/panel/panel_shared.h"
#include "driver/asio/panel/panel_state.h"
#include "driver/asio/panel/panel_thread.h"

namespace paneltest {

// One invalidation: when, of which window, and the state the window would paint then.
struct Invalidation {
    DWORD tick = 0;
    HWND window = nullptr;
    PanelState state;
};

class InvalidationJournal {
public:
    // The invalidation handed to the panel thread (context: the journal).
    static void Record(void* context, HWND window);

    std::vector<Invalidation> Copy() const;
    std::size_t Count() const { return count_.load(std::memory_order_acquire); }

private:
    mutable std::mutex lock_;
    std::vector<Invalidation> entries_;
    std::atomic<std::size_t> count_{0};
};

class PanelThreadTest : public controltest::MixerMachineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the thread as the window does, with the library's live-object count.
    void StartThread();
    // Asks the thread to stop and waits for its end as the window's close does.
    void StopThread();

    // Waits in virtual time, checking every pollMs, until the condition holds; false after
    // timeoutMs.
    static bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs,
                          DWORD pollMs = 1);
    // The panel's handle holds an open device (it is closed during the boot-mode pauses).
    static bool PanelHandleHoldsDevice();
    // Sends the mixer into its boot loader, as an updater does, through the test's own wrapper.
    void AskMixerIntoBootMode();
    // Lets the machine's clock run past its first 10 s, within which every firmware time
    // counts as recent (0 is a time too).
    static void RunPastStartUp();

    int Lines(const std::string& text) const { return log_->Count("Brindlebox: " + text + "\n"); }
    // The all-controls requests the mixer received.
    int AllControlsRequests();

    static PanelSharedState& Shared() { return uPanelSharedState(); }
    static HWND Window() { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x5A5A0)); }

    InvalidationJournal invalidations_;
    bool started_ = false;
};

}  // namespace paneltest
