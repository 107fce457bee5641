// The device wrapper and the HIDI output queue on the simulated machine with the virtual mixer:
// the shared block across a device's departure and return, and the queue draining into the
// mixer on the caller's thread.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "driver/asio/control/hidi_output_queue.h"
#include "driver/asio/control/hidi_vocabulary.h"
#include "driver/asio/control/tests/mixer_machine.h"
#include "driver/asio/control/wrapper_list.h"

namespace controltest {
namespace {

using Bytes = std::vector<std::uint8_t>;

class DeviceIntegrationTest : public MixerMachineTest {
protected:
    MX4_hidimsg_data_t SysEx(std::uint8_t command) {
        MX4_hidimsg_data_t message;
        BuildSysEx(&command, 1, &message);
        return message;
    }
};

TEST_F(DeviceIntegrationTest, TheSharedBlockIsCachedAndFollowsTheDeviceInstance) {
    PlugMixer();
    DeviceWrapper* wrapper = uCreateMarlAudioDeviceInterfaceWrapper(false);
    ASSERT_NE(wrapper, nullptr);
    AsioInfoView first = GetAsioInfo(wrapper);
    ASSERT_TRUE(first);
    EXPECT_EQ(log_->Count("kIoCtlGetAsioInfo"), 1);
    EXPECT_EQ(GetAsioInfo(wrapper).get(), first.get());
    EXPECT_EQ(log_->Count("kIoCtlGetAsioInfo"), 1);  // the cached block needs no I/O control

    // Gone: the departing instance refuses every control, and no other device answers.
    Unplug();
    EXPECT_EQ(SharedView(first)->isStale, 1);
    EXPECT_FALSE(GetAsioInfo(wrapper));
    EXPECT_EQ(log_->Count("Brindlebox: Bad result from get asio info IOCTL\n"), 1);
    EXPECT_FALSE(uWrapperHoldsDevice(wrapper));

    // Back: the handle is opened again on the new instance, with a fresh block.
    Replug();
    AsioInfoView second = GetAsioInfo(wrapper);
    ASSERT_TRUE(second);
    EXPECT_EQ(SharedView(second)->isStale, 0);
    EXPECT_TRUE(uWrapperHoldsDevice(wrapper));
    second.reset();
    first.reset();
    DeleteDeviceWrapper(wrapper);
}

TEST_F(DeviceIntegrationTest, ThreeHundredCommandsWithNobodyFlushingReachTheMixerInOrder) {
    PlugMixer();
    DeviceWrapper* wrapper = uCreateMarlAudioDeviceInterfaceWrapper(false);
    ASSERT_NE(wrapper, nullptr);
    HidiOutputQueue queue;  // sends through the device; no monitor drains it
    queue.CreateLock();
    for (int i = 0; i < 256; ++i) {
        const MX4_hidimsg_data_t message = SysEx(static_cast<std::uint8_t>(i & 0x7F));
        ASSERT_EQ(queue.Enqueue(wrapper, &message, 1), kHidiResultSuccess);
    }
    EXPECT_TRUE(HidiOut().empty());
    const MX4_hidimsg_data_t next = SysEx(0x7E);
    ASSERT_EQ(queue.Enqueue(wrapper, &next, 1), kHidiResultSuccess);
    EXPECT_EQ(HidiOut().size(), 256u);  // sent on this thread before the call returned
    for (int i = 257; i < 300; ++i) {
        const MX4_hidimsg_data_t message = SysEx(static_cast<std::uint8_t>(i & 0x7F));
        ASSERT_EQ(queue.Enqueue(wrapper, &message, 1), kHidiResultSuccess);
    }
    ASSERT_EQ(queue.Flush(wrapper), kHidiResultSuccess);
    const auto received = HidiOut();
    ASSERT_EQ(received.size(), 300u);
    for (int i = 0; i < 300; ++i) {
        const std::uint8_t command = i == 256 ? 0x7E : static_cast<std::uint8_t>(i & 0x7F);
        EXPECT_EQ(received[i], (Bytes{0xF0, 0x17, command, 0xF7})) << i;
    }
    EXPECT_GE(log_->Count("Brindlebox: Send packet of length: 4\nf0,17,7e,f7,\n"), 1);
    DeleteDeviceWrapper(wrapper);
}

// Sends through the device and pulls the mixer out after a number of packets.
struct UnplugMidFlush {
    MixerMachineTest* test;
    std::function<void()> unplug;
    int sends = 0;
    int unplugAfter = 0;

    static std::int32_t Send(void* context, DeviceWrapper* wrapper,
                             const MX4_hidimsg_data_t& message) {
        auto* self = static_cast<UnplugMidFlush*>(context);
        if (self->sends++ == self->unplugAfter) self->unplug();
        return uSendHidiPacket(wrapper, message);
    }
};

TEST_F(DeviceIntegrationTest, ADeviceFailingInTheMiddleOfAFlushDropsTheRest) {
    PlugMixer();
    DeviceWrapper* wrapper = uCreateMarlAudioDeviceInterfaceWrapper(false);
    ASSERT_NE(wrapper, nullptr);
    UnplugMidFlush context{this, [this] { Unplug(); }, 0, 4};
    HidiOutputQueue queue(UnplugMidFlush::Send, &context);
    queue.CreateLock();
    for (int i = 0; i < 10; ++i) {
        const MX4_hidimsg_data_t message = SysEx(static_cast<std::uint8_t>(i));
        ASSERT_EQ(queue.Enqueue(wrapper, &message, 1), kHidiResultSuccess);
    }
    const MX4_hidimsg_data_t change = BuildControlChange(46, 0);
    ASSERT_EQ(queue.Enqueue(wrapper, &change, kSpliceAllowed), kHidiResultSuccess);

    EXPECT_EQ(queue.Flush(wrapper), kHidiResultSendFailed);
    EXPECT_EQ(HidiOut().size(), 4u);
    EXPECT_EQ(queue.readCount(), queue.writeCount());
    EXPECT_EQ(queue.slotCount(), 3);  // kept for a later flush
    EXPECT_EQ(log_->Count("Brindlebox: IOCTL failed in SendDeviceMessage\n"), 1);
    DeleteDeviceWrapper(wrapper);
}

}  // namespace
}  // namespace controltest
