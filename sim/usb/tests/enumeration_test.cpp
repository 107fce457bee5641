// Devices arriving and leaving: enumeration, standard requests, the frame number, orderly and
// surprise removal, port cycles, re-enumeration, and the controller's own start and stop.
#include <gtest/gtest.h>

#include "sim/usb/tests/usb_test_support.h"

namespace usbsim::testing {
namespace {

using kernel::usb::BusDevice;
constexpr machine::Time kMs = machine::kTicksPerMillisecond;

TEST_F(BusTest, ArrivalGivesAWorkingDevice) {
    ASSERT_EQ(controller->Attach(fake, 0), STATUS_SUCCESS);
    // Attach returns only after the listener has been told, so the entry can be checked without
    // letting time pass.
    auto entries = listener.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].arrived);
    EXPECT_TRUE(entries[0].connectedDuringCall);
    EXPECT_EQ(fake->attachCount(), 1);
    ASSERT_NE(fake->link(), nullptr);
    EXPECT_TRUE(fake->link()->IsConnected());

    auto device = listener.last();
    USB_DEVICE_DESCRIPTOR d{};
    ASSERT_EQ(device->GetDeviceDescriptor(&d), STATUS_SUCCESS);
    EXPECT_EQ(d.idVendor, fake->deviceDescriptor.idVendor);
    EXPECT_EQ(d.idProduct, fake->deviceDescriptor.idProduct);
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(device->GetConfigurationDescriptor(&bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, fake->configuration);
    EXPECT_TRUE(device->IsHighSpeed());

    // Requests the host checks before the device hears them.
    EXPECT_EQ(device->SelectInterface(0, 1), STATUS_INVALID_DEVICE_STATE);  // not configured
    // The only configuration here has the value 1. Value 0 is also accepted further down, where it
    // takes the device back to the unconfigured state.
    EXPECT_EQ(device->SelectConfiguration(2), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(device->SelectConfiguration(1), STATUS_SUCCESS);
    EXPECT_EQ(device->SelectInterface(0, 2), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(device->SelectInterface(2, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(device->SelectInterface(0, 1), STATUS_SUCCESS);
    // ResetPipe looks the address up among the endpoints of the device, and 0x85 is not one of
    // them.
    EXPECT_EQ(device->ResetPipe(0x85), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(device->ResetPipe(kIsoIn), STATUS_SUCCESS);
    EXPECT_EQ(device->SelectConfiguration(0), STATUS_SUCCESS);
    // Of the eight requests above only the four that succeeded reached the device, in call order.
    // Selecting configuration 1 is not followed by a request for setting 0. The 129 is kIsoIn,
    // 0x81, in decimal.
    EXPECT_EQ(fake->requests(), (std::vector<std::string>{"configuration 1", "interface 0.1",
                                                          "reset 129", "configuration 0"}));
}

TEST_F(BusTest, FrameNumberFollowsTheClock) {
    auto device = Plug();
    ASSERT_NE(device, nullptr);
    // The zero step reads the clock as it stands. The two half steps check that a part of a frame
    // is cut off, not rounded: starting from a whole frame n, the readings are n, n + 3, n + 3, n
    // + 4 and n + 2004.
    for (machine::Time step : {machine::Time{0}, 3 * kMs, kMs / 2, kMs / 2, 2000 * kMs}) {
        machine::Delay(step);
        std::uint32_t frame = 0;
        ASSERT_EQ(device->GetCurrentFrameNumber(&frame), STATUS_SUCCESS);
        EXPECT_EQ(frame, kFrameNumberBase + machine::InterruptTime() / kMs);
        // The host side and the device side must name a frame by the same number, or a device
        // model could not be matched against a host schedule.
        EXPECT_EQ(fake->link()->CurrentFrame(), frame);
    }
}

TEST_F(BusTest, FullSpeedDeviceRunsOnePacketPerFrame) {
    // Speed and descriptors are changed before Plug, so that enumeration already sees them.
    fake->speedValue = Speed::Full;
    fake->configuration = DescriptorBuilder()
                              .Interface(0, 0, 0)
                              .Interface(0, 1, 1)
                              .Endpoint(kIsoIn, USB_ENDPOINT_TYPE_ISOCHRONOUS, 300)
                              .Build(1, 1);
    auto device = Plug();
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(device->IsHighSpeed());

    const FrameIndex f = NowFrame();
    // At full speed the three packets take the three frames f+2, f+3 and f+4. At high speed they
    // would fit into consecutive microframes of a single frame.
    IsoTransfer in(kIsoIn, FrameNumberOf(f + 2), 3, 300);
    ASSERT_EQ(in.Submit(*device, log, 1), STATUS_PENDING);
    RunTo(f + 6);
    auto seen = fake->seenOn(kIsoIn);
    ASSERT_EQ(seen.size(), 3u);
    for (std::uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(seen[k].frame, FrameNumberOf(f + 2 + k));
        EXPECT_EQ(seen[k].microframe, 0u);
    }
    ASSERT_EQ(log.size(), 1u);
    // The last packet runs in frame f+4, so the transfer completes when that frame is over, at the
    // start of f+5.
    EXPECT_EQ(log.entries()[0].time, FrameStart(f + 5));
    EXPECT_EQ(log.entries()[0].status, STATUS_SUCCESS);
}

// A device is attached before its descriptors are judged, so a refused one must be detached again
// and must leave both the port and the listener as they were.
TEST_F(BusTest, DevicesWithBadDescriptorsAreNotEnumerated) {
    struct Case {
        const char* what;
        std::function<void(FakeDevice&)> spoil;
    };
    const Case cases[] = {
        {"device descriptor length", [](FakeDevice& f) { f.deviceDescriptor.bLength = 9; }},
        {"configuration total length", [](FakeDevice& f) { f.configuration[2] += 1; }},
        {"endpoint outside an interface",
         [](FakeDevice& f) {
             f.configuration =
                 DescriptorBuilder().Endpoint(0x81, USB_ENDPOINT_TYPE_INTERRUPT, 8).Build(1, 0);
         }},
    };
    for (const Case& c : cases) {
        // The model is new for each case, because the defects and the attach counts would
        // otherwise add up. The port stays the same, so a port left occupied would make the next
        // case fail with STATUS_DEVICE_BUSY.
        auto model = std::make_shared<FakeDevice>();
        c.spoil(*model);
        EXPECT_EQ(controller->Attach(model, 1), STATUS_DEVICE_DATA_ERROR) << c.what;
        EXPECT_EQ(model->attachCount(), 1) << c.what;
        // The model gets one detach for its one attach, even though the listener never heard of
        // it.
        EXPECT_EQ(model->detachCount(), 1) << c.what;
        EXPECT_FALSE(model->link()->IsConnected()) << c.what;
    }
    EXPECT_TRUE(listener.entries().empty());
    EXPECT_EQ(controller->Attach(fake, 1), STATUS_SUCCESS);  // the port stayed free
}

TEST_F(BusTest, PortRules) {
    EXPECT_EQ(controller->Attach(nullptr, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(controller->Attach(fake, 4), STATUS_INVALID_PARAMETER);
    // Port 0 exists but is empty, which is a different answer from port 4, which is out of range.
    EXPECT_EQ(controller->Detach(0, true), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(controller->Detach(4, true), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(controller->Attach(fake, 0), STATUS_SUCCESS);
    EXPECT_EQ(controller->Attach(fake, 1), STATUS_DEVICE_BUSY);  // one model, one port
    // This is the other half of the rule: a second model can't share an occupied port.
    EXPECT_EQ(controller->Attach(std::make_shared<FakeDevice>(), 0), STATUS_DEVICE_BUSY);
    // The controller is already running, and a second Start is refused instead of being ignored.
    EXPECT_EQ(controller->Start(), STATUS_INVALID_DEVICE_STATE);
}

TEST_F(BusTest, OrderlyRemovalTellsTheListenerWhileTheDeviceIsStillThere) {
    auto device = Plug();
    ASSERT_NE(device, nullptr);
    std::uint8_t buffer[64];
    ASSERT_EQ(device->SubmitInterrupt(kIntIn, buffer, sizeof buffer, LogPipe(log, 1)),
              STATUS_PENDING);
    // The start value 99 can't be mistaken for the expected 0, so the check below fails if the
    // listener is never called.
    std::size_t completedDuringRemoval = 99;
    listener.onRemoved = [&](BusDevice*, bool) { completedDuringRemoval = log.size(); };

    // With false as the second argument the removal is orderly: the listener is called first,
    // while the device is still connected, and only then are the pending transfers ended. Detach
    // returns after both.
    ASSERT_EQ(controller->Detach(0, false), STATUS_SUCCESS);
    auto entries = listener.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_FALSE(entries[1].arrived);
    EXPECT_FALSE(entries[1].surprise);
    EXPECT_TRUE(entries[1].connectedDuringCall);
    EXPECT_EQ(completedDuringRemoval, 0u);
    // What the listener left pending is ended when the device goes.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.entries()[0].status, STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(log.entries()[0].usbStatus, USBD_STATUS_DEVICE_GONE);
    EXPECT_FALSE(device->IsConnected());
    EXPECT_EQ(fake->detachCount(), 1);
    USB_DEVICE_DESCRIPTOR d;
    // The caller still holds the device object, so it outlives the removal, but these requests now
    // fail at once.
    EXPECT_EQ(device->GetDeviceDescriptor(&d), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(device->SelectConfiguration(1), STATUS_NO_SUCH_DEVICE);
    std::uint32_t frame;
    EXPECT_EQ(device->GetCurrentFrameNumber(&frame), STATUS_NO_SUCH_DEVICE);
}

TEST_F(BusTest, SurpriseRemovalEndsEveryTransferBeforeTheListenerHears) {
    auto device = Plug();
    ASSERT_NE(device, nullptr);
    // Refusing the write keeps it pending, so it is still there for the removal to end.
    fake->onInterruptOut = [](const Seen&) { return InterruptOutcome::Nak(); };
    const FrameIndex f = NowFrame();
    IsoTransfer in(kIsoIn, FrameNumberOf(f + 2), 16, 336);
    // Starting at f+40, this transfer has not begun when the device goes. Together with the IN
    // transfer it covers both the started and the waiting case.
    IsoTransfer out(kIsoOut, FrameNumberOf(f + 40), 8, 280);
    std::uint8_t readBuffer[64];
    std::uint8_t writeBuffer[64] = {};
    ASSERT_EQ(in.Submit(*device, log, 1), STATUS_PENDING);
    ASSERT_EQ(out.Submit(*device, log, 2), STATUS_PENDING);
    ASSERT_EQ(device->SubmitInterrupt(kIntIn, readBuffer, 64, LogPipe(log, 3)), STATUS_PENDING);
    ASSERT_EQ(device->SubmitInterrupt(kIntOut, writeBuffer, 64, LogPipe(log, 4)), STATUS_PENDING);
    RunTo(f + 2, 4);  // the first frame of the IN transfer has run

    // One completion routine takes its time; the listener must not hear of the removal
    // before it has returned.
    machine::Event removalHeard(true, false);
    // It starts as true so that a routine that is never run fails the check below.
    bool slowRoutineSawRemoval = true;
    std::uint8_t slowBuffer[64];
    ASSERT_EQ(
        device->SubmitInterrupt(kIntIn, slowBuffer, 64,
                                [&](NTSTATUS, USBD_STATUS, std::uint32_t) {
                                    // The wait can end in two ways. If the listener were called
                                    // too early it would set the event and the result would be
                                    // kObject. In the right order nothing sets it, and the wait
                                    // runs out after 100 ms.
                                    slowRoutineSawRemoval =
                                        machine::WaitForObject(&removalHeard, 100 * kMs).kind ==
                                        machine::WaitResult::kObject;
                                }),
        STATUS_PENDING);
    std::size_t completedBeforeRemoval = 0;
    listener.onRemoved = [&](BusDevice*, bool) {
        // The slow routine does not write to the log, so the count expected here is four, for tags
        // 1 to 4.
        completedBeforeRemoval = log.size();
        removalHeard.Set();
    };
    const machine::Time unplugged = machine::InterruptTime();
    ASSERT_EQ(controller->Detach(0, true), STATUS_SUCCESS);
    EXPECT_EQ(completedBeforeRemoval, 4u);
    EXPECT_FALSE(slowRoutineSawRemoval);
    for (const Completion& c : log.entries()) {
        EXPECT_EQ(c.status, STATUS_NO_SUCH_DEVICE) << c.tag;
        EXPECT_EQ(c.usbStatus, USBD_STATUS_DEVICE_GONE) << c.tag;
        EXPECT_FALSE(c.onSubmittingThread) << c.tag;
    }
    // The packets of the frame that had begun ran; the rest never reached the device.
    EXPECT_EQ(in.packet(7)->Status, USBD_STATUS_SUCCESS);
    // Packets 0 to 7 belong to frame f+2 and packet 8 is the first of f+3. The clock stood at
    // microframe 4 of f+2, yet packet 7 counts as done, because the packets of a frame are run
    // together.
    EXPECT_EQ(in.packet(8)->Status, USBD_STATUS_ISO_NOT_ACCESSED_BY_HW);
    auto entries = listener.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[1].surprise);
    EXPECT_FALSE(entries[1].connectedDuringCall);
    // The 100 ms are the timeout of the slow routine, which shows that the listener was held back
    // until it returned.
    EXPECT_EQ(entries[1].time, unplugged + 100 * kMs);

    // Later submissions are taken and end the same way, on the controller's thread.
    IsoTransfer late(kIsoIn, FrameNumberOf(NowFrame() + 5), 8, 336);
    EXPECT_EQ(late.Submit(*device, log, 5), STATUS_PENDING);
    EXPECT_EQ(device->SubmitInterrupt(kIntIn, readBuffer, 64, LogPipe(log, 6)), STATUS_PENDING);
    // The two late submissions are completed by another thread, which gets its turn while this one
    // waits.
    machine::Delay(kMs);
    auto all = log.entries();
    ASSERT_EQ(all.size(), 6u);
    // Entries 0 to 3 are the transfers ended by the removal, so the late ones start at index 4.
    for (std::size_t i = 4; i < 6; ++i) {
        EXPECT_EQ(all[i].status, STATUS_NO_SUCH_DEVICE);
        EXPECT_FALSE(all[i].onSubmittingThread);
    }
    EXPECT_EQ(late.urb()->Hdr.Status, USBD_STATUS_DEVICE_GONE);
}

TEST_F(BusTest, DeviceLeavingTheBusInTheMiddleOfAPacket) {
    auto device = Plug();
    ASSERT_NE(device, nullptr);
    const FrameIndex f = NowFrame();
    fake->onIsoIn = [&](const Seen& s, std::span<std::uint8_t>) {
        // The device leaves from inside its own packet callback, at packet 8 + 2 = 10 of the
        // transfer. The callback still returns 288 bytes, and that packet must count.
        if (s.frame == FrameNumberOf(f + 3) && s.microframe == 2) fake->link()->LeaveBus();
        return IsoInResult{288, USBD_STATUS_SUCCESS};
    };
    // The 24 packets fill frames f+2 to f+4, so the device leaves in the second of three frames.
    IsoTransfer in(kIsoIn, FrameNumberOf(f + 2), 24, 336);
    ASSERT_EQ(in.Submit(*device, log, 1), STATUS_PENDING);
    RunTo(f + 4);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.entries()[0].status, STATUS_NO_SUCH_DEVICE);
    // The packets of f+3 are run at the start of that frame, so the transfer also ends there and
    // not two microframes later.
    EXPECT_EQ(log.entries()[0].time, FrameStart(f + 3));
    // Eight packets ran in f+2 and three in f+3, at microframes 0, 1 and 2.
    EXPECT_EQ(fake->seenOn(kIsoIn).size(), 8u + 3u);  // nothing after the device left
    EXPECT_EQ(in.packet(8 + 2)->Length, 288u);
    EXPECT_EQ(in.packet(8 + 3)->Status, USBD_STATUS_ISO_NOT_ACCESSED_BY_HW);
    auto entries = listener.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[1].surprise);
    // The port is free again.
    EXPECT_EQ(controller->Attach(std::make_shared<FakeDevice>(), 0), STATUS_SUCCESS);
}

TEST_F(BusTest, PortCycleBringsTheSameDeviceBackAsANewOne) {
    auto device = Plug();
    ASSERT_NE(device, nullptr);
    const machine::Time cycled = machine::InterruptTime();
    ASSERT_EQ(device->CyclePort(), STATUS_SUCCESS);
    EXPECT_FALSE(device->IsConnected());  // gone at once; the listener hears it in turn
    EXPECT_EQ(device->CyclePort(), STATUS_NO_SUCH_DEVICE);

    // The extra millisecond lets the return, due exactly at the end of the delay, take place
    // before the entries are read.
    machine::DelayUntil(cycled + HostController::Options{}.portCycleDelay + kMs);
    auto entries = listener.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_FALSE(entries[1].arrived);
    EXPECT_TRUE(entries[1].surprise);
    // The removal names the old device object. The second arrival brings a new one for the same
    // model, and the old one does not come back to life.
    EXPECT_EQ(entries[1].device, device.get());
    EXPECT_TRUE(entries[2].arrived);
    EXPECT_EQ(entries[2].time, cycled + HostController::Options{}.portCycleDelay);
    auto again = listener.last();
    EXPECT_NE(again, device);
    EXPECT_EQ(again->SelectConfiguration(1), STATUS_SUCCESS);
    // The model has been attached twice and detached once, so it is in place again.
    EXPECT_EQ(fake->attachCount(), 2);
    EXPECT_EQ(fake->detachCount(), 1);
}

TEST_F(BusTest, DeviceReenumeratesWithOtherDescriptors) {
    auto device = Plug();
    ASSERT_NE(device, nullptr);
    // As after a firmware restart: a single interface with one interrupt pipe.
    fake->configuration = DescriptorBuilder()
                              .Interface(0, 0, 1)
                              .Endpoint(kIntIn, USB_ENDPOINT_TYPE_INTERRUPT, 64)
                              .Build(1, 1);
    const machine::Time left = machine::InterruptTime();
    fake->link()->Reenumerate(2000 * kMs);
    // The checks at 1999 and 2001 ms enclose the requested 2000 ms, so a return that is early or
    // late by more than a millisecond is caught.
    machine::DelayUntil(left + 1999 * kMs);
    EXPECT_EQ(listener.arrivals(), 1u);
    machine::DelayUntil(left + 2001 * kMs);
    ASSERT_EQ(listener.arrivals(), 2u);
    auto again = listener.last();
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(again->GetConfigurationDescriptor(&bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, fake->configuration);
    ASSERT_EQ(again->SelectConfiguration(1), STATUS_SUCCESS);
    // The descriptors used before had a setting 1 on interface 0. Its refusal shows that requests
    // are checked against the newly read configuration.
    EXPECT_EQ(again->SelectInterface(0, 1), STATUS_INVALID_PARAMETER);
}

TEST_F(BusTest, UnpluggedWhileAwayStaysAway) {
    auto device = Plug();
    ASSERT_NE(device, nullptr);
    fake->link()->Reenumerate(50 * kMs);
    // The device has already left the bus and is due back in 50 ms. Detach still succeeds on its
    // port, and it has to call off that return as well.
    ASSERT_EQ(controller->Detach(0, true), STATUS_SUCCESS);
    machine::Delay(200 * kMs);
    EXPECT_EQ(listener.arrivals(), 1u);
    // The two entries are the arrival and one removal. Leaving the bus and then being unplugged is
    // reported once.
    EXPECT_EQ(listener.entries().size(), 2u);
    EXPECT_EQ(controller->Attach(fake, 0), STATUS_SUCCESS);
}

TEST_F(BusTest, PlugAndPlayFromListenerCallsIsQueuedInOrder) {
    auto second = std::make_shared<FakeDevice>();
    // The start value 0 equals STATUS_SUCCESS, which none of the nested calls is expected to
    // return, so a callback that did not run is noticed.
    NTSTATUS nestedAttach = 0, nestedDetach = 0, nestedShutdown = 0;
    listener.onArrived = [&](const std::shared_ptr<BusDevice>&) {
        // The listener is also called for the second device. The condition keeps that call from
        // attaching and shutting down again.
        if (listener.arrivals() == 1) {
            nestedAttach = controller->Attach(second, 1);
            nestedShutdown = controller->Shutdown();
        }
    };
    listener.onRemoved = [&](BusDevice*, bool) {
        // Three entries mean two arrivals and the first removal. The removal started from here
        // makes the fourth entry and does not nest further.
        if (listener.entries().size() == 3) nestedDetach = controller->Detach(1, true);
    };
    ASSERT_EQ(controller->Attach(fake, 0), STATUS_SUCCESS);
    // Attach can't finish inside a listener call, so it is queued and reported as pending.
    // Shutdown is not queued but refused.
    EXPECT_EQ(nestedAttach, STATUS_PENDING);
    EXPECT_EQ(nestedShutdown, STATUS_INVALID_DEVICE_STATE);
    machine::Delay(kMs);
    ASSERT_EQ(listener.arrivals(), 2u);
    ASSERT_EQ(controller->Detach(0, false), STATUS_SUCCESS);
    EXPECT_EQ(nestedDetach, STATUS_PENDING);
    machine::Delay(kMs);

    auto entries = listener.entries();
    ASSERT_EQ(entries.size(), 4u);
    // The order is both arrivals, the orderly removal of the first device, then the surprise
    // removal that the listener asked for.
    const bool arrived[] = {true, true, false, false};
    const bool surprise[] = {false, false, false, true};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(entries[i].arrived, arrived[i]) << i;
        EXPECT_EQ(entries[i].surprise, surprise[i]) << i;
    }
    EXPECT_EQ(entries[2].device, entries[0].device);
    EXPECT_EQ(entries[3].device, entries[1].device);
}

TEST_F(BusTest, ShutdownRemovesEveryDeviceAndLeavesNoThreads) {
    auto device = Plug();
    ASSERT_NE(device, nullptr);
    std::uint8_t buffer[64];
    ASSERT_EQ(device->SubmitInterrupt(kIntIn, buffer, 64, LogPipe(log, 1)), STATUS_PENDING);
    // Shutdown returns only after the pending read has been completed and the listener told, so
    // the checks below need no delay.
    ASSERT_EQ(controller->Shutdown(), STATUS_SUCCESS);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.entries()[0].status, STATUS_NO_SUCH_DEVICE);
    auto entries = listener.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[1].surprise);
    EXPECT_EQ(machine::MachineThreadCount(), 1);  // this one

    // A device held past the end refuses everything.
    EXPECT_EQ(device->SubmitInterrupt(kIntIn, buffer, 64, LogPipe(log, 2)), STATUS_NO_SUCH_DEVICE);
    IsoTransfer in(kIsoIn, FrameNumberOf(NowFrame() + 3), 8, 336);
    // After a mere unplug the same call returned STATUS_PENDING and completed later. After
    // Shutdown no controller thread is left to do that, so the refusal has to come directly.
    EXPECT_EQ(in.Submit(*device, log, 3), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(device->AbortPipe(kIntIn), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(controller->Attach(fake, 0), STATUS_INVALID_DEVICE_STATE);
    // A refused submission does not run its completion routine, so the log still holds just the
    // read ended by Shutdown.
    EXPECT_EQ(log.size(), 1u);
}

}  // namespace
}  // namespace usbsim::testing
