// The machine the MIDI client runs on: the simulated machine with the kernel driver registered
// for the mixer, a virtual mixer plugged in (unless asked not to) and the MIDI driver installed
// as its installer does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/include/brindlebox_sim.h"

namespace midiclient {

struct SessionOptions {
    int clock = BBSIM_CLOCK_VIRTUAL;  // BBSIM_CLOCK_
    std::string root;                 // the machine root (a host folder)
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
    bbsim_mixer* mixer() const { return mixer_; }
    // The HIDI messages the mixer received from this host so far, in order.
    std::vector<std::vector<std::uint8_t>> MixerReceived() const;

private:
    bbsim_machine* machine_ = nullptr;
    bbsim_mixer* mixer_ = nullptr;
};

}  // namespace midiclient
