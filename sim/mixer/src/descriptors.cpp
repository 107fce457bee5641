#include "sim/mixer/descriptors.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>

#include "sim/mixer/identity.h"

namespace mixer {

namespace {

constexpr std::uint8_t kVendorClass = 0xFF;
// Isochronous endpoints: the capture stream is the mixer's clock (asynchronous source), the
// playback stream follows it (adaptive sink).
constexpr std::uint8_t kIsoAsynchronous = USB_ENDPOINT_TYPE_ISOCHRONOUS | 0x04;
constexpr std::uint8_t kIsoAdaptive = USB_ENDPOINT_TYPE_ISOCHRONOUS | 0x08;

class Builder {
public:
    void Interface(std::uint8_t number, std::uint8_t alternate, std::uint8_t endpoints,
                   std::uint8_t subclass) {
        Append({9, USB_INTERFACE_DESCRIPTOR_TYPE, number, alternate, endpoints, kVendorClass,
                subclass, 0, 0});
    }
    void Endpoint(std::uint8_t address, std::uint8_t attributes, std::uint16_t maxPacket) {
        Append({7, USB_ENDPOINT_DESCRIPTOR_TYPE, address, attributes,
                static_cast<std::uint8_t>(maxPacket & 0xFF),
                static_cast<std::uint8_t>(maxPacket >> 8), 1});
    }
    std::vector<std::uint8_t> Finish(std::uint8_t interfaces) const {
        const std::size_t total = kConfigurationBytes + bytes_.size();
        // Self-powered (bit 6): the mixer has its own supply and draws little from the bus.
        const std::uint8_t header[kConfigurationBytes] = {kConfigurationBytes,
                                                          USB_CONFIGURATION_DESCRIPTOR_TYPE,
                                                          static_cast<std::uint8_t>(total & 0xFF),
                                                          static_cast<std::uint8_t>(total >> 8),
                                                          interfaces,
                                                          kConfigurationValue,
                                                          0,
                                                          0xC0,
                                                          50};
        std::vector<std::uint8_t> out(total);
        std::copy(std::begin(header), std::end(header), out.begin());
        std::copy(bytes_.begin(), bytes_.end(), out.begin() + kConfigurationBytes);
        return out;
    }

private:
    static constexpr std::size_t kConfigurationBytes = 9;
    void Append(std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t b : bytes) bytes_.push_back(b);
    }
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

USB_DEVICE_DESCRIPTOR MakeDeviceDescriptor(std::uint16_t productId) {
    USB_DEVICE_DESCRIPTOR d{};
    d.bLength = sizeof d;
    d.bDescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
    d.bcdUSB = 0x0200;
    d.bMaxPacketSize0 = 64;
    d.idVendor = kVendorId;
    d.idProduct = productId;
    d.bcdDevice = kDeviceRelease;
    d.bNumConfigurations = 1;
    return d;
}

std::vector<std::uint8_t> MakeConfigurationDescriptor(ConfigurationKind kind) {
    Builder b;
    if (kind == ConfigurationKind::kSingleInterface) {
        b.Interface(0, 0, 0, 0x10);
        b.Interface(0, 1, 0, 0x10);
        return b.Finish(1);
    }
    b.Interface(kControlInterface, 0, 0, 0x01);
    b.Interface(kPlaybackInterface, 0, 0, 0x02);
    b.Interface(kPlaybackInterface, 1, 1, 0x02);
    b.Endpoint(kPlaybackEndpoint, kIsoAdaptive, kPlaybackMaxPacket);
    b.Interface(kCaptureInterface, 0, 0, 0x02);
    b.Interface(kCaptureInterface, 1, 1, 0x02);
    b.Endpoint(kCaptureEndpoint, kIsoAsynchronous, kCaptureMaxPacket);
    b.Interface(kHidiInterface, 0, 2, 0x03);
    b.Endpoint(kHidiInEndpoint, USB_ENDPOINT_TYPE_INTERRUPT, kHidiMaxPacket);
    b.Endpoint(kHidiOutEndpoint, USB_ENDPOINT_TYPE_INTERRUPT, kHidiMaxPacket);
    return b.Finish(kInterfaceCount);
}

}  // namespace mixer
