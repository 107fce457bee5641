// The machine a brindlebox command runs on: the test host's loopback machine (the kernel driver
// registered for the mixer, a virtual mixer plugged in whose inputs loop its outputs back, one
// handle of the device-control interface open) with the MIDI driver installed as well, and the
// device-control interface bound through the installed library's exports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/win32/windows.h"
#include "sim/include/brindlebox_sim.h"
#include "tools/asio-host/loopback_machine.h"
#include "tools/brindlebox/mx4_api.h"

namespace brindlebox {

// Where the built drivers are (host paths).
struct DriverFiles {
    std::string kernelDriver;
    std::string asioLibrary;
    std::string midiLibrary;
    std::string controlPanelProgram;
};

struct BoxOptions {
    int clock = BBSIM_CLOCK_REAL;  // BBSIM_CLOCK_
    std::string root;              // the machine root (a host folder)
    DriverFiles files;
    // The mixer; its inputs 1 to 10 always loop its outputs back. Its flash is kept in the
    // machine root (MixerFlashFile), so that it runs in the next run what it ran at the end of
    // this one; its firmware fields count only where that file is new, or with
    // flash_file_replace.
    bbsim_mixer_config mixer = asiohost::DefaultMixerConfig();
    // Whether the mixer is plugged in at the start (without, mixer() is null).
    bool plugMixer = true;
};

// Where the mixer's flash is kept: "mixer-flash.bin" in the machine root (the default root
// when none is given); empty when no root can be told, and the flash then lasts one run.
std::string MixerFlashFile(const std::string& root);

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
    int Shutdown() { return machine_.Shutdown(); }

    // Unplugs the mixer (pulled out, or removed in order) and plugs it in again: BBSIM_OK or
    // the simulator's failure (bbsim_last_error tells why).
    int Unplug(bool surprise = true) { return machine_.Unplug(surprise); }
    int Replug() { return machine_.Replug(); }

    // The simulator's handles (null before Start and after Shutdown).
    bbsim_machine* machine() const { return machine_.machine(); }
    bbsim_mixer* mixer() const { return machine_.mixer(); }
    const Mx4Api& mx4() const { return mx4_; }
    MX4_handle_t handle() const { return machine_.handle(); }
    // The file that keeps the mixer's flash (empty before Start).
    const std::string& flashFile() const { return flashFile_; }

private:
    asiohost::LoopbackMachine machine_;
    Mx4Api mx4_;
    std::string flashFile_;
};

}  // namespace brindlebox
