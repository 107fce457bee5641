// The device side of the simulated bus: what a USB device model implements, and the link
// through which a model acts on the bus by itself.
//
// Calls into one model are serialised: the controller never runs two of them at once, but
// they come from different threads (transfers from the controller's frame thread, standard
// requests from the thread that made them, attach and detach from its plug-and-play thread).
// A model call must not wait: it runs inside the bus's schedule. A model may use its link from
// any thread, including from inside its own callbacks.
//
// Isochronous IN packets, and what the host records of them:
//  - The model fills at most the packet's Length bytes (the size the driver reserved for the
//    packet) and returns the length it sent, which may be more (a babbling device), fewer, or
//    0, and a USB status.
//  - The packet's Length becomes the model's length clipped to what is left of the transfer
//    buffer from the packet's Offset, so a driver that reserves 336 bytes per packet inside
//    one larger buffer does see a received length above 336. No byte past the packet's own
//    Length is ever written; the bytes between are left as they were.
//  - A length above the packet's Length turns the packet's status into
//    USBD_STATUS_DATA_OVERRUN (unless the model gave an error status of its own). Like any
//    failed packet it counts in ErrorCount; the transfer fails as a whole only when every
//    packet failed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/usb_types.h"

namespace usbsim {

enum class Speed { Full, High };

struct IsoInResult {
    std::uint32_t length = 0;  // bytes the device sent
    USBD_STATUS status = USBD_STATUS_SUCCESS;
};

// What the device does with an interrupt OUT packet.
struct InterruptOutcome {
    enum class Kind {
        kAck,    // taken: the transfer completes with every byte transferred
        kNak,    // not taken yet: offered again at the next microframe until it is cancelled
        kStall,  // the endpoint halts; the transfer fails with USBD_STATUS_STALL_PID and so does
                 // every later one until the host resets the pipe
        kFail,   // this transfer fails with the given statuses; the endpoint carries on
    };
    Kind kind = Kind::kAck;
    NTSTATUS status = STATUS_SUCCESS;
    USBD_STATUS usbStatus = USBD_STATUS_SUCCESS;

    static InterruptOutcome Ack() { return {}; }
    static InterruptOutcome Nak() { return {Kind::kNak, STATUS_SUCCESS, USBD_STATUS_SUCCESS}; }
    static InterruptOutcome Stall() {
        return {Kind::kStall, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID};
    }
    static InterruptOutcome Fail(NTSTATUS status, USBD_STATUS usbStatus) {
        return {Kind::kFail, status, usbStatus};
    }
};

// The device's hold on the bus for one attachment (from arrival to removal). Once the
// attachment has ended every call does nothing (and SendInterrupt returns false), so a model
// may keep its link and use it from its own threads without care for timing.
class DeviceLink {
public:
    virtual ~DeviceLink() = default;

    virtual bool IsConnected() const = 0;
    // The bus's current frame number.
    virtual std::uint32_t CurrentFrame() const = 0;

    // Queues one packet on an interrupt (or bulk) IN endpoint of the selected settings. Queued
    // packets go, oldest first, to the oldest IN transfer pending on the endpoint, at most one
    // per microframe and no earlier than the microframe after the packet was queued. False
    // (nothing queued) when the endpoint is not an IN endpoint of the selected settings or the
    // packet is longer than the endpoint moves in one interval. A packet longer than the
    // transfer's buffer fills the buffer and fails the transfer with
    // USBD_STATUS_DATA_OVERRUN. Packets still queued when the endpoint goes away (setting
    // change, removal) are dropped.
    virtual bool SendInterrupt(std::uint8_t endpointAddress,
                               std::span<const std::uint8_t> packet) = 0;

    // Fault injection.
    //
    // Halts the endpoint or clears the halt (the host clears it too when it resets the pipe).
    // While halted, isochronous packets fail with USBD_STATUS_STALL_PID without reaching the
    // model, and interrupt transfers fail with it at the next microframe.
    virtual void SetHalted(std::uint8_t endpointAddress, bool halted) = 0;
    // Fails the endpoint's next transfer as a whole: the oldest transfer pending on it that has
    // not been failed already, or else the next one submitted. An isochronous transfer still
    // completes at its end frame, its packets from the next frame on left unrun
    // (USBD_STATUS_ISO_NOT_ACCESSED_BY_HW); an interrupt transfer completes at its next
    // microframe. Its request status and URB status are the given ones.
    virtual void FailTransfer(std::uint8_t endpointAddress, NTSTATUS status,
                              USBD_STATUS usbStatus) = 0;

    // Leaves the bus for good, as if pulled out: a surprise removal; the port is empty after.
    virtual void LeaveBus() = 0;
    // Leaves the bus (a surprise removal) and arrives again after `delay`, as a device does
    // after a firmware restart; the model may present different descriptors then.
    virtual void Reenumerate(machine::Time delay) = 0;
};

class DeviceModel {
public:
    virtual ~DeviceModel() = default;

    // The device is on the bus (after a reset, unconfigured) or has left it. A model gets a
    // fresh link at every arrival.
    virtual void Attached(std::shared_ptr<DeviceLink> link) = 0;
    virtual void Detached() = 0;

    // Read once at each enumeration; the host keeps what it read until the next one.
    virtual Speed speed() const = 0;
    virtual USB_DEVICE_DESCRIPTOR DeviceDescriptor() = 0;
    // The whole descriptor set of the device's configuration.
    virtual std::vector<std::uint8_t> ConfigurationDescriptor() = 0;

    // Standard requests. The host has already checked that the configuration, interface and
    // setting exist; a failure status is the device refusing (a stall of the request).
    // Configuration 0 deconfigures.
    virtual NTSTATUS SetConfiguration(std::uint8_t configurationValue) = 0;
    virtual NTSTATUS SetInterface(std::uint8_t interfaceNumber, std::uint8_t alternateSetting) = 0;
    // The host cleared the endpoint's halt (and reset its data toggle).
    virtual void ResetPipe(std::uint8_t endpointAddress) = 0;

    // One isochronous IN packet, in frame `frame` (the bus frame number) and microframe
    // `microframe` (0 to 7; always 0 at full speed). See the file comment for the lengths.
    virtual IsoInResult IsochronousIn(std::uint8_t endpointAddress, std::uint32_t frame,
                                      unsigned microframe, std::span<std::uint8_t> buffer) = 0;
    // One isochronous OUT packet, read from the driver's buffer during its own microframe.
    // The status returned becomes the packet's.
    virtual USBD_STATUS IsochronousOut(std::uint8_t endpointAddress, std::uint32_t frame,
                                       unsigned microframe, std::span<const std::uint8_t> data) = 0;
    // One interrupt (or bulk) OUT transfer, offered at a microframe boundary.
    virtual InterruptOutcome InterruptOut(std::uint8_t endpointAddress,
                                          std::span<const std::uint8_t> data) = 0;
};

}  // namespace usbsim
