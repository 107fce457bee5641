// The machine: start, stop, sleep, time and waiting, and the failure texts.
#include <algorithm>

#include "platform/clock/dispatcher.h"
#include "sim/api/src/api_internal.h"
#include "sim/mixer/identity.h"

namespace bbsim {

namespace {

thread_local std::string tLastError;

std::mutex gMachineLock;
bbsim_machine* gMachine = nullptr;  // the one machine of the process

}  // namespace

int Fail(int code, const std::string& text) {
    tLastError = text;
    return code;
}

int Ok() {
    tLastError.clear();
    return BBSIM_OK;
}

void Forget(bbsim_mixer* m) {
    if (bbsim_machine* owner = m->owner) {
        std::lock_guard guard(owner->lock);
        std::erase(owner->mixers, m);
    }
    delete m;
}

}  // namespace bbsim

using bbsim::Fail;
using bbsim::Ok;

extern "C" {

const char* bbsim_last_error(void) {
    return bbsim::tLastError.c_str();
}

void bbsim_machine_config_init(bbsim_machine_config* config) {
    if (!config) return;
    *config = {};
    config->clock = BBSIM_CLOCK_VIRTUAL;
    config->usb_ports = 4;
}

int bbsim_machine_start(const bbsim_machine_config* config, bbsim_machine** out) {
    if (!config || !out)
        return Fail(BBSIM_E_INVALID, "no configuration or no place for the machine");
    if (config->clock != BBSIM_CLOCK_VIRTUAL && config->clock != BBSIM_CLOCK_REAL)
        return Fail(BBSIM_E_INVALID, "unknown clock mode");
    if (config->usb_ports < 1 || config->usb_ports > 16)
        return Fail(BBSIM_E_INVALID, "a machine has 1 to 16 USB ports");
    std::lock_guard guard(bbsim::gMachineLock);
    if (bbsim::gMachine) return Fail(BBSIM_E_STATE, "a machine is running already");

    sim::MachineOptions options;
    options.clock =
        config->clock == BBSIM_CLOCK_REAL ? machine::ClockMode::Real : machine::ClockMode::Virtual;
    if (config->root) options.root = config->root;
    options.usbPorts = config->usb_ports;
    auto m = std::make_unique<bbsim_machine>();
    m->machine = std::make_unique<sim::Machine>(options);
    m->ports = config->usb_ports;
    if (!m->machine->ok()) {
        std::string why = m->machine->error();
        m->machine->Shutdown();
        return Fail(BBSIM_E_FAILED, "the machine did not start: " + why);
    }
    if (config->driver_library) {
        // The driver binds to both identifiers the mixer can present.
        for (std::uint16_t product : {mixer::kProductId, mixer::kAltProductId}) {
            std::string error;
            if (!m->machine->RegisterDriverLibrary(mixer::kVendorId, product, config->driver_library,
                                                   &error)) {
                m->machine->Shutdown();
                return Fail(BBSIM_E_DRIVER, "the driver library did not load: " + error);
            }
        }
    }
    bbsim::gMachine = m.get();
    *out = m.release();
    return Ok();
}

int bbsim_machine_stop(bbsim_machine* machine) {
    if (!machine) return Fail(BBSIM_E_INVALID, "no machine");
    bbsim::StopLiveView(machine);
    std::vector<bbsim_mixer*> mixers;
    {
        std::lock_guard guard(machine->lock);
        mixers = machine->mixers;
    }
    // The mixers' own threads end first; the machine then takes them off the bus.
    for (bbsim_mixer* m : mixers) m->model->Shutdown();
    const int remaining = machine->machine->Shutdown();
    for (bbsim_mixer* m : mixers) {
        m->owner = nullptr;
        delete m;
    }
    {
        std::lock_guard guard(bbsim::gMachineLock);
        if (bbsim::gMachine == machine) bbsim::gMachine = nullptr;
    }
    delete machine;
    if (remaining != 0)
        return Fail(BBSIM_E_FAILED,
                    std::to_string(remaining) + " thread(s) of the machine were still running");
    return Ok();
}

int bbsim_machine_sleep(bbsim_machine* machine) {
    if (!machine) return Fail(BBSIM_E_INVALID, "no machine");
    if (machine->machine->asleep()) return Fail(BBSIM_E_STATE, "the machine sleeps already");
    if (!machine->machine->Sleep())
        return Fail(BBSIM_E_FAILED, "a thread of the machine did not stop for the sleep");
    return Ok();
}

int bbsim_machine_resume(bbsim_machine* machine) {
    if (!machine) return Fail(BBSIM_E_INVALID, "no machine");
    if (!machine->machine->Resume()) return Fail(BBSIM_E_STATE, "the machine does not sleep");
    return Ok();
}

uint64_t bbsim_now_us(const bbsim_machine*) {
    return machine::InterruptTime() / 10;
}

int bbsim_run_for(bbsim_machine* machine, uint32_t ms) {
    if (!machine) return Fail(BBSIM_E_INVALID, "no machine");
    machine::Delay(machine::Time{ms} * machine::kTicksPerMillisecond);
    return Ok();
}

int bbsim_wait(bbsim_machine* machine, int (*condition)(void*), void* context,
               uint32_t timeout_ms) {
    if (!machine || !condition) return Fail(BBSIM_E_INVALID, "no machine or no condition");
    const machine::Time deadline =
        machine::InterruptTime() + machine::Time{timeout_ms} * machine::kTicksPerMillisecond;
    for (;;) {
        if (condition(context)) return Ok();
        const machine::Time now = machine::InterruptTime();
        if (now >= deadline)
            return Fail(BBSIM_E_TIMEOUT, "the condition did not come true in time");
        machine::Delay(std::min(machine::kTicksPerMillisecond, deadline - now));
    }
}

}  // extern "C"
