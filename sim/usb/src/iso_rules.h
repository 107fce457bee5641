// The arithmetic of isochronous transfers, apart from any schedule: how many packets an
// endpoint moves per frame, which URBs the controller takes, what it records for a received
// packet, and how a finished URB reports.
#pragma once

#include <cstdint>

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/usb_types.h"
#include "sim/usb/descriptor_layout.h"
#include "sim/usb/device_model.h"

namespace usbsim::detail {

// Packets per frame: at high speed 8 / 2^(bInterval - 1) with bInterval taken as 1 to 4; at
// full speed 1.
std::uint32_t IsoPacketsPerFrame(Speed speed, std::uint8_t interval);

// USBD_STATUS_SUCCESS when the controller takes the URB for the endpoint, or the status it
// refuses it with.
USBD_STATUS CheckIsoUrb(URB_ISOCH_TRANSFER* urb, const EndpointInfo& endpoint,
                        std::uint32_t packetsPerFrame);

// What the host records of an IN packet the device sent into a packet of `capacity` bytes
// (its Length) with `room` bytes left in the transfer buffer from its Offset.
IsoInResult RecordIsoIn(IsoInResult sent, std::uint32_t capacity, std::uint32_t room);

// Finishes a URB whose first `packetsRun` packets have run: the others are marked not
// accessed (an IN packet with length 0), ErrorCount counts the failed packets, and Hdr.Status
// is `usbStatus` when the transfer ended with a status of its own (ownStatus), otherwise
// success unless every packet failed. Returns the request status.
NTSTATUS FinishIsoUrb(URB_ISOCH_TRANSFER* urb, bool in, std::uint32_t packetsRun, bool ownStatus,
                      NTSTATUS status, USBD_STATUS usbStatus);

}  // namespace usbsim::detail
