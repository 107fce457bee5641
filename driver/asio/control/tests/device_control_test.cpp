// Decoding of the answers behind the control interface.
#include "driver/asio/control/device_control.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceControlTest, PortStatusAnswers) {
    struct Case {
        std::uint32_t reply;
        std::uint32_t port;
        std::uint32_t otherPort;
    };
    for (Case c : {Case{0x101, 2, 1}, Case{0x100, 1, 2}, Case{0x001, 2, 0}, Case{0x000, 1, 0},
                   Case{0xFFFFFEFE, 1, 0}, Case{0xFFFFFFFF, 2, 1}}) {
        const MX4_usb_port_status_t status = DecodeUsbPortStatus(c.reply);
        EXPECT_EQ(status.port, c.port) << std::hex << c.reply;
        EXPECT_EQ(status.other_port, c.otherPort) << std::hex << c.reply;
    }
}

TEST(DeviceControlTest, VersionAnswers) {
    const MX4_version_t driver = DecodeDriverVersion(0x01020300);
    EXPECT_EQ(driver.major, 1u);
    EXPECT_EQ(driver.minor, 2u);
    EXPECT_EQ(driver.patch, 0u);
    EXPECT_EQ(driver.build, 3u);

    const std::uint8_t reply[6] = {1, 2, 0x00, 0x01, 0x02, 0x03};
    const MX4_version_t firmware = DecodeFirmwareVersion(reply);
    EXPECT_EQ(firmware.major, 1u);
    EXPECT_EQ(firmware.minor, 2u);
    EXPECT_EQ(firmware.patch, 0u);
    EXPECT_EQ(firmware.build, 0x010203u);
}

TEST(DeviceControlTest, PlaybackDelayFollowsTheBufferSize) {
    struct Case {
        std::int32_t millisecs;
        std::uint32_t delay;
    };
    for (Case c : {Case{10, 1}, Case{3, 0}, Case{1, 0}, Case{4, 1}, Case{8, 2}, Case{9, 0},
                   Case{50, 2}, Case{-5, 0}}) {
        EXPECT_EQ(PlaybackDelayForBufferMillisecs(c.millisecs), c.delay) << c.millisecs;
    }
}

}  // namespace
