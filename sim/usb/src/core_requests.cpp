// Requests of a BusDevice and what a device does through its link: submissions, pipe
// resets and aborts, configuration and setting changes, device packets and fault injection.
#include <algorithm>
#include <cstring>

#include "sim/usb/src/core.h"
#include "sim/usb/src/iso_rules.h"

namespace usbsim::detail {

namespace {

// Bulk endpoints share the interrupt path: SubmitInterrupt and SendInterrupt accept either type
// and refuse control and isochronous endpoints.
bool IsInterruptOrBulk(const EndpointInfo& info) {
    return info.type() == USB_ENDPOINT_TYPE_INTERRUPT || info.type() == USB_ENDPOINT_TYPE_BULK;
}

// Checked before the pipe or the connection is looked at. A URB for a disconnected device passes
// no other shape check, yet FinishIsoUrb walks NumberOfPackets descriptors, so Hdr.Length must
// cover them all. The count is bounded before it enters the size calculation.
bool IsoUrbShapeValid(const URB_ISOCH_TRANSFER* urb) {
    return urb->Hdr.Function == URB_FUNCTION_ISOCH_TRANSFER && urb->NumberOfPackets >= 1 &&
           urb->NumberOfPackets <= 1024 &&
           urb->Hdr.Length >= offsetof(URB_ISOCH_TRANSFER, IsoPacket) +
                                  sizeof(USBD_ISO_PACKET_DESCRIPTOR) * urb->NumberOfPackets;
}

// Rounds up to the next microframe boundary, strictly after the given time: 2.5 microframes gives
// 3, and exactly 3 gives 4. Work queued during a microframe is therefore not eligible within that
// same one.
std::uint64_t MicroframeAfter(machine::Time time) {
    return time / kTicksPerMicroframe + 1;
}

}  // namespace

// A negative filter field places no restriction, and the fields that are set must both match. The
// interface number comes from the endpoint's slot, not from the transfer, so it follows whatever
// info the slot holds now.
bool Device::Matches(const EndpointFilter& filter, std::uint8_t address) const {
    if (filter.address >= 0 && filter.address != address) return false;
    if (filter.interfaceNumber >= 0 &&
        endpoints[EndpointSlot(address)].info.interfaceNumber != filter.interfaceNumber)
        return false;
    return true;
}

// Takes a recycled Transfer if there is one, otherwise grows the pool, which keeps ownership;
// callers handle raw pointers. The caller holds lock_, which also keeps seq values unique and
// rising in order of acceptance.
Transfer* Core::NewTransferLocked(Device& device, Transfer::Kind kind, std::uint8_t endpoint) {
    Transfer* t;
    if (free_.empty()) {
        pool_.push_back(std::make_unique<Transfer>());
        t = pool_.back().get();
    } else {
        t = free_.back();
        free_.pop_back();
    }
    *t = Transfer{};
    t->kind = kind;
    t->endpoint = endpoint;
    t->in = USB_ENDPOINT_DIRECTION_IN(endpoint);
    t->seq = nextSeq_++;
    // The shared reference keeps the Device alive until the transfer is reset, while the raw owner
    // pointer is what the cancel and drain code compares. The Device must already be held by a
    // shared_ptr for shared_from_this to work.
    t->device = device.shared_from_this();
    t->owner = &device;
    return t;
}

// Outstanding IN transfers are counted even while logging is off. NoteCompletingLocked decrements
// without looking at the logging flag, so counting only when logging would unbalance the two.
void Core::NoteIsoAcceptedLocked(const Transfer& t) {
    if (!t.in) return;
    const std::uint32_t outstanding = ++isoInLog_.outstanding;
    if (!isoInLogging_) return;
    isoInLog_.peakOutstanding = std::max(isoInLog_.peakOutstanding, outstanding);
    isoInLog_.accepted.push_back(
        {machine::InterruptTime(), t.urb->TransferBuffer, t.urb->NumberOfPackets});
}

void Core::NoteCompletingLocked(const Transfer& t) {
    if (t.kind == Transfer::Kind::kIsochronous && t.in) --isoInLog_.outstanding;
}

void Core::StartIsochronousInLog() {
    std::lock_guard guard(lock_);
    isoInLogging_ = true;
    isoInLog_.accepted.clear();
    // The peak starts from the transfers already in flight, not from zero: with 3 outstanding at
    // the start, the log reports a peak of at least 3. The outstanding count itself must not be
    // reset, since those transfers will still decrement it.
    isoInLog_.peakOutstanding = isoInLog_.outstanding;
}

IsochronousInLog Core::ReadIsochronousInLog() const {
    std::lock_guard guard(lock_);
    return isoInLog_;
}

// The transfer must already be out of its pending queue and have its final status. Wake time 0 is
// never in the future, so the frame thread is asked to run at once.
void Core::QueueCompletionLocked(Transfer* t) {
    completing_.push_back(t);
    WakeFrameThreadLocked(0);
}

// Ends matching transfers without waiting for their callbacks; CancelAndWait adds the wait. Idle
// transfers move to completing_ immediately. A busy one is only marked and stays queued, because
// the model is still working with it.
void Core::EndPendingLocked(Device& device, EndpointFilter filter, NTSTATUS status,
                            USBD_STATUS usbStatus) {
    for (Endpoint& ep : device.endpoints) {
        if (!ep.active || !device.Matches(filter, ep.info.address)) continue;
        for (auto it = ep.pending.begin(); it != ep.pending.end();) {
            Transfer* t = *it;
            // Already ended by an earlier call; skipping it keeps the status it was given first.
            if (t->fate == Transfer::Fate::kLeaving) {
                ++it;
                continue;
            }
            t->Fix(Transfer::Fate::kLeaving, status, usbStatus);
            if (t->busy) {
                ++it;  // the frame thread moves it on when the model is done with it
                continue;
            }
            it = ep.pending.erase(it);
            QueueCompletionLocked(t);
        }
    }
}

// A transfer counts as outstanding from submission until its callback has returned, so all three
// places it can sit are searched: the pending queues, completing_ and inCallback_. Inactive
// endpoints are searched too, since a busy transfer can remain on one after a setting change.
bool Core::HasOutstandingLocked(const Device& device, EndpointFilter filter,
                                std::uint64_t seqLimit) const {
    auto matches = [&](const Transfer* t) {
        return t->owner == &device && t->seq < seqLimit && device.Matches(filter, t->endpoint);
    };
    for (const Endpoint& ep : device.endpoints)
        if (std::any_of(ep.pending.begin(), ep.pending.end(), matches)) return true;
    return std::any_of(completing_.begin(), completing_.end(), matches) ||
           std::any_of(inCallback_.begin(), inCallback_.end(), matches);
}

// The waiter lives on this stack while drainWaiters_ holds its address, so the wait has no
// timeout: returning early would leave a dangling pointer. The check and the registration share
// one lock hold, so the last transfer cannot finish unnoticed between them.
void Core::WaitForDrain(const Device& device, EndpointFilter filter, std::uint64_t seqLimit) {
    DrainWaiter waiter{&device, filter, seqLimit};
    {
        std::lock_guard guard(lock_);
        if (!HasOutstandingLocked(device, filter, seqLimit)) return;
        drainWaiters_.push_back(&waiter);
    }
    machine::WaitForObject(&waiter.done, machine::kNever);
}

// Cancels the matching transfers and, on other threads, returns once their callbacks are done.
// Call it without lock_, which it takes itself.
void Core::CancelAndWait(Device& device, EndpointFilter filter) {
    if (machine::CurrentThread() != frameThreadRecord_.load()) {
        std::uint64_t limit;
        {
            std::lock_guard guard(lock_);
            // Transfers accepted from here on get a seq of at least this limit and are not waited
            // for. Without it, a completion routine that keeps resubmitting could hold the wait
            // open forever. With nextSeq_ at 50, only transfers up to 49 matter.
            limit = nextSeq_;
            EndPendingLocked(device, filter, STATUS_CANCELLED, USBD_STATUS_CANCELED);
        }
        WaitForDrain(device, filter, limit);
        return;
    }

    // On the frame thread, inside a completion routine: nothing is busy, and the frame thread
    // cannot wait for itself, so the matching transfers complete here, those already finished
    // first.
    std::vector<Transfer*> local;
    {
        std::lock_guard guard(lock_);
        auto mine = [&](const Transfer* t) {
            return t->owner == &device && device.Matches(filter, t->endpoint);
        };
        for (auto it = completing_.begin(); it != completing_.end();) {
            if (mine(*it)) {
                // These already have their result, so they complete with that status rather than
                // as cancelled.
                local.push_back(*it);
                it = completing_.erase(it);
            } else {
                ++it;
            }
        }
        for (Endpoint& ep : device.endpoints) {
            if (!ep.active || !device.Matches(filter, ep.info.address)) continue;
            for (auto it = ep.pending.begin(); it != ep.pending.end();) {
                Transfer* t = *it;
                if (t->busy) {
                    if (t->fate != Transfer::Fate::kLeaving)
                        t->Fix(Transfer::Fate::kLeaving, STATUS_CANCELLED, USBD_STATUS_CANCELED);
                    ++it;
                    continue;
                }
                if (t->fate != Transfer::Fate::kLeaving)
                    t->Fix(Transfer::Fate::kLeaving, STATUS_CANCELLED, USBD_STATUS_CANCELED);
                local.push_back(t);
                it = ep.pending.erase(it);
            }
        }
        // Once out of the queues, the transfers would be invisible to HasOutstandingLocked.
        // Listing them in inCallback_ under the same lock hold keeps a drain on another thread
        // waiting until each callback has run.
        inCallback_.insert(inCallback_.end(), local.begin(), local.end());
        for (const Transfer* t : local) NoteCompletingLocked(*t);
    }
    for (Transfer* t : local) {
        // Runs without lock_, because the completion routine may submit again and the submit
        // methods take that lock. The lock is retaken only to retire the transfer.
        Complete(t);
        std::lock_guard guard(lock_);
        FinishCallbackLocked(t);
    }
}

// Works out which endpoint each slot should have from the configuration and the chosen alternates,
// then changes only the slots that differ. Configuration 0 leaves every wanted entry null, which
// deactivates all endpoints. The pointers refer into device.layout, which must not change during
// the call.
void Core::ActivateEndpointsLocked(Device& device) {
    std::array<const EndpointInfo*, kEndpointSlots> wanted{};
    if (device.configuration != 0) {
        for (std::size_t i = 0; i < device.alternates.size(); ++i) {
            const AlternateSetting* setting =
                device.layout.Find(static_cast<std::uint8_t>(i), device.alternates[i]);
            if (!setting) continue;
            for (const EndpointInfo& e : setting->endpoints) wanted[EndpointSlot(e.address)] = &e;
        }
    }
    for (std::size_t slot = 0; slot < kEndpointSlots; ++slot) {
        Endpoint& ep = device.endpoints[slot];
        const EndpointInfo* want = wanted[slot];
        const bool same = ep.active && want && want->address == ep.info.address &&
                          want->attributes == ep.info.attributes &&
                          want->maxPacketSize == ep.info.maxPacketSize &&
                          want->interval == ep.info.interval &&
                          want->interfaceNumber == ep.info.interfaceNumber;
        // An endpoint with an identical description keeps its pending transfers and queued
        // packets, so changing one interface does not disturb the others.
        if (same) continue;
        if (ep.active) {
            // Must come before ep.info is overwritten, because the filter is matched against the
            // old address. It also catches transfers that were submitted after the caller's
            // CancelAndWait returned.
            EndPendingLocked(device, EndpointFilter::One(ep.info.address), STATUS_CANCELLED,
                             USBD_STATUS_CANCELED);
            ep.fromDevice.clear();
            ep.injected.clear();
        }
        ep.halted = false;
        ep.active = want != nullptr;
        if (want) {
            ep.info = *want;
            ep.packetsPerFrame = IsoPacketsPerFrame(device.speed, want->interval);
        }
    }
}

// Value 0 deconfigures the device. The steps are check, cancel, ask the model, then commit. lock_
// and the model's calls lock are never held together here, and the connection is tested again
// after each gap because the device can go away in between. If the model refuses, the old
// configuration stays, but its transfers have already been cancelled.
NTSTATUS Core::SelectConfiguration(Device& device, std::uint8_t value) {
    {
        std::lock_guard guard(lock_);
        if (!device.IsConnected()) return STATUS_NO_SUCH_DEVICE;
        if (value != 0 && value != device.layout.configurationValue)
            return STATUS_INVALID_PARAMETER;
    }
    CancelAndWait(device, EndpointFilter::All());
    NTSTATUS status;
    {
        std::lock_guard calls(device.model->calls);
        if (!device.IsConnected()) return STATUS_NO_SUCH_DEVICE;
        status = device.model->model->SetConfiguration(value);
    }
    if (!NT_SUCCESS(status)) return status;
    std::lock_guard guard(lock_);
    if (!device.IsConnected()) return STATUS_NO_SUCH_DEVICE;
    device.configuration = value;
    // Each interface starts at alternate setting 0, indexed by interface number: two interfaces
    // give {0, 0}. Deconfiguring empties the list.
    device.alternates.assign(value != 0 ? device.layout.interfaceCount : 0, 0);
    ActivateEndpointsLocked(device);
    return STATUS_SUCCESS;
}

// Follows the same sequence as SelectConfiguration, but cancels only the transfers of this one
// interface and requires a configured device.
NTSTATUS Core::SelectInterface(Device& device, std::uint8_t interfaceNumber, std::uint8_t setting) {
    {
        std::lock_guard guard(lock_);
        if (!device.IsConnected()) return STATUS_NO_SUCH_DEVICE;
        if (device.configuration == 0) return STATUS_INVALID_DEVICE_STATE;
        if (!device.layout.Find(interfaceNumber, setting)) return STATUS_INVALID_PARAMETER;
    }
    CancelAndWait(device, EndpointFilter::Interface(interfaceNumber));
    NTSTATUS status;
    {
        std::lock_guard calls(device.model->calls);
        if (!device.IsConnected()) return STATUS_NO_SUCH_DEVICE;
        status = device.model->model->SetInterface(interfaceNumber, setting);
    }
    if (!NT_SUCCESS(status)) return status;
    std::lock_guard guard(lock_);
    if (!device.IsConnected()) return STATUS_NO_SUCH_DEVICE;
    if (device.configuration == 0 || interfaceNumber >= device.alternates.size())
        return STATUS_INVALID_DEVICE_STATE;  // deconfigured meanwhile
    device.alternates[interfaceNumber] = setting;
    ActivateEndpointsLocked(device);
    return STATUS_SUCCESS;
}

// Clears the host's halt flag under lock_, then tells the model under its own lock. Pending
// transfers are not cancelled; that is the work of AbortPipe.
NTSTATUS Core::ResetPipe(Device& device, std::uint8_t endpoint) {
    {
        std::lock_guard guard(lock_);
        if (!device.IsConnected()) return STATUS_NO_SUCH_DEVICE;
        Endpoint& ep = device.EndpointAt(endpoint);
        // The slot must be active and hold exactly this address; a deactivated slot still keeps
        // its old info, so comparing the address alone would not be enough.
        if (!ep.active || ep.info.address != endpoint) return STATUS_INVALID_PARAMETER;
        ep.halted = false;
    }
    std::lock_guard calls(device.model->calls);
    if (!device.IsConnected()) return STATUS_NO_SUCH_DEVICE;
    device.model->model->ResetPipe(endpoint);
    return STATUS_SUCCESS;
}

NTSTATUS Core::AbortPipe(Device& device, std::uint8_t endpoint) {
    {
        std::lock_guard guard(lock_);
        const Endpoint& ep = device.EndpointAt(endpoint);
        if (!ep.active || ep.info.address != endpoint)
            return device.IsConnected() ? STATUS_INVALID_PARAMETER : STATUS_NO_SUCH_DEVICE;
    }
    CancelAndWait(device, EndpointFilter::One(endpoint));
    // The device may have gone during the wait, so the connection decides the result again.
    return device.IsConnected() ? STATUS_SUCCESS : STATUS_NO_SUCH_DEVICE;
}

// STATUS_PENDING means the URB was taken and its result arrives through done, even if it is
// already bound to fail. Any other status is a refusal, and done is not called.
NTSTATUS Core::SubmitIsochronous(Device& device, URB_ISOCH_TRANSFER* urb,
                                 kernel::usb::TransferCompletion done) {
    if (!urb || !done) return STATUS_INVALID_PARAMETER;
    if (!IsoUrbShapeValid(urb)) {
        urb->Hdr.Status = USBD_STATUS_INVALID_PARAMETER;
        return STATUS_INVALID_PARAMETER;
    }
    std::lock_guard guard(lock_);
    // Once the frame thread has ended, a queued completion would have nothing to run it, so the
    // URB is refused even for a disconnected device.
    if (frameEnded_) {
        urb->Hdr.Status = USBD_STATUS_DEVICE_GONE;
        return STATUS_NO_SUCH_DEVICE;
    }
    std::uint8_t address = 0;
    const bool handleOk = kernel::usb::EndpointOfPipeHandle(urb->PipeHandle, &address);
    if (!device.IsConnected()) {
        Transfer* t = NewTransferLocked(device, Transfer::Kind::kIsochronous, address);
        // The direction comes from the URB because the address stays 0 when the pipe handle cannot
        // be decoded. It must be set before NoteIsoAcceptedLocked, so that accepting and
        // completing count alike.
        t->in = (urb->TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
        t->urb = urb;
        t->isoDone = std::move(done);
        t->Fix(Transfer::Fate::kLeaving, STATUS_NO_SUCH_DEVICE, USBD_STATUS_DEVICE_GONE);
        urb->Hdr.Status = USBD_STATUS_PENDING;
        NoteIsoAcceptedLocked(*t);
        QueueCompletionLocked(t);
        return STATUS_PENDING;
    }
    Endpoint& ep = device.EndpointAt(address);
    if (!handleOk || !ep.active || ep.info.address != address ||
        ep.info.type() != USB_ENDPOINT_TYPE_ISOCHRONOUS) {
        urb->Hdr.Status = USBD_STATUS_INVALID_PIPE_HANDLE;
        return STATUS_INVALID_PARAMETER;
    }
    const USBD_STATUS check = CheckIsoUrb(urb, ep.info, ep.packetsPerFrame);
    if (USBD_ERROR(check)) {
        urb->Hdr.Status = check;
        return STATUS_INVALID_PARAMETER;
    }

    const FrameIndex current = FrameIndexAt(machine::InterruptTime());
    FrameIndex start;
    // An ASAP transfer starts in the next frame or right after the last one queued, and the chosen
    // frame is written back to the URB. With current 100 and a queued transfer ending in frame
    // 105, it starts in 106.
    if (urb->TransferFlags & USBD_START_ISO_TRANSFER_ASAP) {
        start = current + 1;
        for (const Transfer* other : ep.pending) start = std::max(start, other->lastFrame + 1);
        urb->StartFrame = FrameNumberOf(start);
    } else {
        start = FrameIndexOf(urb->StartFrame, current);
    }

    Transfer* t = NewTransferLocked(device, Transfer::Kind::kIsochronous, address);
    t->urb = urb;
    t->isoDone = std::move(done);
    t->packetsPerFrame = ep.packetsPerFrame;
    t->startFrame = start;
    // CheckIsoUrb has made sure the packets fill whole frames, so the division is exact and at
    // least 1. For example, 24 packets at 8 per frame from frame 106 end in frame 108.
    t->lastFrame = start + static_cast<FrameIndex>(urb->NumberOfPackets / ep.packetsPerFrame) - 1;
    urb->Hdr.Status = USBD_STATUS_PENDING;
    urb->ErrorCount = 0;
    NoteIsoAcceptedLocked(*t);
    // The start must lie from current + 1 to current + USBD_ISO_START_FRAME_RANGE, for ASAP starts
    // too. A miss is reported through the callback, and it uses up no injected failure because
    // that step comes later.
    if (start <= current || start > current + USBD_ISO_START_FRAME_RANGE) {
        t->Fix(Transfer::Fate::kLeaving, STATUS_UNSUCCESSFUL, USBD_STATUS_BAD_START_FRAME);
        QueueCompletionLocked(t);
        return STATUS_PENDING;
    }
    if (!ep.injected.empty()) {
        t->Fix(Transfer::Fate::kFailed, ep.injected.front().status, ep.injected.front().usbStatus);
        ep.injected.pop_front();
    }
    // Keeps the queue sorted by start frame. Only a strictly later start is passed over, so
    // transfers with equal starts stay in submission order.
    auto at = std::find_if(ep.pending.begin(), ep.pending.end(),
                           [&](const Transfer* other) { return other->startFrame > start; });
    ep.pending.insert(at, t);
    WakeFrameThreadLocked(static_cast<std::uint64_t>(start) * kMicroframesPerFrame);
    return STATUS_PENDING;
}

// Serves interrupt and bulk pipes. A null buffer is allowed only with length 0. For a disconnected
// device the endpoint is not checked; the transfer is accepted and completes with
// USBD_STATUS_DEVICE_GONE.
NTSTATUS Core::SubmitInterrupt(Device& device, std::uint8_t endpoint, void* buffer,
                               std::uint32_t length, kernel::usb::PipeCompletion done) {
    if (!done || (!buffer && length != 0)) return STATUS_INVALID_PARAMETER;
    std::lock_guard guard(lock_);
    if (frameEnded_) return STATUS_NO_SUCH_DEVICE;
    Endpoint& ep = device.EndpointAt(endpoint);
    const bool connected = device.IsConnected();
    if (connected && (!ep.active || ep.info.address != endpoint || !IsInterruptOrBulk(ep.info)))
        return STATUS_INVALID_PARAMETER;
    Transfer* t = NewTransferLocked(device, Transfer::Kind::kInterrupt, endpoint);
    t->buffer = static_cast<std::uint8_t*>(buffer);
    t->length = length;
    t->pipeDone = std::move(done);
    t->eligible = MicroframeAfter(machine::InterruptTime());
    if (!connected) {
        t->Fix(Transfer::Fate::kLeaving, STATUS_NO_SUCH_DEVICE, USBD_STATUS_DEVICE_GONE);
        QueueCompletionLocked(t);
        return STATUS_PENDING;
    }
    ep.pending.push_back(t);
    std::uint64_t when = EndpointNextWorkLocked(ep);
    if (when != kNoWork) WakeFrameThreadLocked(when);
    return STATUS_PENDING;
}

// Queues a copy of the data, so the caller's span need not outlive the call, and no host transfer
// has to be waiting. False means nothing was queued. An empty packet is valid, but one larger than
// the endpoint moves per interval is refused.
bool Core::SendInterrupt(Device& device, std::uint8_t endpoint,
                         std::span<const std::uint8_t> data) {
    std::lock_guard guard(lock_);
    if (!device.IsConnected() || frameEnded_) return false;
    Endpoint& ep = device.EndpointAt(endpoint);
    if (!ep.active || ep.info.address != endpoint || !ep.info.isIn() ||
        !IsInterruptOrBulk(ep.info) || data.size() > ep.info.bytesPerInterval())
        return false;
    ep.fromDevice.push_back({std::vector<std::uint8_t>(data.begin(), data.end()),
                             MicroframeAfter(machine::InterruptTime())});
    std::uint64_t when = EndpointNextWorkLocked(ep);
    if (when != kNoWork) WakeFrameThreadLocked(when);
    return true;
}

void Core::SetHalted(Device& device, std::uint8_t endpoint, bool halted) {
    std::lock_guard guard(lock_);
    if (!device.IsConnected()) return;
    Endpoint& ep = device.EndpointAt(endpoint);
    if (!ep.active || ep.info.address != endpoint) return;
    ep.halted = halted;
    // Isochronous submissions set their own wake time from the start frame, so only the other
    // types need their next work recalculated here.
    if (ep.info.type() == USB_ENDPOINT_TYPE_ISOCHRONOUS) return;
    std::uint64_t when = EndpointNextWorkLocked(ep);
    if (when != kNoWork) WakeFrameThreadLocked(when);
}

// On an isochronous endpoint the failure goes to the earliest transfer still running, or waits for
// the next one submitted with a valid start frame. With two running transfers, two calls fail one
// each and a third is kept. On other endpoints it is queued and the schedule is recalculated.
void Core::FailTransfer(Device& device, std::uint8_t endpoint, NTSTATUS status,
                        USBD_STATUS usbStatus) {
    std::lock_guard guard(lock_);
    if (!device.IsConnected()) return;
    Endpoint& ep = device.EndpointAt(endpoint);
    if (!ep.active || ep.info.address != endpoint) return;
    if (ep.info.type() == USB_ENDPOINT_TYPE_ISOCHRONOUS) {
        for (Transfer* t : ep.pending) {
            if (t->fate == Transfer::Fate::kRunning) {
                t->Fix(Transfer::Fate::kFailed, status, usbStatus);
                return;
            }
        }
        ep.injected.push_back({status, usbStatus});
        return;
    }
    ep.injected.push_back({status, usbStatus});
    std::uint64_t when = EndpointNextWorkLocked(ep);
    if (when != kNoWork) WakeFrameThreadLocked(when);
}

}  // namespace usbsim::detail
