// Interrupt pipes: device packets delivered to pending reads, writes offered to the device at
// microframe boundaries, NAK, stall and device-side faults, and cancellation.
#include <gtest/gtest.h>

#include <atomic>

#include "sim/usb/tests/usb_test_support.h"

namespace usbsim::testing {
namespace {

using kernel::usb::BusDevice;
constexpr machine::Time kMs = machine::kTicksPerMillisecond;

// The tests share a device that is already plugged in. They act as the host through device and as
// the hardware through link.
class Interrupt : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        device = Plug();
        ASSERT_NE(device, nullptr);
        // The link is fetched after Plug because the model receives it when it is attached.
        link = fake->link();
    }
    static std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t value) {
        return std::vector<std::uint8_t>(n, value);
    }
    // Converts a microframe number, counted from time zero, into the machine time at which it
    // begins. Transfers are expected to complete exactly on such boundaries.
    static machine::Time Boundary(std::uint64_t micro) { return micro * kTicksPerMicroframe; }

    std::shared_ptr<BusDevice> device;
    std::shared_ptr<DeviceLink> link;
};

TEST_F(Interrupt, DevicePacketsGoToPendingReadsInOrderOnePerMicroframe) {
    std::uint8_t buffers[4][64] = {};
    const std::uint64_t u0 = NowMicroframe();
    // All three reads are queued before the device sends, so each packet finds a read waiting and
    // only the order and the pace are tested.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(device->SubmitInterrupt(kIntIn, buffers[i], 64, LogPipe(log, i)), STATUS_PENDING);
    const std::size_t sizes[] = {64, 10, 64, 1};
    // Each packet is filled with its own value, 0x10 to 0x13, so a packet in the wrong buffer
    // shows up in its first and last byte.
    for (std::uint8_t i = 0; i < 4; ++i)
        ASSERT_TRUE(link->SendInterrupt(kIntIn, Bytes(sizes[i], 0x10 + i)));
    RunTo(NowFrame() + 1);

    // The fourth packet waits for a read.
    const std::uint64_t u1 = NowMicroframe();
    // The packet is already waiting, but the read still returns as pending and completes at the
    // next boundary, not within the call.
    ASSERT_EQ(device->SubmitInterrupt(kIntIn, buffers[3], 64, LogPipe(log, 3)), STATUS_PENDING);
    RunTo(NowFrame() + 1);

    const machine::Time expectedTime[] = {Boundary(u0 + 1), Boundary(u0 + 2), Boundary(u0 + 3),
                                          Boundary(u1 + 1)};
    auto done = log.entries();
    ASSERT_EQ(done.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(done[i].tag, i);
        EXPECT_EQ(done[i].status, STATUS_SUCCESS);
        EXPECT_EQ(done[i].transferred, sizes[i]);
        EXPECT_EQ(done[i].time, expectedTime[i]) << i;
        EXPECT_EQ(buffers[i][0], 0x10 + i);
        EXPECT_EQ(buffers[i][sizes[i] - 1], 0x10 + i);
    }
    EXPECT_EQ(buffers[1][10], 0);  // nothing past the packet
}

TEST_F(Interrupt, WriteIsAnsweredOnTheReadPipeWithinAMillisecond) {
    // The model answers from inside the write callback. The reply is queued while microframe u0+1
    // is being served, so the earliest it can reach the read is u0+2.
    fake->onInterruptOut = [&](const Seen& s) {
        std::vector<std::uint8_t> reply = s.data;
        reply[0] |= 0x80;
        fake->link()->SendInterrupt(kIntIn, reply);
        return InterruptOutcome::Ack();
    };
    std::uint8_t readBuffer[64] = {};
    std::vector<std::uint8_t> request = Bytes(64, 0x5A);
    request[0] = 0x01;
    ASSERT_EQ(device->SubmitInterrupt(kIntIn, readBuffer, 64, LogPipe(log, 1)), STATUS_PENDING);
    const machine::Time sent = machine::InterruptTime();
    const std::uint64_t u0 = NowMicroframe();
    ASSERT_EQ(device->SubmitInterrupt(kIntOut, request.data(), 64, LogPipe(log, 2)),
              STATUS_PENDING);
    RunTo(NowFrame() + 2);

    auto done = log.entries();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].tag, 2);  // the write, at the next microframe
    EXPECT_EQ(done[0].time, Boundary(u0 + 1));
    EXPECT_EQ(done[0].transferred, 64u);
    EXPECT_EQ(done[1].tag, 1);  // the reply, one microframe later
    EXPECT_EQ(done[1].time, Boundary(u0 + 2));
    EXPECT_LE(done[1].time - sent, kMs);
    EXPECT_EQ(done[1].transferred, 64u);
    // The request began with 0x01 and the model set the top bit, which gives 0x81. The last byte
    // comes back unchanged.
    EXPECT_EQ(readBuffer[0], 0x81);
    EXPECT_EQ(readBuffer[63], 0x5A);
}

TEST_F(Interrupt, RefusedWriteIsOfferedEveryMicroframeUntilAborted) {
    fake->onInterruptOut = [](const Seen&) { return InterruptOutcome::Nak(); };
    std::uint8_t first[64] = {1}, second[64] = {2};
    const std::uint64_t u0 = NowMicroframe();
    ASSERT_EQ(device->SubmitInterrupt(kIntOut, first, 64, LogPipe(log, 1)), STATUS_PENDING);
    ASSERT_EQ(device->SubmitInterrupt(kIntOut, second, 64, LogPipe(log, 2)), STATUS_PENDING);
    RunTo(NowFrame() + 1);
    auto seen = fake->seenOn(kIntOut);
    // One frame has eight microframes, and the refused write is offered once in each.
    ASSERT_EQ(seen.size(), 8u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].time, Boundary(u0 + 1 + i));
        EXPECT_EQ(seen[i].data[0], 1);  // the second write waits behind the first
    }
    EXPECT_EQ(log.size(), 0u);

    ASSERT_EQ(device->AbortPipe(kIntOut), STATUS_SUCCESS);
    // AbortPipe returns after the completion routines have run, so both writes are in the log
    // without any delay, including the second, which was never offered.
    auto done = log.entries();
    ASSERT_EQ(done.size(), 2u);
    for (const Completion& c : done) {
        EXPECT_EQ(c.status, STATUS_CANCELLED);
        EXPECT_EQ(c.usbStatus, USBD_STATUS_CANCELED);
        EXPECT_EQ(c.transferred, 0u);
        // The abort was called on this thread, yet the routines run on another one, as for any
        // other completion here.
        EXPECT_FALSE(c.onSubmittingThread);
    }
    machine::Delay(kMs);
    // A further millisecond would have brought eight more offers if the write were still queued.
    EXPECT_EQ(fake->seenOn(kIntOut).size(), 8u);
}

TEST_F(Interrupt, WriteOutcomes) {
    struct Case {
        const char* what;
        InterruptOutcome first;
        NTSTATUS status;
        USBD_STATUS usbStatus;
        bool secondReachesDevice;  // the write queued behind it
    };
    const Case cases[] = {
        {"stall halts the endpoint", InterruptOutcome::Stall(), STATUS_UNSUCCESSFUL,
         USBD_STATUS_STALL_PID, false},
        {"failure leaves the endpoint running",
         InterruptOutcome::Fail(STATUS_DEVICE_DATA_ERROR, USBD_STATUS_XACT_ERROR),
         STATUS_DEVICE_DATA_ERROR, USBD_STATUS_XACT_ERROR, true},
    };
    int tag = 0;
    // The cases share one log, so each takes three tags: 0 to 2 for the stall and 3 to 5 for the
    // failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter is atomic because the device callback does not run on the test's thread.
        std::atomic<int> offered{0};
        fake->onInterruptOut = [&](const Seen&) {
            // Only the first offer gets the outcome under test. Whatever the device is offered
            // after that, it accepts.
            return offered++ == 0 ? c.first : InterruptOutcome::Ack();
        };
        std::uint8_t data[2][64] = {};
        ASSERT_EQ(device->SubmitInterrupt(kIntOut, data[0], 64, LogPipe(log, tag)), STATUS_PENDING);
        ASSERT_EQ(device->SubmitInterrupt(kIntOut, data[1], 64, LogPipe(log, tag + 1)),
                  STATUS_PENDING);
        RunTo(NowFrame() + 1);
        auto done = log.entries();
        ASSERT_EQ(done.size(), static_cast<std::size_t>(tag + 2));
        EXPECT_EQ(done[tag].status, c.status);
        EXPECT_EQ(done[tag].usbStatus, c.usbStatus);
        EXPECT_EQ(done[tag].transferred, 0u);
        EXPECT_EQ(offered.load(), c.secondReachesDevice ? 2 : 1);
        // After a stall the second write is ended with the stall status too, although the device
        // was not asked: the count above stays at 1.
        EXPECT_EQ(done[tag + 1].usbStatus,
                  c.secondReachesDevice ? USBD_STATUS_SUCCESS : USBD_STATUS_STALL_PID);

        // After the host resets the pipe, writes go through.
        ASSERT_EQ(device->ResetPipe(kIntOut), STATUS_SUCCESS);
        ASSERT_EQ(device->SubmitInterrupt(kIntOut, data[0], 64, LogPipe(log, tag + 2)),
                  STATUS_PENDING);
        RunTo(NowFrame() + 1);
        EXPECT_EQ(log.entries().back().status, STATUS_SUCCESS);
        EXPECT_EQ(log.entries().back().transferred, 64u);
        tag += 3;
        // The callback refers to the counter of this pass, so it is removed before that counter
        // goes out of scope.
        fake->onInterruptOut = nullptr;
    }
    EXPECT_EQ(fake->requests().back(), "reset 4");
}

TEST_F(Interrupt, ReadFaults) {
    struct Case {
        const char* what;
        std::uint32_t readLength;
        std::function<void(DeviceLink&)> device;
        NTSTATUS status;
        USBD_STATUS usbStatus;
        std::uint32_t transferred;
    };
    // The fields after the action are what the read must report. In the overrun case a 20-byte
    // packet meets a 16-byte read: the first 16 bytes are delivered and the read fails. Short and
    // empty packets are ordinary successes.
    const Case cases[] = {
        {"halted by the device", 64, [](DeviceLink& l) { l.SetHalted(kIntIn, true); },
         STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID, 0},
        {"failed by the device", 64,
         [](DeviceLink& l) { l.FailTransfer(kIntIn, STATUS_IO_TIMEOUT, USBD_STATUS_TIMEOUT); },
         STATUS_IO_TIMEOUT, USBD_STATUS_TIMEOUT, 0},
        {"packet longer than the read", 16,
         [](DeviceLink& l) { l.SendInterrupt(kIntIn, std::vector<std::uint8_t>(20, 7)); },
         STATUS_UNSUCCESSFUL, USBD_STATUS_DATA_OVERRUN, 16},
        {"empty packet", 64, [](DeviceLink& l) { l.SendInterrupt(kIntIn, {}); }, STATUS_SUCCESS,
         USBD_STATUS_SUCCESS, 0},
        {"short packet", 64,
         [](DeviceLink& l) { l.SendInterrupt(kIntIn, std::vector<std::uint8_t>(63, 7)); },
         STATUS_SUCCESS, USBD_STATUS_SUCCESS, 63},
    };
    int tag = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The buffer is four bytes longer than the read and filled with 0xEE, so that writing past
        // the requested length is noticed.
        std::vector<std::uint8_t> buffer(c.readLength + 4, 0xEE);
        ASSERT_EQ(device->SubmitInterrupt(kIntIn, buffer.data(), c.readLength, LogPipe(log, tag)),
                  STATUS_PENDING);
        c.device(*link);
        RunTo(NowFrame() + 1);
        ASSERT_EQ(log.size(), static_cast<std::size_t>(tag + 1));
        const Completion done = log.entries().back();
        EXPECT_EQ(done.status, c.status);
        EXPECT_EQ(done.usbStatus, c.usbStatus);
        EXPECT_EQ(done.transferred, c.transferred);
        // Checking starts at the transferred count, not at the read length. For the short packet
        // it covers byte 63 as well as the four spare ones.
        for (std::size_t i = c.transferred; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
        // The halted case leaves the endpoint stopped, and the reset lets the next case start with
        // a running pipe.
        ASSERT_EQ(device->ResetPipe(kIntIn), STATUS_SUCCESS);
        ++tag;
    }
}

TEST_F(Interrupt, PacketsTheDeviceCannotSend) {
    struct Case {
        const char* what;
        std::uint8_t endpoint;
        std::size_t size;
    } cases[] = {
        {"OUT endpoint", kIntOut, 8},
        {"isochronous endpoint", kIsoIn, 8},
        {"endpoint the device does not have", 0x85, 8},
        {"longer than the endpoint's packets", kIntIn, 65},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(link->SendInterrupt(c.endpoint, std::vector<std::uint8_t>(c.size))) << c.what;
    // Exactly 64 bytes is still allowed. No read is pending, so this packet stays queued, and the
    // steps below depend on that.
    EXPECT_TRUE(link->SendInterrupt(kIntIn, std::vector<std::uint8_t>(64)));

    // Packets still queued go when the endpoint does; an unconfigured device sends nothing.
    ASSERT_EQ(device->SelectConfiguration(0), STATUS_SUCCESS);
    EXPECT_FALSE(link->SendInterrupt(kIntIn, std::vector<std::uint8_t>(8)));
    ASSERT_EQ(device->SelectConfiguration(1), STATUS_SUCCESS);
    std::uint8_t buffer[64];
    // If the 64-byte packet had survived the change of configuration, this read would complete
    // with it within the next two frames.
    ASSERT_EQ(device->SubmitInterrupt(kIntIn, buffer, 64, LogPipe(log, 1)), STATUS_PENDING);
    RunTo(NowFrame() + 2);
    EXPECT_EQ(log.size(), 0u);
    // The abort ends the read before its buffer goes out of scope, and the log shows that it was
    // still pending.
    ASSERT_EQ(device->AbortPipe(kIntIn), STATUS_SUCCESS);
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(Interrupt, RefusedSubmissions) {
    std::uint8_t buffer[64];
    struct Case {
        const char* what;
        std::uint8_t endpoint;
        void* buffer;
        std::uint32_t length;
    } cases[] = {
        {"isochronous endpoint", kIsoOut, buffer, 64},
        {"endpoint the device does not have", 0x05, buffer, 64},
        {"no buffer", kIntOut, nullptr, 64},
    };
    for (const Case& c : cases)
        EXPECT_EQ(device->SubmitInterrupt(c.endpoint, c.buffer, c.length, LogPipe(log, 0)),
                  STATUS_INVALID_PARAMETER)
            << c.what;
    // A completion routine is required, since there would be no other way to learn how the
    // transfer ended.
    EXPECT_EQ(device->SubmitInterrupt(kIntIn, buffer, 64, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(device->AbortPipe(0x05), STATUS_INVALID_PARAMETER);
    RunTo(NowFrame() + 2);
    // Refused submissions are reported by the return value alone. Two frames later no completion
    // routine has been called.
    EXPECT_EQ(log.size(), 0u);
}

}  // namespace
}  // namespace usbsim::testing
