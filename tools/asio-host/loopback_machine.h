// A machine to stream on: the simulated machine with the kernel driver registered for the
// mixer, a virtual mixer plugged in whose first 10 capture channels loop the 10 playback
// channels back, the ASIO library installed (driver_install.h) and, when asked, the MIDI driver
// and the control-panel program too. It keeps one handle of the library's device-control
// interface open, through which the stored buffer size is set as the control panel sets it.
#pragma once

#include <cstdint>
#include <string>

#include "driver/asio/include/mx4.h"
#include "platform/win32/windows.h"
#include "sim/include/brindlebox_sim.h"

namespace asiohost {

// A mixer configuration with the simulator's defaults.
inline bbsim_mixer_config DefaultMixerConfig() {
    bbsim_mixer_config config;
    bbsim_mixer_config_init(&config);
    return config;
}

struct LoopbackMachineOptions {
    int clock = BBSIM_CLOCK_VIRTUAL;  // BBSIM_CLOCK_
    std::string root;                 // the machine root (a host folder)
    std::string kernelDriverLibrary;  // the built kernel driver
    std::string asioLibrary;          // the built ASIO library
    std::uint32_t loopbackDelayFrames = DefaultMixerConfig().loopback_delay_frames;
    // The rest of the mixer's configuration (its capture sources and loopback delay are the
    // above; its USB port is the machine's first).
    bbsim_mixer_config mixer = DefaultMixerConfig();
    // Whether the mixer is plugged in at the start. Without, the drivers start with no mixer
    // (mixer() is null), as on a computer with the mixer unplugged.
    bool plugMixer = true;
    // The built MIDI driver: installed as its installer does when given.
    std::string midiLibrary;
    // The built control-panel program: installed in the installation folder, which
    // "InstallPath" names, when given.
    std::string controlPanelProgram;
    // Whether the machine keeps the library loaded, and a device-control handle open, until it
    // shuts down. Without, the library is installed and freed again: only hosts load it.
    bool holdLibrary = true;
};

class LoopbackMachine {
public:
    LoopbackMachine() = default;
    ~LoopbackMachine() { Shutdown(); }
    LoopbackMachine(const LoopbackMachine&) = delete;
    LoopbackMachine& operator=(const LoopbackMachine&) = delete;

    // False with the reason when any part does not come up.
    bool Start(const LoopbackMachineOptions& options, std::string* error);
    // Closes the handle, frees the library, waits until the library's threads have ended and
    // shuts the machine down (hosts must be closed first). Returns the machine threads left
    // running (0 when everything ended).
    int Shutdown();

    // MX4_set_buffer_millisecs through the library's export: stores the buffer-size setting
    // and tells the kernel the block size it gives. MX4_SUCCESS or the failure code.
    std::int32_t SetBufferMillisecs(std::int32_t millisecs);
    // MX4_get_buffer_millisecs: the stored buffer-size setting.
    std::int32_t GetBufferMillisecs(std::int32_t* millisecs) const;

    // Unplugs the mixer (pulled out, or removed in order) and plugs the same mixer in again.
    // BBSIM_OK or the simulator's failure (bbsim_last_error tells why).
    int Unplug(bool surprise = true) { return bbsim_mixer_unplug(mixer_, surprise ? 1 : 0); }
    int Replug() { return bbsim_mixer_replug(mixer_); }

    // The handle the machine keeps open (null before Start and after Shutdown, and when the
    // machine does not hold the library).
    MX4_handle_t handle() const { return handle_; }
    // The simulator's handles (null before Start and after Shutdown).
    bbsim_mixer* mixer() const { return mixer_; }
    bbsim_machine* machine() const { return machine_; }
    HMODULE library() const { return library_; }

private:
    using OpenFunction = MX4_handle_t (*)();
    using CloseFunction = std::int32_t (*)(MX4_handle_t);
    using SetBufferFunction = std::int32_t (*)(MX4_handle_t, std::int32_t);
    using GetBufferFunction = std::int32_t (*)(MX4_handle_t, std::int32_t*);

    bbsim_machine* machine_ = nullptr;
    bbsim_mixer* mixer_ = nullptr;
    HMODULE library_ = nullptr;
    MX4_handle_t handle_ = nullptr;
    CloseFunction close_ = nullptr;
    SetBufferFunction setBuffer_ = nullptr;
    GetBufferFunction getBuffer_ = nullptr;
    int baseThreads_ = 0;  // machine threads before the library started any
    bool midiInstalled_ = false;
    bool started_ = false;
};

}  // namespace asiohost
