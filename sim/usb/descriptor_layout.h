// The shape of a device's configuration as the host reads it from the descriptor set:
// interfaces, their alternate settings and the endpoints each setting exposes.
//
// The controller parses a device's configuration descriptor when the device is enumerated and
// refuses a device whose descriptors do not hold together; it then knows which endpoints the
// selected settings expose, and of what type and size, to check the transfers it is given.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/usb_types.h"

namespace usbsim {

struct EndpointInfo {
    std::uint8_t address = 0;
    std::uint8_t attributes = 0;
    std::uint16_t maxPacketSize = 0;  // wMaxPacketSize as the descriptor gives it
    std::uint8_t interval = 0;
    std::uint8_t interfaceNumber = 0;

    std::uint8_t type() const { return attributes & USB_ENDPOINT_TYPE_MASK; }
    bool isIn() const { return USB_ENDPOINT_DIRECTION_IN(address); }
    // Bytes the endpoint moves in one service interval: the packet size times the number of
    // transactions per microframe (bits 11 and 12 of wMaxPacketSize).
    std::uint32_t bytesPerInterval() const;
};

struct AlternateSetting {
    std::uint8_t interfaceNumber = 0;
    std::uint8_t alternateSetting = 0;
    std::vector<EndpointInfo> endpoints;
};

struct ConfigurationLayout {
    std::uint8_t configurationValue = 0;
    std::uint8_t interfaceCount = 0;
    std::vector<AlternateSetting> settings;  // in descriptor order

    const AlternateSetting* Find(std::uint8_t interfaceNumber, std::uint8_t alternateSetting) const;
};

// Reads a configuration descriptor set (configuration, interface, endpoint and any class or
// vendor descriptors between them). STATUS_DEVICE_DATA_ERROR when the set does not hold
// together: a length that runs past the end or is too short for its type, a total length
// that differs from the bytes, an endpoint outside an interface or with address 0, an
// interface whose endpoint count differs from bNumEndpoints, a repeated setting or endpoint
// address, or interface numbers that are not 0 to bNumInterfaces - 1, each with setting 0.
NTSTATUS ParseConfiguration(std::span<const std::uint8_t> bytes, ConfigurationLayout* layout);

// Whether a device descriptor can be enumerated: its length and type, a control endpoint
// packet size of 8, 16, 32 or 64, and at least one configuration.
bool IsValidDeviceDescriptor(const USB_DEVICE_DESCRIPTOR& descriptor);

}  // namespace usbsim
