// Isochronous transfers on the frame schedule: when packets run, what the device sees and
// sends, start frame checks, completion order, faults, cancellation and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "sim/usb/tests/usb_test_support.h"

namespace usbsim::testing {
namespace {

using kernel::usb::BusDevice;
constexpr machine::Time kMs = machine::kTicksPerMillisecond;

// Each test gets a freshly plugged device with the streaming setting selected. The tests then
// submit URBs relative to f, move virtual time with RunTo, and compare what the fake device saw
// with what the completion log holds.
class Isochronous : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        device = Plug();
        ASSERT_NE(device, nullptr);
        // Read after plugging in, so that f is the current frame when the test body starts. It
        // stays fixed while time moves on.
        f = NowFrame();
    }
    std::shared_ptr<BusDevice> device;
    FrameIndex f = 0;  // the frame the test starts in
};

// The IN transfer covers frames f + 2 and f + 3 and the OUT transfer f + 3 alone, so the two
// endpoints share one frame.
TEST_F(Isochronous, PacketsRunInTheirFramesAndMicroframes) {
    IsoTransfer in(kIsoIn, FrameNumberOf(f + 2), 16, 336);
    IsoTransfer out(kIsoOut, FrameNumberOf(f + 3), 8, 280);
    ASSERT_EQ(in.Submit(*device, log, 1), STATUS_PENDING);
    ASSERT_EQ(out.Submit(*device, log, 2), STATUS_PENDING);
    RunTo(f + 5);

    auto seen = fake->seen();
    ASSERT_EQ(seen.size(), 24u);
    std::uint32_t inPackets = 0, outPackets = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Seen& s = seen[i];
        // Turns the frame number handed to the device back into a FrameIndex, with f as the
        // reference.
        const FrameIndex frame = FrameIndexOf(s.frame, f);
        EXPECT_EQ(s.time, FrameStart(frame)) << i;  // a frame's packets run as it begins
        if (i > 0 && seen[i - 1].frame == s.frame) {
            // In f + 3 both endpoints have packets, and these must be merged by microframe.
            // Running eight IN packets and then eight OUT packets would step back from 7 to 0
            // here.
            EXPECT_GE(s.microframe, seen[i - 1].microframe);
        }
        if (s.endpoint == kIsoIn) {
            // Packets run in URB order, eight to a frame: packet 11 belongs to frame f + 3,
            // microframe 3.
            EXPECT_EQ(frame, f + 2 + inPackets / 8);
            EXPECT_EQ(s.microframe, inPackets % 8);
            EXPECT_EQ(s.size, 336u);
            ++inPackets;
        } else {
            EXPECT_EQ(frame, f + 3);
            EXPECT_EQ(s.microframe, outPackets);
            EXPECT_EQ(s.size, 280u);
            ++outPackets;
        }
    }
    EXPECT_EQ(inPackets, 16u);
    EXPECT_EQ(outPackets, 8u);

    // Both end in frame f + 3 and complete as f + 4 begins, in submission order.
    auto done = log.entries();
    ASSERT_EQ(done.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(done[i].tag, i + 1);
        EXPECT_EQ(done[i].status, STATUS_SUCCESS);
        EXPECT_EQ(done[i].usbStatus, USBD_STATUS_SUCCESS);
        EXPECT_EQ(done[i].time, FrameStart(f + 4));
        EXPECT_FALSE(done[i].onSubmittingThread);
    }
    EXPECT_EQ(in.urb()->ErrorCount, 0u);
    for (std::uint32_t k = 0; k < 16; ++k) {
        EXPECT_EQ(in.packet(k)->Length, 336u);
        // Without a hook the fake device fills a packet with the low byte of its frame number. The
        // first byte of packet 8, at offset 2688, therefore shows that it was filled in f + 3.
        EXPECT_EQ(in.buffer()[k * 336], static_cast<std::uint8_t>(FrameNumberOf(f + 2 + k / 8)));
    }
}

// A start frame is accepted from 1 to 1024 frames ahead. Outside that window Submit still returns
// STATUS_PENDING, and the refusal arrives through the completion routine.
TEST_F(Isochronous, StartFrameOutsideTheWindowCompletesWithBadStartFrame) {
    struct Case {
        std::int64_t ahead;  // start frame minus the current frame
        bool taken;
    } cases[] = {{0, false},   {-1, false},   {-500, false},      {1, true},
                 {1024, true}, {1025, false}, {0x40000000, false}};
    // Doubles as the index into cases, because the completions arrive in a different order from
    // the submissions.
    int tag = 0;
    // Keeps every URB and buffer alive until its completion has run, since the completion routine
    // reads the URB.
    std::vector<std::unique_ptr<IsoTransfer>> transfers;
    for (const Case& c : cases) {
        transfers.push_back(
            std::make_unique<IsoTransfer>(kIsoIn, FrameNumberOf(f + c.ahead), 8, 336));
        ASSERT_EQ(transfers.back()->Submit(*device, log, tag++), STATUS_PENDING);
    }
    // A quarter of a millisecond stays inside frame f, so the transfer for f + 1 has not started
    // when the pipe is aborted.
    machine::Delay(kMs / 4);  // completions are prompt, not inside Submit
    // Ends the two accepted transfers now; the one 1024 frames ahead would otherwise keep the test
    // waiting for all those frames.
    ASSERT_EQ(device->AbortPipe(kIsoIn), STATUS_SUCCESS);

    auto done = log.entries();
    ASSERT_EQ(done.size(), std::size(cases));
    for (const Completion& c : done) {
        const Case& expected = cases[c.tag];
        IsoTransfer& t = *transfers[c.tag];
        EXPECT_FALSE(c.onSubmittingThread) << expected.ahead;
        if (expected.taken) {
            EXPECT_EQ(c.status, STATUS_CANCELLED) << expected.ahead;
            EXPECT_EQ(c.usbStatus, USBD_STATUS_CANCELED) << expected.ahead;
            continue;
        }
        // Virtual time did not move between submission and completion, so the completion carries
        // the time at which the test began.
        EXPECT_EQ(c.time, FrameStart(f)) << expected.ahead;
        EXPECT_EQ(c.status, STATUS_UNSUCCESSFUL) << expected.ahead;
        EXPECT_EQ(c.usbStatus, USBD_STATUS_BAD_START_FRAME) << expected.ahead;
        // None of the eight packets ran, and a packet that did not run counts as an error.
        EXPECT_EQ(t.urb()->ErrorCount, 8u) << expected.ahead;
        EXPECT_EQ(t.packet(0)->Status, USBD_STATUS_ISO_NOT_ACCESSED_BY_HW) << expected.ahead;
    }
    EXPECT_TRUE(fake->seen().empty());
}

// Completion order follows the last frame of each transfer, not the order of submission or the
// start frame. Transfers 2 and 4 both end in f + 5, and there the earlier submission goes first.
TEST_F(Isochronous, TransfersCompleteInTheOrderOfTheirEndFrames) {
    struct Case {
        int tag;
        std::uint8_t endpoint;
        std::int64_t start;  // relative to f
        std::uint32_t frames;
    } submitted[] = {
        {1, kIsoIn, 2, 3},   // ends f + 4
        {2, kIsoOut, 3, 3},  // ends f + 5
        {3, kIsoOut, 2, 1},  // ends f + 2
        {4, kIsoIn, 5, 1},   // ends f + 5, after 2 by submission
    };
    std::vector<std::unique_ptr<IsoTransfer>> transfers;
    for (const Case& c : submitted) {
        transfers.push_back(std::make_unique<IsoTransfer>(c.endpoint, FrameNumberOf(f + c.start),
                                                          8 * c.frames, 200));
        ASSERT_EQ(transfers.back()->Submit(*device, log, c.tag), STATUS_PENDING);
    }
    RunTo(f + 7);
    // Tag and completion frame, which is one past the last frame: transfer 1 starts at f + 2,
    // lasts three frames, ends with f + 4 and completes as f + 5 begins.
    const std::pair<int, FrameIndex> expected[] = {{3, f + 3}, {1, f + 5}, {2, f + 6}, {4, f + 6}};
    auto done = log.entries();
    ASSERT_EQ(done.size(), std::size(expected));
    for (std::size_t i = 0; i < done.size(); ++i) {
        EXPECT_EQ(done[i].tag, expected[i].first) << i;
        EXPECT_EQ(done[i].time, FrameStart(expected[i].second)) << i;
        EXPECT_EQ(done[i].status, STATUS_SUCCESS) << i;
    }
}

// The buffer is rewritten twice after submission. The device must see the contents at the start of
// each frame, so 0x11 never reaches it, 0x22 goes out in f + 2 and 0x33 in f + 3.
TEST_F(Isochronous, OutBytesAreReadInTheirFrameNotAtSubmission) {
    IsoTransfer out(kIsoOut, FrameNumberOf(f + 2), 16, 8);
    std::fill(out.buffer().begin(), out.buffer().end(), 0x11);
    ASSERT_EQ(out.Submit(*device, log, 1), STATUS_PENDING);
    RunTo(f + 1);
    std::fill(out.buffer().begin(), out.buffer().end(), 0x22);
    // All eight packets of a frame are read as the frame begins. By microframe 4 those of f + 2
    // are gone, and the next fill affects packets 8 to 15 only.
    RunTo(f + 2, 4);
    std::fill(out.buffer().begin(), out.buffer().end(), 0x33);
    RunTo(f + 4);
    auto seen = fake->seenOn(kIsoOut);
    ASSERT_EQ(seen.size(), 16u);
    for (std::size_t k = 0; k < 16; ++k)
        EXPECT_EQ(seen[k].data, std::vector<std::uint8_t>(8, k < 8 ? 0x22 : 0x33)) << k;
}

// The device claims to have sent more than it was offered for packets 3 and 7, which separates
// three things: the room it may write to, the length recorded, and the status.
TEST_F(Isochronous, ReceivedLengthsAreWhatTheDeviceSentWithinTheBuffer) {
    // Packets reserve 336 bytes each inside one buffer with 64 spare bytes at its end.
    const std::uint32_t sent[] = {288, 0, 336, 400, 47, 288, 288, 900};
    // The transfer fills a single frame with eight packets, so the microframe is also the packet
    // index and can select the entry in sent.
    fake->onIsoIn = [&](const Seen& s, std::span<std::uint8_t> room) {
        std::fill(room.begin(), room.end(), 0xA0 + s.microframe);
        return IsoInResult{sent[s.microframe], USBD_STATUS_SUCCESS};
    };
    IsoTransfer in(kIsoIn, FrameNumberOf(f + 2), 8, 336);
    // Resizing may move the vector's storage, so the URB's pointer and length have to be set again
    // afterwards.
    in.buffer().resize(8 * 336 + 64, 0xEE);
    in.urb()->TransferBuffer = in.buffer().data();
    in.urb()->TransferBufferLength = static_cast<std::uint32_t>(in.buffer().size());
    ASSERT_EQ(in.Submit(*device, log, 1), STATUS_PENDING);
    RunTo(f + 3);

    // Packet 7 starts at 2352 in a buffer of 2752 bytes, so its 900 are cut to 400. Packet 3
    // starts at 1008 with 1744 bytes left and keeps its 400.
    const std::uint32_t recorded[] = {288, 0, 336, 400, 47, 288, 288, 400};
    for (std::uint32_t k = 0; k < 8; ++k) {
        EXPECT_EQ(in.packet(k)->Length, recorded[k]) << k;
        EXPECT_EQ(in.packet(k)->Status,
                  sent[k] > 336 ? USBD_STATUS_DATA_OVERRUN : USBD_STATUS_SUCCESS)
            << k;
        EXPECT_EQ(in.buffer()[k * 336 + 335], static_cast<std::uint8_t>(0xA0 + k))
            << k;  // the device had its 336 bytes
    }
    // Although 400 bytes are recorded for packet 7, the device was offered only 336, so the 64
    // spare bytes keep their fill.
    for (std::size_t i = 8 * 336; i < in.buffer().size(); ++i)
        ASSERT_EQ(in.buffer()[i], 0xEE) << "written past the last packet at " << i;
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.entries()[0].status, STATUS_SUCCESS);
    EXPECT_EQ(in.urb()->Hdr.Status, USBD_STATUS_SUCCESS);
    // The two overruns, packets 3 and 7, count as errors, yet the transfer succeeds because other
    // packets did.
    EXPECT_EQ(in.urb()->ErrorCount, 2u);
}

// The cases run one after another on the same device. Whatever the fault, the transfer completes
// when its two frames are over, not at the moment the fault occurs. A halted endpoint lets no
// packet reach the device, so all 16 count as errors.
TEST_F(Isochronous, DeviceFaults) {
    struct Case {
        const char* what;
        // Runs before submission; the transfer covers frames f + 2 and f + 3.
        std::function<void(FakeDevice&)> arrange;
        NTSTATUS status;
        USBD_STATUS urbStatus;
        std::uint32_t errors;
        std::size_t packetsSeen;
    };
    const Case cases[] = {
        {"every packet fails",
         [](FakeDevice& d) {
             d.onIsoIn = [](const Seen&, std::span<std::uint8_t>) {
                 return IsoInResult{0, USBD_STATUS_XACT_ERROR};
             };
         },
         STATUS_UNSUCCESSFUL, USBD_STATUS_ISOCH_REQUEST_FAILED, 16, 16},
        {"one packet fails",
         [](FakeDevice& d) {
             d.onIsoIn = [](const Seen& s, std::span<std::uint8_t>) {
                 // The transfer covers two consecutive frames, of which exactly one is odd, so one
                 // packet out of 16 fails.
                 return IsoInResult{288, s.microframe == 5 && (s.frame & 1) ? USBD_STATUS_XACT_ERROR
                                                                            : USBD_STATUS_SUCCESS};
             };
         },
         STATUS_SUCCESS, USBD_STATUS_SUCCESS, 1, 16},
        {"transfer failed before it was submitted",
         [](FakeDevice& d) {
             // With no transfer submitted yet, the failure is kept for the next one. Its packets
             // do not reach the device, and its completion reports the given status pair.
             d.link()->FailTransfer(kIsoIn, STATUS_IO_TIMEOUT, USBD_STATUS_XACT_ERROR);
         },
         STATUS_IO_TIMEOUT, USBD_STATUS_XACT_ERROR, 16, 0},
        {"transfer failed by the device during its first frame",
         [](FakeDevice& d) {
             d.onIsoIn = [&d](const Seen& s, std::span<std::uint8_t>) {
                 // The call comes from inside packet 3, but the rest of that frame still runs: the
                 // device sees 8 packets. The second frame is dropped, which gives the 8 errors.
                 if (s.microframe == 3)
                     d.link()->FailTransfer(kIsoIn, STATUS_UNSUCCESSFUL,
                                            USBD_STATUS_BABBLE_DETECTED);
                 return IsoInResult{288, USBD_STATUS_SUCCESS};
             };
         },
         STATUS_UNSUCCESSFUL, USBD_STATUS_BABBLE_DETECTED, 8, 8},
        {"halted endpoint", [](FakeDevice& d) { d.link()->SetHalted(kIsoIn, true); },
         STATUS_UNSUCCESSFUL, USBD_STATUS_ISOCH_REQUEST_FAILED, 16, 0},
    };
    // Equals the number of completions logged before the current case, hence the expected log size
    // of tag + 1.
    int tag = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake->onIsoIn = nullptr;
        // Clears what an earlier case left on the endpoint. It has to come before arrange, or it
        // would undo the halt that the last case sets.
        device->ResetPipe(kIsoIn);
        // The fake device's record grows over all cases, so only the difference belongs to this
        // one.
        const std::size_t seenBefore = fake->seenOn(kIsoIn).size();
        // Worked out again for each case, because the previous ones have moved time past f.
        const FrameIndex start = NowFrame() + 2;
        c.arrange(*fake);
        IsoTransfer in(kIsoIn, FrameNumberOf(start), 16, 336);
        ASSERT_EQ(in.Submit(*device, log, tag), STATUS_PENDING);
        RunTo(start + 2);
        auto done = log.entries();
        ASSERT_EQ(done.size(), static_cast<std::size_t>(tag + 1));
        EXPECT_EQ(done.back().time, FrameStart(start + 2));
        EXPECT_EQ(done.back().status, c.status);
        EXPECT_EQ(done.back().usbStatus, c.urbStatus);
        EXPECT_EQ(in.urb()->ErrorCount, c.errors);
        EXPECT_EQ(fake->seenOn(kIsoIn).size() - seenBefore, c.packetsSeen);
        ++tag;
    }
    // The halt holds until the host resets the pipe.
    device->ResetPipe(kIsoIn);
    fake->onIsoIn = nullptr;
    IsoTransfer in(kIsoIn, FrameNumberOf(NowFrame() + 2), 8, 336);
    ASSERT_EQ(in.Submit(*device, log, tag), STATUS_PENDING);
    RunTo(NowFrame() + 3);
    EXPECT_EQ(log.entries().back().status, STATUS_SUCCESS);
    EXPECT_EQ(in.urb()->ErrorCount, 0u);
}

// Both transfers want frame f + 3. The one submitted first gets it, and the second loses its first
// eight packets but runs normally in f + 4, so the device sees 24 packets instead of 32.
TEST_F(Isochronous, OverlappingTransfersOfOneEndpointShareNoMicroframe) {
    IsoTransfer first(kIsoIn, FrameNumberOf(f + 2), 16, 336);
    IsoTransfer second(kIsoIn, FrameNumberOf(f + 3), 16, 336);
    ASSERT_EQ(first.Submit(*device, log, 1), STATUS_PENDING);
    ASSERT_EQ(second.Submit(*device, log, 2), STATUS_PENDING);
    RunTo(f + 6);
    EXPECT_EQ(fake->seenOn(kIsoIn).size(), 24u);
    for (std::uint32_t k = 0; k < 8; ++k) {
        EXPECT_EQ(first.packet(8 + k)->Status, USBD_STATUS_SUCCESS);
        EXPECT_EQ(second.packet(k)->Status, USBD_STATUS_ISO_NOT_ACCESSED_BY_HW);
        EXPECT_EQ(second.packet(k)->Length, 0u);
        EXPECT_EQ(second.packet(8 + k)->Status, USBD_STATUS_SUCCESS);
    }
    EXPECT_EQ(second.urb()->ErrorCount, 8u);
    EXPECT_EQ(second.urb()->Hdr.Status, USBD_STATUS_SUCCESS);
}

// The abort falls in the middle of the first transfer, before the start of the second, and while
// the OUT transfer is active on another endpoint.
TEST_F(Isochronous, AbortPipeEndsTheEndpointsTransfersBeforeReturning) {
    IsoTransfer running(kIsoIn, FrameNumberOf(f + 2), 24, 336);
    IsoTransfer waiting(kIsoIn, FrameNumberOf(f + 10), 8, 336);
    IsoTransfer other(kIsoOut, FrameNumberOf(f + 3), 8, 100);
    ASSERT_EQ(running.Submit(*device, log, 1), STATUS_PENDING);
    ASSERT_EQ(waiting.Submit(*device, log, 2), STATUS_PENDING);
    ASSERT_EQ(other.Submit(*device, log, 3), STATUS_PENDING);
    RunTo(f + 3, 2);
    ASSERT_EQ(device->AbortPipe(kIsoIn), STATUS_SUCCESS);

    // Read without moving time, so both cancelled transfers must have completed before AbortPipe
    // returned.
    auto done = log.entries();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(log.tags(), (std::vector<int>{1, 2}));
    for (const Completion& c : done) {
        EXPECT_EQ(c.status, STATUS_CANCELLED);
        EXPECT_EQ(c.usbStatus, USBD_STATUS_CANCELED);
        EXPECT_FALSE(c.onSubmittingThread);
        EXPECT_EQ(c.time, MicroframeMiddle(f + 3, 2));
    }
    // Frames f + 2 and f + 3 had run; f + 4 never will.
    EXPECT_EQ(running.packet(15)->Status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(running.packet(16)->Status, USBD_STATUS_ISO_NOT_ACCESSED_BY_HW);
    EXPECT_EQ(running.urb()->ErrorCount, 8u);
    // Goes past f + 10, where the waiting transfer would have run, to show that the count stays at
    // 16.
    RunTo(f + 12);
    EXPECT_EQ(fake->seenOn(kIsoIn).size(), 16u);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log.entries()[2].status, STATUS_SUCCESS);  // the other endpoint carried on
}

// An abort made from a completion routine must finish the endpoint's other transfers and return
// without waiting for the routine it was called from, which would deadlock.
TEST_F(Isochronous, CompletionRoutineMayAbortItsOwnPipe) {
    IsoTransfer first(kIsoIn, FrameNumberOf(f + 2), 8, 336);
    IsoTransfer second(kIsoIn, FrameNumberOf(f + 3), 16, 336);
    IsoTransfer third(kIsoIn, FrameNumberOf(f + 5), 8, 336);
    std::size_t doneDuringAbort = 0;
    NTSTATUS abortStatus = 0;
    ASSERT_EQ(device->SubmitIsochronous(first.urb(),
                                        [&](NTSTATUS) {
                                            abortStatus = device->AbortPipe(kIsoIn);
                                            // Taken as soon as AbortPipe returns. The first
                                            // transfer has its own routine and does not log, so
                                            // the 2 stands for the second and third.
                                            doneDuringAbort = log.size();
                                        }),
              STATUS_PENDING);
    ASSERT_EQ(second.Submit(*device, log, 2), STATUS_PENDING);
    ASSERT_EQ(third.Submit(*device, log, 3), STATUS_PENDING);
    RunTo(f + 4);
    EXPECT_EQ(abortStatus, STATUS_SUCCESS);
    EXPECT_EQ(doneDuringAbort, 2u);
    EXPECT_EQ(log.tags(), (std::vector<int>{2, 3}));
    for (const Completion& c : log.entries()) EXPECT_EQ(c.status, STATUS_CANCELLED);
    // The second transfer was due in f + 3, the very frame in which the first one completes.
    // Completions run before the packets of the new frame, so the abort still stops it.
    EXPECT_EQ(fake->seenOn(kIsoIn).size(), 8u);
}

// A transfer enters the log when it is accepted and stops being outstanding before its completion
// routine is called. A bad start frame still counts as accepted, whereas a refused URB does not.
TEST_F(Isochronous, TheInLogCountsTransfersUntilTheirCompletionRoutineRuns) {
    IsoTransfer early(kIsoIn, FrameNumberOf(f + 2), 8, 336);
    IsoTransfer late(kIsoIn, FrameNumberOf(f + 3), 8, 336);
    IsoTransfer out(kIsoOut, FrameNumberOf(f + 2), 8, 280);
    IsoTransfer badStart(kIsoIn, FrameNumberOf(f), 8, 336);
    IsoTransfer refused(kIsoIn, FrameNumberOf(f + 2), 8, 336);
    refused.urb()->NumberOfPackets = 0;
    controller->StartIsochronousInLog();
    // A value the count cannot reach here, so the check fails if the routine does not run.
    std::uint32_t outstandingInRoutine = 99;
    ASSERT_EQ(device->SubmitIsochronous(early.urb(),
                                        [&](NTSTATUS) {
                                            outstandingInRoutine =
                                                controller->ReadIsochronousInLog().outstanding;
                                        }),
              STATUS_PENDING);
    ASSERT_EQ(late.Submit(*device, log, 2), STATUS_PENDING);
    ASSERT_EQ(out.Submit(*device, log, 3), STATUS_PENDING);
    ASSERT_EQ(badStart.Submit(*device, log, 4), STATUS_PENDING);  // completes at once
    EXPECT_EQ(refused.Submit(*device, log, 5), STATUS_INVALID_PARAMETER);
    RunTo(f + 5);

    IsochronousInLog inLog = controller->ReadIsochronousInLog();
    ASSERT_EQ(inLog.accepted.size(), 3u);  // neither the OUT transfer nor the refused one
    EXPECT_EQ(inLog.accepted[0].buffer, early.buffer().data());
    EXPECT_EQ(inLog.accepted[1].buffer, late.buffer().data());
    EXPECT_EQ(inLog.accepted[2].buffer, badStart.buffer().data());
    EXPECT_EQ(inLog.accepted[0].packets, 8u);
    EXPECT_EQ(inLog.accepted[0].time, inLog.accepted[2].time);
    // The early, the late and the bad-start transfer were all submitted at the same virtual time,
    // before the last of them had completed.
    EXPECT_EQ(inLog.peakOutstanding, 3u);
    EXPECT_EQ(inLog.outstanding, 0u);
    EXPECT_EQ(outstandingInRoutine, 1u);  // the late one; the early one no longer counts

    // Afresh: nothing accepted, the peak is what is outstanding.
    controller->StartIsochronousInLog();
    inLog = controller->ReadIsochronousInLog();
    EXPECT_TRUE(inLog.accepted.empty());
    EXPECT_EQ(inLog.peakOutstanding, 0u);
}

// The start frame passed in, 0, is replaced by the controller and written back into the URB. The
// first transfer takes the next frame and fills f + 1 and f + 2, so the second is placed behind it
// at f + 3.
TEST_F(Isochronous, AsSoonAsPossibleFollowsTheEndpointsSchedule) {
    IsoTransfer first(kIsoIn, 0, 16, 336);
    IsoTransfer second(kIsoIn, 0, 8, 336);
    // Added to the flags rather than assigned, since the direction bit must stay.
    first.urb()->TransferFlags |= USBD_START_ISO_TRANSFER_ASAP;
    second.urb()->TransferFlags |= USBD_START_ISO_TRANSFER_ASAP;
    ASSERT_EQ(first.Submit(*device, log, 1), STATUS_PENDING);
    ASSERT_EQ(second.Submit(*device, log, 2), STATUS_PENDING);
    EXPECT_EQ(first.urb()->StartFrame, FrameNumberOf(f + 1));
    EXPECT_EQ(second.urb()->StartFrame, FrameNumberOf(f + 3));
    RunTo(f + 5);
    EXPECT_EQ(log.tags(), (std::vector<int>{1, 2}));
    EXPECT_EQ(fake->seenOn(kIsoIn).size(), 24u);
}

// A refusal is reported by the return value, with the reason in the URB header, and the completion
// routine is not called.
TEST_F(Isochronous, RefusedSubmissionsNeverComplete) {
    struct Case {
        const char* what;
        std::function<void(IsoTransfer&)> spoil;
        USBD_STATUS urbStatus;
    };
    // The rows aim at one rule each: 1032 packets are 129 whole frames, so the frame rule is not
    // what refuses them, and a length of 337 makes packet 7 end at 2689 in a buffer of 2688.
    const Case cases[] = {
        {"interrupt endpoint's handle",
         [](IsoTransfer& t) { t.urb()->PipeHandle = kernel::usb::PipeHandleForEndpoint(kIntIn); },
         USBD_STATUS_INVALID_PIPE_HANDLE},
        {"endpoint the device does not have",
         [](IsoTransfer& t) { t.urb()->PipeHandle = kernel::usb::PipeHandleForEndpoint(0x85); },
         USBD_STATUS_INVALID_PIPE_HANDLE},
        {"not a pipe handle", [](IsoTransfer& t) { t.urb()->PipeHandle = &t; },
         USBD_STATUS_INVALID_PIPE_HANDLE},
        {"no packets", [](IsoTransfer& t) { t.urb()->NumberOfPackets = 0; },
         USBD_STATUS_INVALID_PARAMETER},
        {"more than 1024 packets", [](IsoTransfer& t) { t.urb()->NumberOfPackets = 1032; },
         USBD_STATUS_INVALID_PARAMETER},
        {"packet past the buffer", [](IsoTransfer& t) { t.packet(7)->Length = 337; },
         USBD_STATUS_INVALID_PARAMETER},
        {"direction against the endpoint",
         [](IsoTransfer& t) { t.urb()->TransferFlags = USBD_TRANSFER_DIRECTION_OUT; },
         USBD_STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        IsoTransfer t(kIsoIn, FrameNumberOf(f + 2), 8, 336);
        c.spoil(t);
        EXPECT_EQ(t.Submit(*device, log, 0), STATUS_INVALID_PARAMETER) << c.what;
        EXPECT_EQ(t.urb()->Hdr.Status, c.urbStatus) << c.what;
    }
    EXPECT_EQ(device->SubmitIsochronous(nullptr, [](NTSTATUS) {}), STATUS_INVALID_PARAMETER);

    // The streaming endpoints exist only in setting 1; switching away ends their transfers.
    IsoTransfer pending(kIsoIn, FrameNumberOf(f + 2), 8, 336);
    ASSERT_EQ(pending.Submit(*device, log, 1), STATUS_PENDING);
    ASSERT_EQ(device->SelectInterface(0, 0), STATUS_SUCCESS);
    // A size of 1 shows two things: the pending transfer completed before SelectInterface
    // returned, and none of the refused URBs above left an entry.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.entries()[0].status, STATUS_CANCELLED);
    IsoTransfer late(kIsoIn, FrameNumberOf(f + 3), 8, 336);
    // Setting 0 has no endpoints, so the same handle is now refused at submission.
    EXPECT_EQ(late.Submit(*device, log, 2), STATUS_INVALID_PARAMETER);
    RunTo(f + 5);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_TRUE(fake->seen().empty());
}

}  // namespace
}  // namespace usbsim::testing

namespace usbsim::testing {
namespace {

// A stream as a driver keeps one: transfers of a few frames on both endpoints, each
// resubmitted from its completion routine for the frames after the last one queued, while a
// thread of its own wakes every millisecond between frames.
struct StreamRun {
    std::vector<Seen> seen;
    std::vector<std::pair<int, machine::Time>> completions;
    std::vector<machine::Time> passes;
    std::uint64_t standInFrames = 0;
};

StreamRun RunStream(bool standIns) {
    StreamRun run;
    EXPECT_TRUE(machine::StartClock(machine::ClockMode::Virtual));
    RecordingListener listener;
    auto fake = std::make_shared<FakeDevice>();
    HostController::Options options;
    options.standIns = standIns;
    auto controller = std::make_unique<HostController>(listener, options);
    EXPECT_EQ(controller->Start(), STATUS_SUCCESS);
    machine::Delay(5 * kMs);
    EXPECT_EQ(controller->Attach(fake, 0), STATUS_SUCCESS);
    std::shared_ptr<BusDevice> device = listener.last();
    EXPECT_EQ(device->SelectConfiguration(1), STATUS_SUCCESS);
    EXPECT_EQ(device->SelectInterface(0, 1), STATUS_SUCCESS);

    std::mutex lock;
    const FrameIndex first = NowFrame() + 3;
    const FrameIndex last = first + 120;
    struct Lane {
        std::uint8_t endpoint;
        std::uint32_t frames;  // per transfer
        FrameIndex next;       // the frame after the last one queued
        std::vector<std::unique_ptr<IsoTransfer>> transfers;
    };
    Lane lanes[] = {{kIsoIn, 3, first, {}}, {kIsoOut, 5, first + 1, {}}};
    std::function<void(Lane&, std::size_t)> submit = [&](Lane& lane, std::size_t slot) {
        auto& t = lane.transfers[slot];
        t = std::make_unique<IsoTransfer>(lane.endpoint, FrameNumberOf(lane.next),
                                          lane.frames * 8, 40);
        lane.next += lane.frames;
        const int tag = static_cast<int>(lane.endpoint) * 100 + static_cast<int>(slot);
        device->SubmitIsochronous(t->urb(), [&, tag, slot, l = &lane](NTSTATUS) {
            std::lock_guard guard(lock);
            run.completions.emplace_back(tag, machine::InterruptTime());
            if (l->next < last) submit(*l, slot);
        });
    };
    for (Lane& lane : lanes) {
        lane.transfers.resize(3);
        std::lock_guard guard(lock);
        for (std::size_t slot = 0; slot < 3; ++slot) submit(lane, slot);
    }
    machine::ThreadRef monitor = machine::CreateMachineThread([&] {
        machine::DelayUntil(FrameStart(first) + 3 * kMs / 10);
        for (int i = 0; i < 100; ++i) {
            {
                std::lock_guard guard(lock);
                run.passes.push_back(machine::InterruptTime());
            }
            machine::Delay(kMs);
        }
        return 0u;
    });
    machine::WaitForObject(monitor.get(), machine::kNever);
    RunTo(last + 20);

    run.seen = fake->seen();
    run.standInFrames = controller->StandInFrames();
    EXPECT_EQ(controller->Shutdown(), STATUS_SUCCESS);
    controller.reset();
    EXPECT_EQ(machine::StopClock(), 0);
    return run;
}

bool Same(const std::vector<Seen>& a, const std::vector<Seen>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Seen& x, const Seen& y) {
        return x.endpoint == y.endpoint && x.frame == y.frame && x.microframe == y.microframe &&
               x.time == y.time && x.size == y.size && x.data == y.data;
    });
}

// A frame that only moves packets may be done by whichever thread's wait moves time there,
// instead of waking the frame thread: the device and the completion routines cannot tell.
TEST(IsochronousStandIn, FramesMovedByAnotherThreadAreTheFrameThreadsOwn) {
    const StreamRun own = RunStream(false);
    const StreamRun served = RunStream(true);
    EXPECT_EQ(own.standInFrames, 0u);
    EXPECT_GT(served.standInFrames, 50u) << "most frames only move packets";
    ASSERT_GT(own.seen.size(), 120u * 8);
    EXPECT_TRUE(Same(own.seen, served.seen)) << "the same packets at the same instants";
    EXPECT_EQ(own.completions, served.completions);
    EXPECT_EQ(own.passes, served.passes);
}

}  // namespace
}  // namespace usbsim::testing
