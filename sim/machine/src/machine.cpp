#include "sim/machine/machine.h"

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

void Machine::Sleep() { kernel::SystemSleep(); }
void Machine::Resume() { kernel::SystemResume(); }

int Machine::Shutdown() {
    if (shutDown_) return machine::MachineThreadCount();
    shutDown_ = true;
    if (usb_) usb_->Shutdown();
    kernel::FlushWork();
    kernel::UnloadDrivers();
    kernel::StopSystem();
    return machine::StopClock();
}

}  // namespace sim
