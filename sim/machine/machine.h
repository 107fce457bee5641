// The simulated machine: its clock, the kernel's threads, the USB host controller with the
// kernel's Plug and Play listening to it, and the drivers bound to USB devices. One machine
// runs in a process at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock/clock.h"
#include "platform/kernel/pnp.h"
#include "sim/usb/host_controller.h"

namespace sim {

struct MachineOptions {
    machine::ClockMode clock = machine::ClockMode::Virtual;
    // Folder below which Windows paths and the registry live; empty keeps the current root.
    std::string root;
    unsigned usbPorts = 4;
};

class Machine {
public:
    // Starts the clock (the calling thread joins the machine), the kernel's threads and the
    // host controller. Check ok() before use.
    explicit Machine(const MachineOptions& options = {});
    // Shuts down if that has not happened.
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    void RegisterDriver(std::uint16_t vendorId, std::uint16_t productId,
                        kernel::DriverEntryFunction entry);
    bool RegisterDriverLibrary(std::uint16_t vendorId, std::uint16_t productId,
                               const std::string& path, std::string* error);

    // Plugs a device into a port; returns once Plug and Play has added it.
    NTSTATUS Plug(std::shared_ptr<usbsim::DeviceModel> device, unsigned port = 0);
    // Unplugs the port's device (surprise: pulled out; otherwise an orderly removal).
    NTSTATUS Unplug(unsigned port = 0, bool surprise = true);

    // The machine sleeps as a computer does: every device leaves D0, then every thread of the
    // machine but the caller stops at its next wait (see machine::SuspendMachine), so that until
    // Resume nothing runs but the caller and whatever it waits through lets the clock run (in
    // virtual time straight to the end of its wait). False when the machine sleeps already, or
    // when a thread did not stop (the devices are back in D0 then, and the machine stays awake).
    bool Sleep();
    // Every thread goes on, seeing the sleep as one jump of the clock, and every device that
    // left D0 enters it again. False when the machine does not sleep.
    bool Resume();
    bool asleep() const { return asleep_; }

    usbsim::HostController& usb() { return *usb_; }

    // Wakes the machine if it sleeps, removes every device, stops the bus and the kernel's threads, unloads the drivers and
    // stops the clock. Returns the number of machine threads still running afterwards (0 when
    // everything the machine started has ended; threads a test started itself count too).
    int Shutdown();

private:
    bool ok_ = false;
    bool shutDown_ = false;
    bool asleep_ = false;
    std::string error_;
    std::unique_ptr<usbsim::HostController> usb_;
};

}  // namespace sim
