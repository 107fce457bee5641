// The BusDevice of an attachment, and the link its model acts through.
#include "sim/usb/src/core.h"

namespace usbsim::detail {

// The answer comes from the copy held in this object, so the model is not asked again. The null
// check comes first: a null pointer gives STATUS_INVALID_PARAMETER even after the device has gone.
// On either failure the caller's output is left untouched.
NTSTATUS Device::GetDeviceDescriptor(USB_DEVICE_DESCRIPTOR* out) {
    if (!out) return STATUS_INVALID_PARAMETER;
    if (!IsConnected()) return STATUS_NO_SUCH_DEVICE;
    *out = descriptor;
    return STATUS_SUCCESS;
}

// On success the whole stored set replaces whatever the caller's vector held.
NTSTATUS Device::GetConfigurationDescriptor(std::vector<std::uint8_t>* bytes) {
    if (!bytes) return STATUS_INVALID_PARAMETER;
    if (!IsConnected()) return STATUS_NO_SUCH_DEVICE;
    *bytes = configurationBytes;
    return STATUS_SUCCESS;
}

bool Device::IsHighSpeed() const {
    return speed == Speed::High;
}

NTSTATUS Device::SelectConfiguration(std::uint8_t configurationValue) {
    return core->SelectConfiguration(*this, configurationValue);
}

NTSTATUS Device::SelectInterface(std::uint8_t interfaceNumber, std::uint8_t alternateSetting) {
    return core->SelectInterface(*this, interfaceNumber, alternateSetting);
}

NTSTATUS Device::ResetPipe(std::uint8_t endpointAddress) {
    return core->ResetPipe(*this, endpointAddress);
}

NTSTATUS Device::AbortPipe(std::uint8_t endpointAddress) {
    return core->AbortPipe(*this, endpointAddress);
}

// The number is worked out from the machine clock, not kept per device: 5.3 ms after the machine
// started the frame index is 5, so the result is 0x1005.
NTSTATUS Device::GetCurrentFrameNumber(std::uint32_t* frame) {
    if (!frame) return STATUS_INVALID_PARAMETER;
    if (!IsConnected()) return STATUS_NO_SUCH_DEVICE;
    *frame = CurrentFrameNumber();
    return STATUS_SUCCESS;
}

// The completion is moved on to the core, so this object keeps no copy of it.
NTSTATUS Device::SubmitIsochronous(URB_ISOCH_TRANSFER* urb, kernel::usb::TransferCompletion done) {
    return core->SubmitIsochronous(*this, urb, std::move(done));
}

NTSTATUS Device::SubmitInterrupt(std::uint8_t endpointAddress, void* buffer, std::uint32_t length,
                                 kernel::usb::PipeCompletion done) {
    return core->SubmitInterrupt(*this, endpointAddress, buffer, length, std::move(done));
}

NTSTATUS Device::CyclePort() {
    return core->CyclePort(*this);
}

namespace {

// Holds the device weakly, so a model that keeps its link past removal does not keep the Device
// alive.
class Link final : public DeviceLink {
public:
    explicit Link(std::weak_ptr<Device> device) : device_(std::move(device)) {}

    bool IsConnected() const override {
        std::shared_ptr<Device> d = device_.lock();
        return d && d->IsConnected();
    }
    // Needs no device, so it goes on counting after the attachment has ended.
    std::uint32_t CurrentFrame() const override { return CurrentFrameNumber(); }

    // An expired device gives false here. One that has left the bus but is still referenced
    // elsewhere does reach the core, since only expiry is tested.
    bool SendInterrupt(std::uint8_t endpointAddress,
                       std::span<const std::uint8_t> packet) override {
        std::shared_ptr<Device> d = device_.lock();
        return d && d->core->SendInterrupt(*d, endpointAddress, packet);
    }
    void SetHalted(std::uint8_t endpointAddress, bool halted) override {
        // The locked pointer lives until the core call returns, so the Device cannot be destroyed
        // during it.
        if (std::shared_ptr<Device> d = device_.lock())
            d->core->SetHalted(*d, endpointAddress, halted);
    }
    void FailTransfer(std::uint8_t endpointAddress, NTSTATUS status,
                      USBD_STATUS usbStatus) override {
        if (std::shared_ptr<Device> d = device_.lock())
            d->core->FailTransfer(*d, endpointAddress, status, usbStatus);
    }
    void LeaveBus() override {
        if (std::shared_ptr<Device> d = device_.lock()) d->core->LeaveBus(*d);
    }
    void Reenumerate(machine::Time delay) override {
        if (std::shared_ptr<Device> d = device_.lock()) d->core->Reenumerate(*d, delay);
    }

private:
    const std::weak_ptr<Device> device_;
};

}  // namespace

std::shared_ptr<DeviceLink> MakeDeviceLink(std::weak_ptr<Device> device) {
    return std::make_shared<Link>(std::move(device));
}

}  // namespace usbsim::detail
