/*
 * Holds the isochronous rules as functions without state of their own: they work only on their
 * arguments and, when finishing, write results into the URB. A URB is checked on submission, its
 * IN packets are recorded as they arrive, and its totals are set at the end.
 */
#include "sim/usb/src/iso_rules.h"

#include <algorithm>
#include <cstddef>

namespace usbsim::detail {

// At high speed, intervals 1, 2, 3 and 4 give 8, 4, 2 and 1; 0 counts as 1. The result is never 0,
// so CheckIsoUrb can divide by it.
std::uint32_t IsoPacketsPerFrame(Speed speed, std::uint8_t interval) {
    if (speed == Speed::Full) return 1;
    unsigned exponent = std::clamp<unsigned>(interval, 1, 4) - 1;
    return 8u >> exponent;
}

USBD_STATUS CheckIsoUrb(URB_ISOCH_TRANSFER* urb, const EndpointInfo& endpoint,
                        std::uint32_t packetsPerFrame) {
    if (urb->Hdr.Function != URB_FUNCTION_ISOCH_TRANSFER) return USBD_STATUS_INVALID_PARAMETER;
    const std::uint32_t packets = urb->NumberOfPackets;
    if (packets == 0 || packets > 1024 || packets % packetsPerFrame != 0)
        return USBD_STATUS_INVALID_PARAMETER;
    if (urb->Hdr.Length <
        offsetof(URB_ISOCH_TRANSFER, IsoPacket) + sizeof(USBD_ISO_PACKET_DESCRIPTOR) * packets)
        return USBD_STATUS_INVALID_PARAMETER;
    const bool in = (urb->TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
    if (in != endpoint.isIn()) return USBD_STATUS_INVALID_PARAMETER;
    if (!urb->TransferBuffer && urb->TransferBufferLength != 0)
        return USBD_STATUS_INVALID_PARAMETER;
    for (std::uint32_t k = 0; k < packets; ++k) {
        const USBD_ISO_PACKET_DESCRIPTOR* p = IsoPacketAt(urb, k);
        // Subtracting avoids overflow in Offset + Length. With a 1000-byte buffer, offset 900 and
        // length 200 fail because only 100 bytes remain.
        if (p->Offset > urb->TransferBufferLength ||
            p->Length > urb->TransferBufferLength - p->Offset)
            return USBD_STATUS_INVALID_PARAMETER;
        if (!in && p->Length > endpoint.bytesPerInterval()) return USBD_STATUS_INVALID_PARAMETER;
    }
    return USBD_STATUS_SUCCESS;
}

IsoInResult RecordIsoIn(IsoInResult sent, std::uint32_t capacity, std::uint32_t room) {
    IsoInResult recorded;
    recorded.length = std::min(sent.length, room);
    recorded.status = sent.status;
    // An error status from the device is kept; only a successful packet can become an overrun.
    if (USBD_SUCCESS(sent.status) && sent.length > capacity)
        recorded.status = USBD_STATUS_DATA_OVERRUN;
    return recorded;
}

NTSTATUS FinishIsoUrb(URB_ISOCH_TRANSFER* urb, bool in, std::uint32_t packetsRun, bool ownStatus,
                      NTSTATUS status, USBD_STATUS usbStatus) {
    const std::uint32_t packets = urb->NumberOfPackets;
    std::uint32_t errors = 0;
    for (std::uint32_t k = 0; k < packets; ++k) {
        USBD_ISO_PACKET_DESCRIPTOR* p = IsoPacketAt(urb, k);
        // With 24 packets and 16 run, packets 16 to 23 are marked here and count as errors.
        if (k >= packetsRun) {
            p->Status = USBD_STATUS_ISO_NOT_ACCESSED_BY_HW;
            if (in) p->Length = 0;
        }
        if (USBD_ERROR(p->Status)) ++errors;
    }
    urb->ErrorCount = errors;
    // ErrorCount is already set, so it is valid for cancelled or failed transfers too.
    if (ownStatus) {
        urb->Hdr.Status = usbStatus;
        return status;
    }
    if (errors == packets) {
        urb->Hdr.Status = USBD_STATUS_ISOCH_REQUEST_FAILED;
        return STATUS_UNSUCCESSFUL;
    }
    urb->Hdr.Status = USBD_STATUS_SUCCESS;
    return STATUS_SUCCESS;
}

}  // namespace usbsim::detail
