/*
 * Turns the raw bytes of a configuration descriptor into a ConfigurationLayout and checks device
 * descriptors. The parser walks the bytes once, adding each endpoint to the most recent interface
 * setting, and then checks the set of interfaces as a whole. Find serves both the parser, to
 * detect duplicates and gaps, and later lookups of a setting.
 */
#include "sim/usb/descriptor_layout.h"

#include <algorithm>

namespace usbsim {

// Bits 0 to 10 hold the packet size and bits 11 to 12 the extra transactions per microframe.
// 0x1400 gives 1024 bytes times 3, or 3072. The field value 3 would mean 4 transactions and is
// limited to 3.
std::uint32_t EndpointInfo::bytesPerInterval() const {
    std::uint32_t size = maxPacketSize & 0x07FFu;
    std::uint32_t transactions = 1u + ((maxPacketSize >> 11) & 0x3u);
    return size * std::min<std::uint32_t>(transactions, 3u);
}

// The pointer refers into settings and is valid only while that vector is unchanged. Null means
// there is no such pair.
const AlternateSetting* ConfigurationLayout::Find(std::uint8_t interfaceNumber,
                                                  std::uint8_t alternateSetting) const {
    for (const AlternateSetting& s : settings)
        if (s.interfaceNumber == interfaceNumber && s.alternateSetting == alternateSetting)
            return &s;
    return nullptr;
}

namespace {

std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Checks a finished setting against its interface descriptor's endpoint count.
bool SettingComplete(const ConfigurationLayout& layout, std::uint8_t declaredEndpoints) {
    return layout.settings.empty() || layout.settings.back().endpoints.size() == declaredEndpoints;
}

}  // namespace

// Builds into a local result, so the caller's layout is untouched on failure.
NTSTATUS ParseConfiguration(std::span<const std::uint8_t> bytes, ConfigurationLayout* layout) {
    const NTSTATUS bad = STATUS_DEVICE_DATA_ERROR;
    if (bytes.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR)) return bad;
    if (bytes[0] != sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
        bytes[1] != USB_CONFIGURATION_DESCRIPTOR_TYPE)
        return bad;
    if (Le16(&bytes[2]) != bytes.size()) return bad;

    ConfigurationLayout result;
    result.interfaceCount = bytes[4];
    result.configurationValue = bytes[5];
    std::uint8_t declaredEndpoints = 0;

    std::size_t at = bytes[0];
    while (at < bytes.size()) {
        if (bytes.size() - at < 2) return bad;
        const std::uint8_t length = bytes[at];
        const std::uint8_t type = bytes[at + 1];
        // A length below 2 would not cover the header, and 0 would keep the loop in place forever.
        if (length < 2 || length > bytes.size() - at) return bad;
        const std::uint8_t* d = &bytes[at];
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE) {
            if (length < sizeof(USB_INTERFACE_DESCRIPTOR)) return bad;
            // A new interface descriptor closes the previous setting, so its endpoint count is
            // checked here; the last setting is checked after the loop.
            if (!SettingComplete(result, declaredEndpoints)) return bad;
            if (result.Find(d[2], d[3])) return bad;
            result.settings.push_back({d[2], d[3], {}});
            declaredEndpoints = d[4];
        } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE) {
            if (length < sizeof(USB_ENDPOINT_DESCRIPTOR) || result.settings.empty()) return bad;
            AlternateSetting& setting = result.settings.back();
            EndpointInfo endpoint;
            endpoint.address = d[2];
            endpoint.attributes = d[3];
            endpoint.maxPacketSize = Le16(&d[4]);
            endpoint.interval = d[6];
            endpoint.interfaceNumber = setting.interfaceNumber;
            // Endpoint number 0 and set reserved bits are refused: 0x81 passes, 0x80 and 0x91 do
            // not.
            if ((endpoint.address & 0x0F) == 0 || (endpoint.address & 0x70) != 0) return bad;
            for (const EndpointInfo& e : setting.endpoints)
                if (e.address == endpoint.address) return bad;
            setting.endpoints.push_back(endpoint);
        } else if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE ||
                   type == USB_DEVICE_DESCRIPTOR_TYPE) {
            return bad;
        }
        at += length;
    }
    if (!SettingComplete(result, declaredEndpoints)) return bad;

    // Interfaces 0 to bNumInterfaces - 1, each with its default setting.
    for (unsigned i = 0; i < result.interfaceCount; ++i)
        if (!result.Find(static_cast<std::uint8_t>(i), 0)) return bad;
    // Together with the loop above, this makes the interface numbers exactly 0 to interfaceCount -
    // 1.
    for (const AlternateSetting& s : result.settings)
        if (s.interfaceNumber >= result.interfaceCount) return bad;

    *layout = std::move(result);
    return STATUS_SUCCESS;
}

bool IsValidDeviceDescriptor(const USB_DEVICE_DESCRIPTOR& descriptor) {
    if (descriptor.bLength != sizeof(USB_DEVICE_DESCRIPTOR) ||
        descriptor.bDescriptorType != USB_DEVICE_DESCRIPTOR_TYPE)
        return false;
    switch (descriptor.bMaxPacketSize0) {
        case 8:
        case 16:
        case 32:
        case 64:
            break;
        default:
            return false;
    }
    return descriptor.bNumConfigurations >= 1;
}

}  // namespace usbsim
