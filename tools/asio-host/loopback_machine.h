// A machine to stream on: the simulated machine with the kernel driver registered for the
// mixer, a virtual mixer plugged in whose first 10 capture channels loop the 10 playback
// channels back, and the ASIO library installed (driver_install.h). It keeps one handle of the
// library's device-control interface open, through which the stored buffer size is set as the
// control panel sets it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "driver/asio/include/mx4.h"
#include "platform/clock/clock.h"
#include "platform/win32/windows.h"
#include "sim/machine/machine.h"
#include "sim/mixer/virtual_mixer.h"

namespace asiohost {

struct LoopbackMachineOptions {
    machine::ClockMode clock = machine::ClockMode::Virtual;
    std::string root;                 // the machine root (a host folder)
    std::string kernelDriverLibrary;  // the built kernel driver
    std::string asioLibrary;          // the built ASIO library
    std::uint32_t loopbackDelayFrames = mixer::kDefaultLoopbackDelayFrames;
};

class LoopbackMachine {
public:
    LoopbackMachine() = default;
    ~LoopbackMachine() { Shutdown(); }
    LoopbackMachine(const LoopbackMachine&) = delete;
    LoopbackMachine& operator=(const LoopbackMachine&) = delete;

    // False with the reason when any part does not come up.
    bool Start(const LoopbackMachineOptions& options, std::string* error);
    // Closes the handle, waits until the library's threads have ended, unloads the library and
    // shuts the machine down (hosts must be closed first). Returns the machine threads left
    // running (0 when everything ended).
    int Shutdown();

    // MX4_set_buffer_millisecs through the library's export: stores the buffer-size setting
    // and tells the kernel the block size it gives. MX4_SUCCESS or the failure code.
    std::int32_t SetBufferMillisecs(std::int32_t millisecs);

    mixer::VirtualMixer& mixer() { return *mixer_; }
    sim::Machine& machine() { return *machine_; }
    HMODULE library() const { return library_; }

private:
    using OpenFunction = MX4_handle_t (*)();
    using CloseFunction = std::int32_t (*)(MX4_handle_t);
    using SetBufferFunction = std::int32_t (*)(MX4_handle_t, std::int32_t);

    std::unique_ptr<sim::Machine> machine_;
    std::shared_ptr<mixer::VirtualMixer> mixer_;
    HMODULE library_ = nullptr;
    MX4_handle_t handle_ = nullptr;
    CloseFunction close_ = nullptr;
    SetBufferFunction setBuffer_ = nullptr;
    int baseThreads_ = 0;  // machine threads before the library started any
    bool started_ = false;
};

}  // namespace asiohost
