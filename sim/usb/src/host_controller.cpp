#include "sim/usb/host_controller.h"

#include "sim/usb/src/core.h"

namespace usbsim {

HostController::HostController(kernel::usb::BusListener& listener)
    : HostController(listener, Options{}) {}

HostController::HostController(kernel::usb::BusListener& listener, Options options)
    : core_(std::make_shared<detail::Core>(listener, options)) {}

// Shuts the core down even if the owner never did, so Core::Shutdown runs a second time after an
// explicit Shutdown.
HostController::~HostController() {
    core_->Shutdown();
}

NTSTATUS HostController::Start() {
    return core_->Start();
}

NTSTATUS HostController::Attach(std::shared_ptr<DeviceModel> model, unsigned port) {
    return core_->Attach(std::move(model), port);
}

NTSTATUS HostController::Detach(unsigned port, bool surprise) {
    return core_->Detach(port, surprise);
}

NTSTATUS HostController::Shutdown() {
    return core_->Shutdown();
}

std::uint64_t HostController::StandInFrames() const {
    return core_->StandInFrames();
}

void HostController::StartIsochronousInLog() {
    core_->StartIsochronousInLog();
}

IsochronousInLog HostController::ReadIsochronousInLog() const {
    return core_->ReadIsochronousInLog();
}

}  // namespace usbsim
