// The virtual mixer with a way to put any packet, of any length, on its HIDI IN pipe, and to
// answer the host's packets with packets of the test's own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "sim/mixer/identity.h"
#include "sim/mixer/virtual_mixer.h"
#include "sim/usb/device_model.h"

namespace isopumptest {

class RawMixer final : public usbsim::DeviceModel {
public:
    // Called with every packet the host writes, after the mixer has taken it.
    using HostPacketHook = std::function<void(std::span<const std::uint8_t>)>;

    explicit RawMixer(std::shared_ptr<mixer::VirtualMixer> inner) : inner_(std::move(inner)) {}

    // Queues a packet on the HIDI IN pipe as it stands: up to 64 bytes, any kind and marker.
    bool Send(std::span<const std::uint8_t> packet) {
        std::shared_ptr<usbsim::DeviceLink> link;
        {
            std::lock_guard guard(lock_);
            link = link_;
        }
        return link && link->SendInterrupt(mixer::kHidiInEndpoint, packet);
    }
    void SetHostPacketHook(HostPacketHook hook) {
        std::lock_guard guard(lock_);
        hook_ = std::move(hook);
    }

    void Attached(std::shared_ptr<usbsim::DeviceLink> link) override {
        {
            std::lock_guard guard(lock_);
            link_ = link;
        }
        inner_->Attached(std::move(link));
    }
    void Detached() override { inner_->Detached(); }
    usbsim::Speed speed() const override { return inner_->speed(); }
    USB_DEVICE_DESCRIPTOR DeviceDescriptor() override { return inner_->DeviceDescriptor(); }
    std::vector<std::uint8_t> ConfigurationDescriptor() override {
        return inner_->ConfigurationDescriptor();
    }
    NTSTATUS SetConfiguration(std::uint8_t value) override {
        return inner_->SetConfiguration(value);
    }
    NTSTATUS SetInterface(std::uint8_t interfaceNumber, std::uint8_t alternate) override {
        return inner_->SetInterface(interfaceNumber, alternate);
    }
    void ResetPipe(std::uint8_t endpoint) override { inner_->ResetPipe(endpoint); }
    usbsim::IsoInResult IsochronousIn(std::uint8_t endpoint, std::uint32_t frame,
                                      unsigned microframe,
                                      std::span<std::uint8_t> buffer) override {
        return inner_->IsochronousIn(endpoint, frame, microframe, buffer);
    }
    USBD_STATUS IsochronousOut(std::uint8_t endpoint, std::uint32_t frame, unsigned microframe,
                               std::span<const std::uint8_t> data) override {
        return inner_->IsochronousOut(endpoint, frame, microframe, data);
    }
    usbsim::InterruptOutcome InterruptOut(std::uint8_t endpoint,
                                          std::span<const std::uint8_t> data) override {
        usbsim::InterruptOutcome outcome = inner_->InterruptOut(endpoint, data);
        HostPacketHook hook;
        {
            std::lock_guard guard(lock_);
            hook = hook_;
        }
        if (hook) hook(data);
        return outcome;
    }

private:
    std::shared_ptr<mixer::VirtualMixer> inner_;
    std::mutex lock_;
    std::shared_ptr<usbsim::DeviceLink> link_;
    HostPacketHook hook_;
};

}  // namespace isopumptest
