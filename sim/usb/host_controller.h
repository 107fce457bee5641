// The simulated USB host controller: its ports, its frame schedule and its plug-and-play.
//
// Two machine threads run the bus:
//  - the frame thread keeps the schedule: isochronous packets in their frames and
//    microframes, interrupt packets at microframe boundaries, and every transfer completion
//    (so completion routines run there, one at a time, never under the controller's lock);
//  - the plug-and-play thread tells the listener about arrivals and removals, strictly in the
//    order they happened, one call at a time.
// When nothing is scheduled the frame thread sleeps without a deadline; otherwise it wakes at
// the frame or microframe boundaries where it has work. In real time it follows the wall
// clock; in virtual time a test steps the bus by waiting until the moment it wants to see.
//
// Isochronous transfers (BusDevice::SubmitIsochronous):
//  - At high speed an endpoint with bInterval b moves one packet every 2^(b-1) microframes
//    (b above 4 counts as 4: one packet per frame), so packet k of a transfer runs in frame
//    StartFrame + k / n, microframe (k % n) * 8 / n, with n = packets per frame; at full speed
//    packet k runs in frame StartFrame + k. NumberOfPackets must be a multiple of n.
//  - All packets of a frame run at the start of that frame, in microframe order; an OUT
//    packet's bytes are read then, not at submission. What an IN packet records (lengths
//    clipped to the buffer, overruns) is described in device_model.h. Where two transfers of
//    one endpoint cover the same microframe, the earlier-scheduled one moves its packet; the
//    other's packet is not accessed (USBD_STATUS_ISO_NOT_ACCESSED_BY_HW).
//  - A transfer completes at the start of the frame after its last one, after the transfers
//    that ended before it; those ending in the same frame complete in submission order.
//    Hdr.Status is USBD_STATUS_SUCCESS unless every packet failed (then
//    USBD_STATUS_ISOCH_REQUEST_FAILED with STATUS_UNSUCCESSFUL); ErrorCount counts the
//    failed packets.
//  - A start frame at or before the current frame, or more than USBD_ISO_START_FRAME_RANGE
//    frames ahead, completes promptly with USBD_STATUS_BAD_START_FRAME and
//    STATUS_UNSUCCESSFUL, every packet not accessed. With USBD_START_ISO_TRANSFER_ASAP the
//    controller picks the frame after the endpoint's last scheduled transfer, or the next
//    frame when that has passed, and writes it to StartFrame.
//  - Refused (a failure returned, no completion, Hdr.Status saying why): a URB that is not an
//    isochronous transfer or is shorter than its packets, no packets or more than 1024, a
//    packet outside the buffer, an OUT packet longer than the endpoint moves per interval, a
//    pipe handle that names no isochronous endpoint of the selected settings, or a direction
//    flag that does not match the endpoint.
//
// Interrupt (and bulk) transfers (BusDevice::SubmitInterrupt) queue per endpoint and move no
// earlier than the microframe after their submission, one per microframe and endpoint: an IN
// transfer takes the device's oldest queued packet, an OUT transfer is offered to the device,
// which may take it, refuse it (NAK: offered again next microframe) or stall.
//
// Removal: after a surprise removal (Detach with surprise, the device leaving the bus, a
// port cycle) every pending transfer completes with STATUS_NO_SUCH_DEVICE and
// USBD_STATUS_DEVICE_GONE, and so does every later submission (still asynchronously), and
// then the listener hears DeviceRemoved(surprise = true). An orderly removal calls
// DeviceRemoved(surprise = false) while the device is still there, then takes it off the bus.
// A port cycle brings the same device back, as a new BusDevice, after the port cycle delay.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/usb_bus.h"
#include "sim/usb/device_model.h"

namespace usbsim {

namespace detail {
class Core;
}

// What a test can see of the isochronous IN transfers (HostController::ReadIsochronousInLog).
struct IsochronousInRecord {
    machine::Time time;  // interrupt time of its acceptance
    const void* buffer;  // its TransferBuffer
    std::uint32_t packets;
};
struct IsochronousInLog {
    std::vector<IsochronousInRecord> accepted;  // since the log was started, in order
    // Accepted transfers whose completion routine has not been called yet, now and at most.
    std::uint32_t outstanding = 0;
    std::uint32_t peakOutstanding = 0;  // since the log was started
};

class HostController {
public:
    struct Options {
        unsigned ports = 4;
        // How long a device stays away when its port is cycled.
        machine::Time portCycleDelay = 100 * machine::kTicksPerMillisecond;
        // In virtual time, a frame whose only work is moving isochronous packets is done by the
        // thread whose wait moves time to it, without waking the frame thread (the same calls
        // at the same instants; see machine::StandInStep). False: the frame thread does every
        // frame itself, for comparing.
        bool standIns = true;
    };

    // The listener must outlive Shutdown (or the controller).
    explicit HostController(kernel::usb::BusListener& listener);
    HostController(kernel::usb::BusListener& listener, Options options);
    ~HostController();  // shuts down
    HostController(const HostController&) = delete;
    HostController& operator=(const HostController&) = delete;

    // Starts the frame and plug-and-play threads (STATUS_INSUFFICIENT_RESOURCES when a
    // thread cannot start, STATUS_INVALID_DEVICE_STATE when started already).
    NTSTATUS Start();

    // Plugs the model into a port (0 to ports - 1) and enumerates it. Returns once the
    // listener's DeviceArrived has returned: STATUS_SUCCESS, or STATUS_DEVICE_DATA_ERROR when
    // the device's descriptors cannot be enumerated (the port stays empty). Called on one of
    // the controller's threads (from a listener or a completion routine) it only queues the
    // arrival and returns STATUS_PENDING. STATUS_DEVICE_BUSY when the port is taken (also
    // by a device due back after a port cycle) or the model is plugged in elsewhere,
    // STATUS_INVALID_PARAMETER for a port that does not exist or no model,
    // STATUS_INVALID_DEVICE_STATE when not running.
    NTSTATUS Attach(std::shared_ptr<DeviceModel> model, unsigned port);

    // Unplugs the port's device: a surprise removal (the device is gone at once) or an orderly
    // one. Returns once the listener's DeviceRemoved has returned (queues and returns
    // STATUS_PENDING on a controller thread). A device waiting to come back after a port
    // cycle or re-enumeration simply stays away. STATUS_NO_SUCH_DEVICE when the port is empty.
    NTSTATUS Detach(unsigned port, bool surprise);

    // Removes every device (surprise removals, heard by the listener) and ends both threads.
    // Afterwards BusDevices still held fail every request and refuse submissions with
    // STATUS_NO_SUCH_DEVICE. STATUS_INVALID_DEVICE_STATE when called on a controller thread.
    NTSTATUS Shutdown();

    // Frames whose packets a stand-in moved for the frame thread (see Options::standIns).
    std::uint64_t StandInFrames() const;

    // Test hook over the isochronous IN transfers of every device: starts the log afresh
    // (nothing accepted, the peak at the transfers outstanding now; from then on each accepted
    // transfer is recorded, those completing at once too) and reads it.
    void StartIsochronousInLog();
    IsochronousInLog ReadIsochronousInLog() const;

private:
    std::shared_ptr<detail::Core> core_;
};

}  // namespace usbsim
