// Reading a device's configuration descriptor set, and telling good descriptors from bad.
#include "sim/usb/descriptor_layout.h"

#include <gtest/gtest.h>

#include "sim/usb/tests/usb_test_support.h"

namespace usbsim {
namespace {

using testing::DescriptorBuilder;

// The set mixes what a parser has to keep apart: a setting without endpoints, class descriptors
// between standard ones, two settings of one interface, and a second interface. The arguments of
// Build come back as the configuration value 3 and the interface count 2.
TEST(DescriptorLayout, ReadsSettingsAndEndpointsSkippingClassDescriptors) {
    auto bytes = DescriptorBuilder()
                     .Interface(0, 0, 0)
                     .Raw({5, 0x24, 0x01, 0x00, 0x01})  // class-specific, skipped
                     .Interface(0, 1, 2)
                     .Endpoint(0x81, USB_ENDPOINT_TYPE_ISOCHRONOUS | 0x04, 0x1188, 1)
                     .Raw({7, 0x25, 0x01, 0, 0, 0, 0})
                     .Endpoint(0x02, USB_ENDPOINT_TYPE_ISOCHRONOUS, 280, 4)
                     .Interface(1, 0, 1)
                     .Endpoint(0x83, USB_ENDPOINT_TYPE_INTERRUPT, 64, 4)
                     .Build(3, 2);
    ConfigurationLayout layout;
    ASSERT_EQ(ParseConfiguration(bytes, &layout), STATUS_SUCCESS);
    EXPECT_EQ(layout.configurationValue, 3);
    EXPECT_EQ(layout.interfaceCount, 2);
    // Settings are kept per alternate, not per interface, so 0.0, 0.1 and 1.0 make three entries.
    ASSERT_EQ(layout.settings.size(), 3u);
    EXPECT_TRUE(layout.Find(0, 0)->endpoints.empty());
    const AlternateSetting* streaming = layout.Find(0, 1);
    ASSERT_NE(streaming, nullptr);
    ASSERT_EQ(streaming->endpoints.size(), 2u);
    const EndpointInfo& in = streaming->endpoints[0];
    EXPECT_TRUE(in.isIn());
    // The attribute byte also had 0x04 set, so type() must keep only the low two bits and drop the
    // synchronisation bits.
    EXPECT_EQ(in.type(), USB_ENDPOINT_TYPE_ISOCHRONOUS);
    // In the packet size word 0x1188 the low eleven bits are 0x188, or 392 bytes, and bits 11 and
    // 12 hold 2, so one interval carries 3 * 392 = 1176 bytes.
    EXPECT_EQ(in.bytesPerInterval(), 3u * 392u);  // two extra transactions per microframe
    EXPECT_EQ(streaming->endpoints[1].bytesPerInterval(), 280u);
    EXPECT_EQ(streaming->endpoints[1].interval, 4);
    EXPECT_EQ(layout.Find(1, 0)->endpoints[0].interfaceNumber, 1);
    EXPECT_EQ(layout.Find(1, 1), nullptr);
}

TEST(DescriptorLayout, RefusesSetsThatDoNotHoldTogether) {
    auto good = [] {
        return DescriptorBuilder().Interface(0, 0, 1).Endpoint(0x81, USB_ENDPOINT_TYPE_INTERRUPT,
                                                               64);
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> wrongTotal = good().Build(1, 1);
    // Byte 2 is the low byte of wTotalLength. The configuration, interface and endpoint
    // descriptors take 9 + 9 + 7 = 25 bytes, so the header now claims 26.
    wrongTotal[2] += 1;
    std::vector<std::uint8_t> truncated = good().Build(1, 1);
    truncated.pop_back();
    // The total is lowered along with the bytes, so it still matches at 24. What remains wrong is
    // the endpoint descriptor, whose bLength of 7 has six bytes left, and the total-length check
    // can't be what refuses it.
    truncated[2] -= 1;
    std::vector<std::uint8_t> notConfiguration = good().Build(1, 1);
    notConfiguration[1] = USB_DEVICE_DESCRIPTOR_TYPE;
    // The zero-length case guards the walk itself, since stepping by a bLength of 0 would not
    // advance. The out-of-range case uses interfaces 0 and 2 where a count of 2 allows 0 and 1.
    // Address 0x80 is just the direction bit with endpoint number 0, which belongs to the control
    // pipe.
    const Case cases[] = {
        {"empty", {}},
        {"total length differs from the bytes", wrongTotal},
        {"descriptor runs past the end", truncated},
        {"not a configuration descriptor", notConfiguration},
        {"zero-length descriptor",
         DescriptorBuilder().Interface(0, 0, 0).Raw({0, 0x24}).Build(1, 1)},
        {"endpoint before any interface", DescriptorBuilder()
                                              .Endpoint(0x81, USB_ENDPOINT_TYPE_INTERRUPT, 64)
                                              .Interface(0, 0, 0)
                                              .Build(1, 1)},
        {"endpoint count differs from bNumEndpoints",
         DescriptorBuilder()
             .Interface(0, 0, 2)
             .Endpoint(0x81, USB_ENDPOINT_TYPE_INTERRUPT, 64)
             .Build(1, 1)},
        {"endpoint address 0", DescriptorBuilder()
                                   .Interface(0, 0, 1)
                                   .Endpoint(0x80, USB_ENDPOINT_TYPE_INTERRUPT, 64)
                                   .Build(1, 1)},
        {"endpoint twice in a setting", DescriptorBuilder()
                                            .Interface(0, 0, 2)
                                            .Endpoint(0x81, USB_ENDPOINT_TYPE_INTERRUPT, 64)
                                            .Endpoint(0x81, USB_ENDPOINT_TYPE_INTERRUPT, 64)
                                            .Build(1, 1)},
        {"setting twice", DescriptorBuilder().Interface(0, 0, 0).Interface(0, 0, 0).Build(1, 1)},
        {"interface without setting 0",
         DescriptorBuilder().Interface(0, 0, 0).Interface(1, 1, 0).Build(1, 2)},
        {"interface number past bNumInterfaces",
         DescriptorBuilder().Interface(0, 0, 0).Interface(2, 0, 0).Build(1, 2)},
        {"short interface descriptor",
         DescriptorBuilder().Raw({5, USB_INTERFACE_DESCRIPTOR_TYPE, 0, 0, 0}).Build(1, 0)},
        {"nested configuration descriptor",
         DescriptorBuilder().Interface(0, 0, 0).Raw({9, 2, 9, 0, 0, 1, 0, 0x80, 0}).Build(1, 1)},
    };
    for (const Case& c : cases) {
        ConfigurationLayout layout;
        EXPECT_EQ(ParseConfiguration(c.bytes, &layout), STATUS_DEVICE_DATA_ERROR) << c.what;
    }
}

TEST(DescriptorLayout, DeviceDescriptorChecks) {
    struct Case {
        const char* what;
        std::function<void(USB_DEVICE_DESCRIPTOR&)> change;
        bool valid;
    };
    // Control packets may be 8, 16, 32 or 64 bytes, so 48 fails although it lies within that
    // range. A device descriptor is 18 bytes long and of type 1, which makes 17 and 2 wrong.
    const Case cases[] = {
        {"standard", [](USB_DEVICE_DESCRIPTOR&) {}, true},
        {"control packet size 8", [](USB_DEVICE_DESCRIPTOR& d) { d.bMaxPacketSize0 = 8; }, true},
        {"control packet size 48", [](USB_DEVICE_DESCRIPTOR& d) { d.bMaxPacketSize0 = 48; }, false},
        {"wrong length", [](USB_DEVICE_DESCRIPTOR& d) { d.bLength = 17; }, false},
        {"wrong type", [](USB_DEVICE_DESCRIPTOR& d) { d.bDescriptorType = 2; }, false},
        {"no configuration", [](USB_DEVICE_DESCRIPTOR& d) { d.bNumConfigurations = 0; }, false},
    };
    for (const Case& c : cases) {
        // Each case changes its own copy, so one defect can't carry over into the next.
        USB_DEVICE_DESCRIPTOR d = testing::StandardDeviceDescriptor();
        c.change(d);
        EXPECT_EQ(IsValidDeviceDescriptor(d), c.valid) << c.what;
    }
}

}  // namespace
}  // namespace usbsim
