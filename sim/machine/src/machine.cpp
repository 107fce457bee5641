#include "sim/machine/machine.h"

#include <cstdio>

#include "platform/kernel/system.h"
#include "platform/win32/machine_root.h"

namespace sim {

Machine::Machine(const MachineOptions& options) {
    if (!options.root.empty()) win32sim::SetMachineRoot(options.root);
    if (!machine::StartClock(options.clock)) {
        error_ = "another machine's threads are still running";
        return;
    }
    kernel::StartSystem();
    usbsim::HostController::Options usbOptions;
    usbOptions.ports = options.usbPorts;
    usb_ = std::make_unique<usbsim::HostController>(kernel::PnpBusListener(), usbOptions);
    NTSTATUS status = usb_->Start();
    if (!NT_SUCCESS(status)) {
        error_ = "the USB host controller did not start";
        return;
    }
    ok_ = true;
}

Machine::~Machine() { Shutdown(); }

void Machine::RegisterDriver(std::uint16_t vendorId, std::uint16_t productId,
                             kernel::DriverEntryFunction entry) {
    kernel::RegisterUsbDriver(vendorId, productId, entry);
}

bool Machine::RegisterDriverLibrary(std::uint16_t vendorId, std::uint16_t productId,
                                    const std::string& path, std::string* error) {
    return kernel::RegisterUsbDriverLibrary(vendorId, productId, path, error);
}

NTSTATUS Machine::Plug(std::shared_ptr<usbsim::DeviceModel> device, unsigned port) {
    return usb_->Attach(std::move(device), port);
}

NTSTATUS Machine::Unplug(unsigned port, bool surprise) { return usb_->Detach(port, surprise); }

bool Machine::Sleep() {
    if (asleep_) return false;
    // The devices go first, while the machine still runs: leaving D0 takes the kernel's threads
    // and the bus.
    kernel::SystemSleep();
    if (!machine::SuspendMachine()) {
        std::fprintf(stderr, "machine: a thread did not stop for the sleep; staying awake\n");
        kernel::SystemResume();
        return false;
    }
    asleep_ = true;
    return true;
}

bool Machine::Resume() {
    if (!asleep_) return false;
    asleep_ = false;
    // The threads first: entering D0 takes the kernel's threads and the bus again.
    machine::ResumeMachine();
    kernel::SystemResume();
    return true;
}

int Machine::Shutdown() {
    if (shutDown_) return machine::MachineThreadCount();
    shutDown_ = true;
    Resume();
    if (usb_) usb_->Shutdown();
    kernel::FlushWork();
    kernel::UnloadDrivers();
    kernel::StopSystem();
    return machine::StopClock();
}

}  // namespace sim
