#include "tools/control-panel/machine_session.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/asio/panel/panel_tables.h"

namespace controlpanel {
namespace {

// How long the panel's window may take to show after a request to close it, and the library's
// threads to end once nothing uses it.
constexpr std::uint32_t kWindowShowsMs = 30000;
constexpr std::uint32_t kLibraryThreadsEndMs = 10000;

sigset_t SessionSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR1);  // the session's own: wakes the signal thread to end
    return set;
}

struct PanelWindow {
    bbsim_machine* machine;
    const std::atomic<bool>* stopping;
    bbsim_window window = 0;
};

int PanelShowsOrStopping(void* context) {
    auto* p = static_cast<PanelWindow*>(context);
    if (p->stopping->load()) return 1;
    size_t count = 0;
    if (bbsim_screen_list_windows(p->machine, nullptr, 0, &count) != BBSIM_OK || count == 0)
        return 0;
    std::vector<bbsim_window_info> windows(count);
    if (bbsim_screen_list_windows(p->machine, windows.data(), windows.size(), &count) != BBSIM_OK)
        return 0;
    for (std::size_t i = 0; i < count && i < windows.size(); ++i)
        if (windows[i].visible && std::strcmp(windows[i].title, kPanelWindowTitle) == 0) {
            p->window = windows[i].window;
            return 1;
        }
    return 0;
}

struct ThreadsAtMost {
    int count;
};

int FewEnoughThreads(void* context) {
    return bbsim_machine_thread_count() <= static_cast<ThreadsAtMost*>(context)->count;
}

}  // namespace

bool MachineSession::Start(std::string* error) {
    const sigset_t set = SessionSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    bbsim_machine_config config;
    bbsim_machine_config_init(&config);
    config.clock = BBSIM_CLOCK_REAL;
    config.root = nullptr;  // the root the program was started on
    if (bbsim_machine_start(&config, &machine_) != BBSIM_OK) {
        machine_ = nullptr;
        *error = std::string("machine: ") + bbsim_last_error();
        return false;
    }
    baseThreads_ = bbsim_machine_thread_count();
    signals_ = std::thread([this] { SignalLoop(); });
    return true;
}

void MachineSession::SignalLoop() {
    const sigset_t set = SessionSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        if (stopping_.load()) return;
        if (signal == SIGTERM || signal == SIGINT) ClosePanel();
    }
}

void MachineSession::ClosePanel() {
    // This thread stays outside the machine (a wait through the machine would make it one of
    // the machine's threads): it looks on the wall clock, which the machine runs on.
    PanelWindow panel{machine_, &stopping_};
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWindowShowsMs);
    while (!PanelShowsOrStopping(&panel)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "ControlPanel: asked to close, but the panel did not show\n");
            std::_Exit(3);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (panel.window == 0) return;  // the program is ending anyway
    if (bbsim_screen_press_close_box(machine_, panel.window) != BBSIM_OK)
        std::fprintf(stderr, "ControlPanel: the panel's close box did not take the click: %s\n",
                     bbsim_last_error());
}

bool MachineSession::Stop() {
    if (signals_.joinable()) {
        stopping_.store(true);
        pthread_kill(signals_.native_handle(), SIGUSR1);
        signals_.join();
    }
    if (!machine_) return true;
    ThreadsAtMost base{baseThreads_};
    bbsim_wait(machine_, FewEnoughThreads, &base, kLibraryThreadsEndMs);
    const bool clean = bbsim_machine_stop(machine_) == BBSIM_OK;
    machine_ = nullptr;
    if (!clean)
        std::fprintf(stderr, "ControlPanel: %d machine threads still ran at the end\n",
                     bbsim_machine_thread_count());
    return clean;
}

}  // namespace controlpanel
