// The machine a brindlebox command runs on: the simulated machine with the kernel driver
// registered for the mixer, the MIDI driver and the ASIO library installed as their installers
// do (the library registers itself), a virtual mixer plugged in, and one handle of the
// library's device-control interface open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock/clock.h"
#include "platform/win32/windows.h"
#include "sim/machine/machine.h"
#include "sim/mixer/virtual_mixer.h"
#include "tools/brindlebox/mx4_api.h"

namespace brindlebox {

// Where the built drivers are (host paths).
struct DriverFiles {
    std::string kernelDriver;
    std::string asioLibrary;
    std::string midiLibrary;
};

struct BoxOptions {
    machine::ClockMode clock = machine::ClockMode::Real;
    std::string root;  // the machine root (a host folder)
    DriverFiles files;
    mixer::MixerOptions mixer;
    bool plugMixer = true;
};

class BoxMachine {
public:
    BoxMachine() = default;
    ~BoxMachine() { Shutdown(); }
    BoxMachine(const BoxMachine&) = delete;
    BoxMachine& operator=(const BoxMachine&) = delete;

    // False with the reason when any part does not come up.
    bool Start(const BoxOptions& options, std::string* error);
    // Closes the handle, ends the MIDI drivers (every port must be closed), waits until the
    // library's threads have ended, unloads the library and shuts the machine down. Returns
    // the machine threads left running (0 when everything ended).
    int Shutdown();

    // Unplugs the mixer (pulled out, or removed in order) and plugs it in again.
    NTSTATUS Unplug(bool surprise = true);
    NTSTATUS Replug();

    sim::Machine& machine() { return *machine_; }
    // Null when no mixer was plugged in.
    mixer::VirtualMixer* mixer() { return mixer_.get(); }
    const Mx4Api& mx4() const { return mx4_; }
    MX4_handle_t handle() const { return handle_; }

private:
    std::unique_ptr<sim::Machine> machine_;
    std::shared_ptr<mixer::VirtualMixer> mixer_;
    HMODULE library_ = nullptr;
    Mx4Api mx4_;
    MX4_handle_t handle_ = nullptr;
    int baseThreads_ = 0;
    bool started_ = false;
};

}  // namespace brindlebox
