// The simulated machine the control-panel program runs on: the process's own machine on the
// machine root it was started on (BRINDLEBOX_ROOT, which the machine's CreateProcessA hands
// every program it starts), on the wall clock. It has no mixer: the mixer belongs to the machine
// of the process that plugged it in, so the panel here shows its not-connected view.
//
// While the machine runs, a SIGTERM or SIGINT closes the panel's window through its close box
// (waiting for the window to show first); see main.cpp.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "sim/include/brindlebox_sim.h"

namespace controlpanel {

class MachineSession {
public:
    MachineSession() = default;
    ~MachineSession() { Stop(); }
    MachineSession(const MachineSession&) = delete;
    MachineSession& operator=(const MachineSession&) = delete;

    // Call first, before any other thread exists: the signals that close the panel are taken
    // by a thread of the session alone. False with the reason when the machine did not start.
    bool Start(std::string* error);
    // Waits (bounded) until the threads the driver library started have ended, ends the signal
    // thread and stops the machine; false (told on stderr) when threads of the machine were
    // still running.
    bool Stop();

private:
    void SignalLoop();
    // Presses the close box of the panel's window once it shows.
    void ClosePanel();

    bbsim_machine* machine_ = nullptr;
    int baseThreads_ = 0;  // machine threads before the library started any
    std::thread signals_;
    std::atomic<bool> stopping_{false};
};

}  // namespace controlpanel
