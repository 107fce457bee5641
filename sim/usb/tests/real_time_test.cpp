// The same bus on the wall clock: transfers complete without anyone stepping time.
#include <gtest/gtest.h>

#include "sim/usb/tests/usb_test_support.h"

namespace usbsim::testing {
namespace {

// An upper limit for each wait. A wait ends as soon as its event is set, so the limit costs time
// only when something hangs.
constexpr machine::Time kBound = 5 * machine::kTicksPerSecond;

// The clock mode differs from that of BusTest, so the test does its own setup in the same order:
// clock, controller, attach, configuration, streaming setting.
TEST(RealTimeBus, TransfersFollowTheWallClock) {
    ASSERT_TRUE(machine::StartClock(machine::ClockMode::Real));
    RecordingListener listener;
    auto fake = std::make_shared<FakeDevice>();
    // Echoes each interrupt OUT transfer on the IN endpoint. The capture is by reference, so the
    // device holds no shared_ptr to itself.
    fake->onInterruptOut = [&](const Seen& s) {
        fake->link()->SendInterrupt(kIntIn, s.data);
        return InterruptOutcome::Ack();
    };
    {
        // Lives in an inner scope so that it is destroyed before the clock is stopped.
        HostController controller(listener);
        ASSERT_EQ(controller.Start(), STATUS_SUCCESS);
        ASSERT_EQ(controller.Attach(fake, 2), STATUS_SUCCESS);
        auto device = listener.last();
        ASSERT_EQ(device->SelectConfiguration(1), STATUS_SUCCESS);
        ASSERT_EQ(device->SelectInterface(0, 1), STATUS_SUCCESS);

        machine::Event done(true, false);
        std::uint32_t frame = 0;
        ASSERT_EQ(device->GetCurrentFrameNumber(&frame), STATUS_SUCCESS);
        // Time runs on between reading the frame number and submitting, so the start frame needs a
        // margin: 20 frames are 20 milliseconds.
        IsoTransfer in(kIsoIn, frame + 20, 16, 336);  // well ahead of a loaded machine
        NTSTATUS status = STATUS_PENDING;
        ASSERT_EQ(device->SubmitIsochronous(in.urb(),
                                            [&](NTSTATUS s) {
                                                status = s;
                                                done.Set();
                                            }),
                  STATUS_PENDING);
        ASSERT_EQ(machine::WaitForObject(&done, kBound).kind, machine::WaitResult::kObject);
        EXPECT_EQ(status, STATUS_SUCCESS);
        EXPECT_EQ(fake->seenOn(kIsoIn).size(), 16u);
        std::uint32_t after = 0;
        ASSERT_EQ(device->GetCurrentFrameNumber(&after), STATUS_SUCCESS);
        // Sixteen packets fill frame + 20 and frame + 21, so the transfer cannot complete before
        // frame + 22.
        EXPECT_GE(after, frame + 22);

        // A write answered on the read pipe.
        machine::Event replied(true, false);
        std::uint8_t request[64] = {0x42}, reply[64] = {};
        std::uint32_t got = 0;
        // The read is posted before the write, so it is already waiting when the echo arrives.
        // Both buffers stay in scope until the controller has shut down.
        ASSERT_EQ(device->SubmitInterrupt(kIntIn, reply, 64,
                                          [&](NTSTATUS, USBD_STATUS, std::uint32_t n) {
                                              got = n;
                                              replied.Set();
                                          }),
                  STATUS_PENDING);
        ASSERT_EQ(device->SubmitInterrupt(kIntOut, request, 64,
                                          [](NTSTATUS, USBD_STATUS, std::uint32_t) {}),
                  STATUS_PENDING);
        ASSERT_EQ(machine::WaitForObject(&replied, kBound).kind, machine::WaitResult::kObject);
        EXPECT_EQ(got, 64u);
        EXPECT_EQ(reply[0], 0x42);
        EXPECT_EQ(controller.Shutdown(), STATUS_SUCCESS);
    }
    EXPECT_EQ(machine::StopClock(), 0);
}

}  // namespace
}  // namespace usbsim::testing
