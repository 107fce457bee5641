// What stands behind the C interface's handles, and the helpers its files share.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/include/brindlebox_sim.h"
#include "sim/liveview/live_view.h"
#include "sim/machine/machine.h"
#include "sim/mixer/virtual_mixer.h"

struct bbsim_machine {
    std::unique_ptr<sim::Machine> machine;
    unsigned ports = 0;
    std::mutex lock;  // guards mixers
    std::vector<bbsim_mixer*> mixers;
    std::mutex viewLock;  // guards view; held while it starts and stops
    std::unique_ptr<liveview::LiveView> view;
};

struct bbsim_mixer {
    bbsim_machine* owner = nullptr;
    std::shared_ptr<mixer::VirtualMixer> model;
    unsigned port = 0;
    std::mutex lock;  // guards plugged; held across plugging so two callers do not cross
    bool plugged = false;
};

namespace bbsim {

// Records the calling thread's failure text and returns the code.
int Fail(int code, const std::string& text);
int Ok();

// Checks a mixer handle: BBSIM_E_INVALID with a text for null.
inline bool Valid(bbsim_mixer* m) {
    return m && m->model;
}

// The capture source of a record; BBSIM_OK or the failure (files are loaded here).
int ToSource(const bbsim_source& in, unsigned channel, mixer::CaptureSource* out);

// Closes the machine's live view, if one is open.
void StopLiveView(bbsim_machine* machine);

// Takes a mixer out of its machine's list and frees it (after it has been unplugged and shut
// down).
void Forget(bbsim_mixer* m);

}  // namespace bbsim
