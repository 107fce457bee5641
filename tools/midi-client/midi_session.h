// The machine the MIDI client runs on: the simulated machine with the kernel driver registered
// for the mixer, a virtual mixer plugged in (unless asked not to) and the MIDI driver installed
// as its installer does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "sim/machine/machine.h"
#include "sim/mixer/virtual_mixer.h"

namespace midiclient {

struct SessionOptions {
    machine::ClockMode clock = machine::ClockMode::Virtual;
    std::string root;  // the machine root (a host folder)
    bool plugMixer = true;
    std::string kernelDriverLibrary;
    std::string midiLibrary;
    std::string asioLibrary;
};

class MidiSession {
public:
    MidiSession() = default;
    ~MidiSession() { Shutdown(); }
    MidiSession(const MidiSession&) = delete;
    MidiSession& operator=(const MidiSession&) = delete;

    // False with the reason when any part does not come up.
    bool Start(const SessionOptions& options, std::string* error);
    // Ends the MIDI drivers (every port must be closed), unplugs the mixer and shuts the machine
    // down. Returns the machine threads left running (0 when everything ended).
    int Shutdown();

    // Null without a mixer.
    mixer::VirtualMixer* mixer() { return mixer_.get(); }
    // The HIDI messages the mixer received from this host so far, in order.
    std::vector<std::vector<std::uint8_t>> MixerReceived() const;

private:
    std::unique_ptr<sim::Machine> machine_;
    std::shared_ptr<mixer::VirtualMixer> mixer_;
};

}  // namespace midiclient
