// A small USB device for the machine's own tests: an interrupt pipe pair that answers every
// OUT packet on the IN pipe (or refuses them all with NAK on request), and an isochronous IN
// and OUT pipe whose packets it records.
#pragma once

#include <cstring>
#include <mutex>
#include <vector>

#include "sim/usb/device_model.h"

namespace machinetest {

constexpr std::uint16_t kFakeVendor = 0xF00D;
constexpr std::uint16_t kFakeProduct = 0x0042;
constexpr std::uint8_t kInterruptIn = 0x81;
constexpr std::uint8_t kInterruptOut = 0x02;
constexpr std::uint8_t kIsoIn = 0x83;
constexpr std::uint8_t kIsoOut = 0x04;
constexpr std::uint32_t kIsoInPacketBytes = 288;  // six 48-byte frames per microframe

struct IsoOutPacket {
    std::uint32_t frame;
    unsigned microframe;
    std::vector<std::uint8_t> data;
};

class FakeDevice final : public usbsim::DeviceModel {
public:
    explicit FakeDevice(usbsim::Speed speed = usbsim::Speed::High) : speed_(speed) {}

    void Attached(std::shared_ptr<usbsim::DeviceLink> link) override {
        std::lock_guard guard(lock_);
        link_ = std::move(link);
        ++attachments_;
    }
    void Detached() override {
        std::lock_guard guard(lock_);
        link_.reset();
    }
    usbsim::Speed speed() const override { return speed_; }

    USB_DEVICE_DESCRIPTOR DeviceDescriptor() override {
        USB_DEVICE_DESCRIPTOR d{};
        d.bLength = sizeof d;
        d.bDescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
        d.bcdUSB = 0x0200;
        d.bMaxPacketSize0 = 64;
        d.idVendor = kFakeVendor;
        d.idProduct = kFakeProduct;
        d.bcdDevice = 0x0100;
        d.bNumConfigurations = 1;
        return d;
    }

    // Interface 0: interrupt IN and OUT. Interfaces 1 and 2: isochronous IN and OUT in
    // setting 1, nothing in setting 0.
    std::vector<std::uint8_t> ConfigurationDescriptor() override {
        std::vector<std::uint8_t> b = {9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 3, 1, 0, 0x80,
                                       50};
        auto iface = [&](std::uint8_t number, std::uint8_t alt, std::uint8_t endpoints) {
            b.insert(b.end(),
                     {9, USB_INTERFACE_DESCRIPTOR_TYPE, number, alt, endpoints, 0xFF, 0, 0, 0});
        };
        auto endpoint = [&](std::uint8_t address, std::uint8_t type, std::uint16_t size,
                            std::uint8_t interval) {
            b.insert(b.end(), {7, USB_ENDPOINT_DESCRIPTOR_TYPE, address, type,
                               static_cast<std::uint8_t>(size & 0xFF),
                               static_cast<std::uint8_t>(size >> 8), interval});
        };
        iface(0, 0, 2);
        endpoint(kInterruptIn, USB_ENDPOINT_TYPE_INTERRUPT, 64, 1);
        endpoint(kInterruptOut, USB_ENDPOINT_TYPE_INTERRUPT, 64, 1);
        iface(1, 0, 0);
        iface(1, 1, 1);
        endpoint(kIsoIn, USB_ENDPOINT_TYPE_ISOCHRONOUS, 336, 1);
        iface(2, 0, 0);
        iface(2, 1, 1);
        endpoint(kIsoOut, USB_ENDPOINT_TYPE_ISOCHRONOUS, 280, 1);
        b[2] = static_cast<std::uint8_t>(b.size());
        b[3] = static_cast<std::uint8_t>(b.size() >> 8);
        return b;
    }

    NTSTATUS SetConfiguration(std::uint8_t value) override {
        std::lock_guard guard(lock_);
        configuration_ = value;
        return STATUS_SUCCESS;
    }
    NTSTATUS SetInterface(std::uint8_t, std::uint8_t) override { return STATUS_SUCCESS; }
    void ResetPipe(std::uint8_t) override {}

    // Each IN packet says where it was made: frame number (4 bytes) and microframe.
    usbsim::IsoInResult IsochronousIn(std::uint8_t, std::uint32_t frame, unsigned microframe,
                                      std::span<std::uint8_t> buffer) override {
        std::uint8_t stamp[5];
        std::memcpy(stamp, &frame, 4);
        stamp[4] = static_cast<std::uint8_t>(microframe);
        std::size_t n = std::min<std::size_t>(buffer.size(), kIsoInPacketBytes);
        for (std::size_t i = 0; i < n; ++i) buffer[i] = stamp[i % 5];
        return {kIsoInPacketBytes, USBD_STATUS_SUCCESS};
    }

    USBD_STATUS IsochronousOut(std::uint8_t, std::uint32_t frame, unsigned microframe,
                               std::span<const std::uint8_t> data) override {
        std::lock_guard guard(lock_);
        isoOut_.push_back({frame, microframe, {data.begin(), data.end()}});
        return USBD_STATUS_SUCCESS;
    }

    // Answers every OUT packet at once with the same packet, its first byte plus one; while
    // refusing, answers every offer of one with NAK.
    usbsim::InterruptOutcome InterruptOut(std::uint8_t,
                                          std::span<const std::uint8_t> data) override {
        std::shared_ptr<usbsim::DeviceLink> link;
        {
            std::lock_guard guard(lock_);
            if (refuseOut_) {
                ++refusedOffers_;
                return usbsim::InterruptOutcome::Nak();
            }
            link = link_;
            ++interruptOuts_;
        }
        std::vector<std::uint8_t> reply(data.begin(), data.end());
        if (!reply.empty()) ++reply[0];
        if (link) link->SendInterrupt(kInterruptIn, reply);
        return usbsim::InterruptOutcome::Ack();
    }

    std::shared_ptr<usbsim::DeviceLink> link() {
        std::lock_guard guard(lock_);
        return link_;
    }
    std::vector<IsoOutPacket> isoOut() {
        std::lock_guard guard(lock_);
        return isoOut_;
    }
    int attachments() {
        std::lock_guard guard(lock_);
        return attachments_;
    }
    // OUT packets taken.
    int interruptOuts() {
        std::lock_guard guard(lock_);
        return interruptOuts_;
    }
    void RefuseInterruptOut(bool refuse) {
        std::lock_guard guard(lock_);
        refuseOut_ = refuse;
    }
    int refusedOffers() {
        std::lock_guard guard(lock_);
        return refusedOffers_;
    }

private:
    const usbsim::Speed speed_;
    std::mutex lock_;
    std::shared_ptr<usbsim::DeviceLink> link_;
    std::uint8_t configuration_ = 0;
    std::vector<IsoOutPacket> isoOut_;
    int attachments_ = 0;
    int interruptOuts_ = 0;
    bool refuseOut_ = false;
    int refusedOffers_ = 0;
};

}  // namespace machinetest
