// The arithmetic of isochronous transfers: packets per frame, which URBs are taken, what is
// recorded for a received packet, and how a finished URB reports.
#include "sim/usb/src/iso_rules.h"

#include <gtest/gtest.h>

#include "sim/usb/tests/usb_test_support.h"

namespace usbsim::detail {
namespace {

using testing::IsoTransfer;

// At high speed the interval is an exponent: the period is 2^(interval - 1) microframes, so
// interval 3 gives 8 / 4 = 2 packets in a frame. Interval 0 counts as 1, and from 4 upwards the
// result stays at 1, as the 9 row shows. Full speed has no microframes, so its interval is
// ignored.
TEST(IsoRules, PacketsPerFrameFollowTheIntervalAtHighSpeedOnly) {
    struct Case {
        Speed speed;
        std::uint8_t interval;
        std::uint32_t perFrame;
    } cases[] = {
        {Speed::High, 0, 8}, {Speed::High, 1, 8}, {Speed::High, 2, 4}, {Speed::High, 3, 2},
        {Speed::High, 4, 1}, {Speed::High, 9, 1}, {Speed::Full, 1, 1}, {Speed::Full, 4, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsoPacketsPerFrame(c.speed, c.interval), c.perFrame)
            << "interval " << int(c.interval);
}

// Two limits apply to a received packet. The length is cut to the room left in the transfer
// buffer, while the overrun status depends on the packet's own 336 bytes. So 400 bytes sent with
// 1000 left are recorded as 400, and with 336 left as 336, both flagged. A status the device
// reported itself wins over the overrun.
TEST(IsoRules, ReceivedLengthIsClippedToTheBufferAndOverrunsAreFlagged) {
    // A 336-byte packet with 1000 bytes left in the transfer buffer unless said otherwise.
    struct Case {
        const char* what;
        IsoInResult sent;
        // Counted from the packet's offset to the end of the transfer buffer, so it can exceed the
        // packet's own length.
        std::uint32_t room;
        IsoInResult recorded;
    } cases[] = {
        {"empty", {0, USBD_STATUS_SUCCESS}, 1000, {0, USBD_STATUS_SUCCESS}},
        {"six frames", {288, USBD_STATUS_SUCCESS}, 1000, {288, USBD_STATUS_SUCCESS}},
        {"exactly the packet", {336, USBD_STATUS_SUCCESS}, 1000, {336, USBD_STATUS_SUCCESS}},
        {"odd length", {100, USBD_STATUS_SUCCESS}, 1000, {100, USBD_STATUS_SUCCESS}},
        {"over-long, buffer has room",
         {400, USBD_STATUS_SUCCESS},
         1000,
         {400, USBD_STATUS_DATA_OVERRUN}},
        {"over-long, last packet",
         {400, USBD_STATUS_SUCCESS},
         336,
         {336, USBD_STATUS_DATA_OVERRUN}},
        {"device error kept", {50, USBD_STATUS_XACT_ERROR}, 1000, {50, USBD_STATUS_XACT_ERROR}},
        {"device error kept when over-long",
         {500, USBD_STATUS_XACT_ERROR},
         1000,
         {500, USBD_STATUS_XACT_ERROR}},
    };
    for (const Case& c : cases) {
        IsoInResult r = RecordIsoIn(c.sent, 336, c.room);
        EXPECT_EQ(r.length, c.recorded.length) << c.what;
        EXPECT_EQ(r.status, c.recorded.status) << c.what;
    }
}

// Every row starts from a valid URB of eight 336-byte packets and changes one thing, so a refusal
// can be traced to that change.
TEST(IsoRules, UrbChecks) {
    EndpointInfo in{0x81, USB_ENDPOINT_TYPE_ISOCHRONOUS, 392, 1, 0};
    EndpointInfo out{0x02, USB_ENDPOINT_TYPE_ISOCHRONOUS, 392, 1, 0};
    struct Case {
        const char* what;
        std::uint8_t endpoint;
        std::function<void(IsoTransfer&)> change;
        USBD_STATUS expected;
    };
    // Packet 7 starts at 7 * 336 = 2352 and ends at 2688, exactly the buffer's length, so moving
    // it by one byte is enough to be refused. The offset 0xFFFFFFF0 tests wrap-around: adding 336
    // in 32 bits gives 320, which would look as if it fitted.
    const Case cases[] = {
        {"IN as built", 0x81, [](IsoTransfer&) {}, USBD_STATUS_SUCCESS},
        {"OUT as built", 0x02, [](IsoTransfer&) {}, USBD_STATUS_SUCCESS},
        {"IN packet longer than the endpoint (the host only offers room)", 0x81,
         [](IsoTransfer& t) {
             // Packets still start 336 bytes apart, so the last now ends at 2352 + 400 = 2752. The
             // stated length must grow past the original 2688, or the buffer rule would refuse the
             // URB before the endpoint's 392-byte limit could matter.
             t.urb()->TransferBufferLength = 8 * 500;
             for (int k = 0; k < 8; ++k) t.packet(k)->Length = 400;
         },
         USBD_STATUS_SUCCESS},
        {"OUT packet longer than the endpoint", 0x02,
         [](IsoTransfer& t) { t.packet(3)->Length = 393; }, USBD_STATUS_INVALID_PARAMETER},
        {"packet past the buffer", 0x81, [](IsoTransfer& t) { t.packet(7)->Offset += 1; },
         USBD_STATUS_INVALID_PARAMETER},
        {"offset past the buffer", 0x81, [](IsoTransfer& t) { t.packet(7)->Offset = 0xFFFFFFF0; },
         USBD_STATUS_INVALID_PARAMETER},
        {"packets not a whole frame", 0x81, [](IsoTransfer& t) { t.urb()->NumberOfPackets = 7; },
         USBD_STATUS_INVALID_PARAMETER},
        {"direction flag against the endpoint", 0x81,
         [](IsoTransfer& t) { t.urb()->TransferFlags = USBD_TRANSFER_DIRECTION_OUT; },
         USBD_STATUS_INVALID_PARAMETER},
        {"header shorter than its packets", 0x81,
         [](IsoTransfer& t) { t.urb()->Hdr.Length = static_cast<std::uint16_t>(GetIsoUrbSize(4)); },
         USBD_STATUS_INVALID_PARAMETER},
        {"not an isochronous URB", 0x81, [](IsoTransfer& t) { t.urb()->Hdr.Function = 9; },
         USBD_STATUS_INVALID_PARAMETER},
        {"no buffer", 0x81, [](IsoTransfer& t) { t.urb()->TransferBuffer = nullptr; },
         USBD_STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        IsoTransfer t(c.endpoint, 0x2000, 8, 336);
        c.change(t);
        // The 8 is the number of packets per frame, which is what makes a count of 7 invalid.
        EXPECT_EQ(CheckIsoUrb(t.urb(), c.endpoint == 0x81 ? in : out, 8), c.expected) << c.what;
    }
}

// ErrorCount adds the packets that ran and failed to those that did not run: two good packets out
// of four still give 2. The URB as a whole fails only if that sum reaches all four, unless the
// caller supplies a status of its own.
TEST(IsoRules, FinishedUrbCountsFailedPacketsAndFailsOnlyWhenAllFailed) {
    struct Case {
        const char* what;
        std::vector<USBD_STATUS> ran;  // statuses of the packets that ran
        // When true, the status pair passed to FinishIsoUrb is reported as it is; when false, the
        // result is worked out from the packets.
        bool ownStatus;
        NTSTATUS status;
        USBD_STATUS hdr;
        std::uint32_t errors;
    };
    const USBD_STATUS ok = USBD_STATUS_SUCCESS, bad = USBD_STATUS_XACT_ERROR;
    const Case cases[] = {
        {"all good", {ok, ok, ok, ok}, false, STATUS_SUCCESS, USBD_STATUS_SUCCESS, 0},
        {"one bad", {ok, bad, ok, ok}, false, STATUS_SUCCESS, USBD_STATUS_SUCCESS, 1},
        {"all bad",
         {bad, bad, bad, bad},
         false,
         STATUS_UNSUCCESSFUL,
         USBD_STATUS_ISOCH_REQUEST_FAILED,
         4},
        {"half ran, rest not accessed", {ok, ok}, false, STATUS_SUCCESS, USBD_STATUS_SUCCESS, 2},
        {"cancelled half-way", {ok, ok}, true, STATUS_CANCELLED, USBD_STATUS_CANCELED, 2},
        {"none ran", {}, false, STATUS_UNSUCCESSFUL, USBD_STATUS_ISOCH_REQUEST_FAILED, 4},
    };
    for (const Case& c : cases) {
        IsoTransfer t(0x81, 0x2000, 4, 10);
        for (std::size_t k = 0; k < c.ran.size(); ++k) {
            t.packet(k)->Status = c.ran[k];
            // Differs from the 10 bytes reserved for the packet, as a received length may.
            t.packet(k)->Length = 7;
        }
        // The cancelled pair is passed in every row, so the rows with ownStatus false also prove
        // that it is ignored there.
        NTSTATUS s = FinishIsoUrb(t.urb(), true, static_cast<std::uint32_t>(c.ran.size()),
                                  c.ownStatus, STATUS_CANCELLED, USBD_STATUS_CANCELED);
        EXPECT_EQ(s, c.status) << c.what;
        EXPECT_EQ(t.urb()->Hdr.Status, c.hdr) << c.what;
        EXPECT_EQ(t.urb()->ErrorCount, c.errors) << c.what;
        // Packets that did not run still hold the requested length of 10, which must become 0 so
        // that nobody takes the untouched buffer for received data.
        for (std::size_t k = c.ran.size(); k < 4; ++k) {
            EXPECT_EQ(t.packet(k)->Status, USBD_STATUS_ISO_NOT_ACCESSED_BY_HW) << c.what;
            EXPECT_EQ(t.packet(k)->Length, 0u) << c.what;
        }
    }
}

}  // namespace
}  // namespace usbsim::detail
