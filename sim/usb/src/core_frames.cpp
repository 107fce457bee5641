// The frame thread: frame and microframe boundaries, the packets that run at them, and every
// completion.
#include <algorithm>
#include <cstring>

#include "sim/usb/src/core.h"
#include "sim/usb/src/iso_rules.h"

namespace usbsim::detail {

namespace {

bool IsIsochronous(const Endpoint& ep) {
    return ep.info.type() == USB_ENDPOINT_TYPE_ISOCHRONOUS;
}

void MarkNotAccessed(USBD_ISO_PACKET_DESCRIPTOR* packet, bool in) {
    packet->Status = USBD_STATUS_ISO_NOT_ACCESSED_BY_HW;
    if (in) packet->Length = 0;
}

}  // namespace

std::uint32_t Core::FrameThreadMain() {
    frameThreadRecord_.store(machine::CurrentThread());
    // The bus is hardware: on the wall clock it runs ahead of every thread of the machine.
    machine::CurrentThread()->RunAsHardware();
    std::unique_lock work(frameWork_);
    std::unique_lock lock(lock_);
    while (!frameStop_) {
        DrainCompletions(lock);
        const std::uint64_t nowMicro = machine::InterruptTime() / kTicksPerMicroframe;
        while (!frameStop_) {
            const std::uint64_t next = NextWorkLocked();
            if (next > nowMicro) break;
            processedMicro_ = next;  // the boundaries before it had nothing to do
            ProcessBoundary(next, lock);
        }
        processedMicro_ = std::max(processedMicro_, nowMicro);
        if (frameStop_ || !completing_.empty()) continue;

        const std::uint64_t next = NextWorkLocked();
        const machine::Time deadline =
            next == kNoWork ? machine::kNever : next * kTicksPerMicroframe;
        frameDeadline_ = deadline;
        frameAsleep_ = true;
        lock.unlock();
        work.unlock();
        machine::Waitable* wake = &frameWake_;
        machine::WaitForObjectsUntil(&wake, 1, false, deadline,
                                     options_.standIns ? this : nullptr);
        work.lock();
        lock.lock();
        frameAsleep_ = false;
    }
    DrainCompletions(lock);
    frameEnded_ = true;
    return 0;
}

bool Core::OnlyPacketsAtLocked(std::uint64_t micro) const {
    if (micro % kMicroframesPerFrame != 0) return false;
    const auto frame = static_cast<FrameIndex>(micro / kMicroframesPerFrame);
    for (const auto& device : devices_) {
        for (const Endpoint& ep : device->endpoints) {
            if (!ep.active) continue;
            if (!IsIsochronous(ep)) {
                if (device->IsConnected() && EndpointNextWorkLocked(ep) <= micro) return false;
                continue;
            }
            for (const Transfer* t : ep.pending)
                if (t->lastFrame < frame || t->fate != Transfer::Fate::kRunning) return false;
        }
    }
    return true;
}

bool Core::Run(machine::Time now, machine::Time* next) {
    std::unique_lock work(frameWork_, std::try_to_lock);
    if (!work.owns_lock()) return false;
    std::unique_lock lock(lock_);
    // What the frame thread does when it wakes at `now`, as long as that is moving packets.
    const std::uint64_t nowMicro = now / kTicksPerMicroframe;
    for (;;) {
        if (frameStop_ || !completing_.empty()) return false;
        const std::uint64_t due = NextWorkLocked();
        if (due > nowMicro) break;
        if (!OnlyPacketsAtLocked(due)) return false;
        processedMicro_ = due;
        ProcessBoundary(due, lock, false);
        standInFrames_.fetch_add(1, std::memory_order_relaxed);
    }
    if (frameStop_ || !completing_.empty()) return false;
    processedMicro_ = std::max(processedMicro_, nowMicro);
    const std::uint64_t due = NextWorkLocked();
    frameDeadline_ = due == kNoWork ? machine::kNever : due * kTicksPerMicroframe;
    *next = frameDeadline_;
    return true;
}

// A thread that is awake needs no signal, since it works out its deadline again before it sleeps.
// Lowering frameDeadline_ spares repeated signals: after a wake for microframe 40, a request for
// microframe 60 returns at once.
void Core::WakeFrameThreadLocked(std::uint64_t micro) {
    const machine::Time due = micro * kTicksPerMicroframe;
    if (!frameAsleep_ || due >= frameDeadline_) return;
    frameDeadline_ = due;
    frameWake_.Set();
}

// The result is always later than processedMicro_. For an isochronous endpoint with
// processedMicro_ at 17 and 8 microframes to a frame, the next frame is 17 / 8 + 1 = 3, so a head
// starting in frame 2 or 3 gives microframe 24 and one starting in frame 5 gives 40. A transfer
// past its last frame still counts, because it is collected at the next frame boundary.
std::uint64_t Core::EndpointNextWorkLocked(const Endpoint& ep) const {
    if (!ep.active || ep.pending.empty()) return kNoWork;
    if (IsIsochronous(ep)) {
        const FrameIndex nextFrame =
            static_cast<FrameIndex>(processedMicro_ / kMicroframesPerFrame) + 1;
        const FrameIndex frame = std::max(ep.pending.front()->startFrame, nextFrame);
        return static_cast<std::uint64_t>(frame) * kMicroframesPerFrame;
    }
    const std::uint64_t head = std::max(ep.pending.front()->eligible, processedMicro_ + 1);
    // A halt, an injected failure or an OUT transfer can be dealt with as soon as the head is
    // eligible. An IN transfer also needs a packet from the device; without one it sets no
    // deadline, so whatever adds the packet has to wake the thread.
    if (ep.halted || !ep.injected.empty() || !ep.info.isIn()) return head;
    if (ep.fromDevice.empty()) return kNoWork;
    return std::max(head, ep.fromDevice.front().eligible);
}

std::uint64_t Core::NextWorkLocked() const {
    std::uint64_t next = kNoWork;
    for (const auto& device : devices_) {
        // DisconnectLocked has already ended the transfers of such a device, and those that were
        // busy are finished by ApplyWorkLocked, so it needs no more boundaries.
        if (!device->IsConnected()) continue;
        for (const Endpoint& ep : device->endpoints)
            next = std::min(next, EndpointNextWorkLocked(ep));
    }
    return next;
}

void Core::ProcessBoundary(std::uint64_t micro, std::unique_lock<std::mutex>& lock, bool drain) {
    work_.clear();
    if (micro % kMicroframesPerFrame == 0) {
        const auto frame = static_cast<FrameIndex>(micro / kMicroframesPerFrame);
        // What ended before this frame is reported before anything of this frame runs.
        CollectIsoCompletionsLocked(frame);
        if (drain) DrainCompletions(lock);
        BuildIsoWorkLocked(frame);
    }
    BuildInterruptWorkLocked(micro);
    if (!work_.empty()) {
        std::stable_sort(work_.begin(), work_.end(), [](const WorkItem& a, const WorkItem& b) {
            return a.microframe < b.microframe;
        });
        lock.unlock();
        RunWork();
        lock.lock();
        ApplyWorkLocked(micro);
    }
    if (drain) DrainCompletions(lock);
}

void Core::CollectIsoCompletionsLocked(FrameIndex frame) {
    scratch_.clear();
    for (const auto& device : devices_) {
        for (Endpoint& ep : device->endpoints) {
            if (!ep.active || !IsIsochronous(ep)) continue;
            for (auto it = ep.pending.begin(); it != ep.pending.end();) {
                // A transfer covering frames 10 to 12 is taken off at frame 13. One with an
                // injected failure also waits for its last frame, as only the frame numbers and
                // busy are tested here.
                if ((*it)->lastFrame < frame && !(*it)->busy) {
                    scratch_.push_back(*it);
                    it = ep.pending.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    // Transfers from different endpoints are reported in the order they ended, and those ending in
    // the same frame in the order they were submitted.
    std::sort(scratch_.begin(), scratch_.end(), [](const Transfer* a, const Transfer* b) {
        return a->lastFrame != b->lastFrame ? a->lastFrame < b->lastFrame : a->seq < b->seq;
    });
    completing_.insert(completing_.end(), scratch_.begin(), scratch_.end());
}

void Core::BuildIsoWorkLocked(FrameIndex frame) {
    for (const auto& device : devices_) {
        if (!device->IsConnected()) continue;
        for (Endpoint& ep : device->endpoints) {
            if (!ep.active || !IsIsochronous(ep)) continue;
            // Bit n stands for microframe n. When transfers of one endpoint overlap in a frame,
            // the one earlier in pending gets the microframe and the other's packet is marked as
            // not accessed.
            unsigned used = 0;  // microframes of this frame in which the endpoint moved a packet
            for (Transfer* t : ep.pending) {
                // The queue is ordered by start frame, so no later entry can have begun either.
                if (t->startFrame > frame) break;
                if (t->lastFrame < frame || t->fate != Transfer::Fate::kRunning) continue;
                const std::uint32_t perFrame = t->packetsPerFrame;
                // Packets are numbered from the start frame: with a start at 100 and 8 packets per
                // frame, frame 103 runs packets 24 to 31. With 4 per frame they fall in
                // microframes 0, 2, 4 and 6.
                const auto first = static_cast<std::uint32_t>(frame - t->startFrame) * perFrame;
                for (std::uint32_t i = 0; i < perFrame; ++i) {
                    const std::uint32_t k = first + i;
                    const unsigned microframe = i * (kMicroframesPerFrame / perFrame);
                    USBD_ISO_PACKET_DESCRIPTOR* packet = IsoPacketAt(t->urb, k);
                    if (used & (1u << microframe)) {
                        MarkNotAccessed(packet, t->in);
                        continue;
                    }
                    used |= 1u << microframe;
                    // A halted endpoint answers without a call to the model. The microframe is
                    // used up all the same, so an overlapping transfer does not get it.
                    if (ep.halted) {
                        packet->Status = USBD_STATUS_STALL_PID;
                        if (t->in) packet->Length = 0;
                        continue;
                    }
                    work_.push_back({t, k, frame, microframe});
                    t->busy = true;
                }
                // This counts the packets whose turn has come, including those stalled or not
                // accessed; Complete passes it to FinishIsoUrb.
                t->packetsRun = first + perFrame;
            }
        }
    }
}

// At most one transfer per endpoint moves data in a microframe, and it is the head of the queue,
// so submission order is kept.
void Core::BuildInterruptWorkLocked(std::uint64_t micro) {
    const auto frame = static_cast<FrameIndex>(micro / kMicroframesPerFrame);
    const auto microframe = static_cast<unsigned>(micro % kMicroframesPerFrame);
    for (const auto& device : devices_) {
        if (!device->IsConnected()) continue;
        for (Endpoint& ep : device->endpoints) {
            if (!ep.active || IsIsochronous(ep) || ep.pending.empty()) continue;
            Transfer* head = ep.pending.front();
            if (head->eligible > micro) continue;
            if (ep.halted) {
                // A halt ends all the transfers at the front that are already eligible, not just
                // the head. The loop stops at the first one whose turn has not come.
                while (!ep.pending.empty() && ep.pending.front()->eligible <= micro) {
                    Transfer* t = ep.pending.front();
                    ep.pending.pop_front();
                    t->Fix(Transfer::Fate::kLeaving, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID);
                    QueueCompletionLocked(t);
                }
                continue;
            }
            // An injected failure uses up one transfer and comes before any data; a packet waiting
            // from the device stays queued for the next transfer.
            if (!ep.injected.empty()) {
                ep.pending.pop_front();
                head->Fix(Transfer::Fate::kLeaving, ep.injected.front().status,
                          ep.injected.front().usbStatus);
                ep.injected.pop_front();
                QueueCompletionLocked(head);
                continue;
            }
            if (!ep.info.isIn()) {
                // The transfer stays at the front of pending while the model is asked, so a later
                // one cannot overtake it if the answer is a NAK.
                head->busy = true;
                work_.push_back({head, 0, frame, microframe});
                continue;
            }
            if (ep.fromDevice.empty() || ep.fromDevice.front().eligible > micro) continue;
            const std::vector<std::uint8_t>& bytes = ep.fromDevice.front().bytes;
            const auto size = static_cast<std::uint32_t>(bytes.size());
            // A packet ends one transfer whatever its size, and an empty packet completes it with
            // zero bytes. If 64 bytes meet an 8-byte buffer, 8 are copied, the transfer reports an
            // overrun and the other 56 are dropped with the packet.
            head->transferred = std::min(size, head->length);
            if (head->transferred != 0) std::memcpy(head->buffer, bytes.data(), head->transferred);
            if (size > head->length) {
                head->status = STATUS_UNSUCCESSFUL;
                head->usbStatus = USBD_STATUS_DATA_OVERRUN;
            }
            ep.fromDevice.pop_front();
            ep.pending.pop_front();
            QueueCompletionLocked(head);
        }
    }
}

// Runs without lock_, taking the model's call lock for each item. The connection is tested again
// for each item, because the device may leave between two of them.
void Core::RunWork() {
    for (const WorkItem& w : work_) {
        Transfer* t = w.transfer;
        Device& device = *t->device;
        std::lock_guard calls(device.model->calls);
        DeviceModel& model = *device.model->model;
        if (t->kind == Transfer::Kind::kInterrupt) {
            // A device that left meanwhile takes nothing; the transfer completes as gone.
            t->outcome = device.IsConnected()
                             ? model.InterruptOut(t->endpoint, {t->buffer, t->length})
                             : InterruptOutcome::Nak();
            continue;
        }
        USBD_ISO_PACKET_DESCRIPTOR* packet = IsoPacketAt(t->urb, w.packet);
        if (!device.IsConnected()) {
            MarkNotAccessed(packet, t->in);
            continue;
        }
        auto* bytes = static_cast<std::uint8_t*>(t->urb->TransferBuffer) + packet->Offset;
        const std::uint32_t frameNumber = FrameNumberOf(w.frame);
        if (t->in) {
            // For an IN packet Length is the capacity on the way in and the received size on the
            // way out, so it is read before the call and overwritten after it.
            const std::uint32_t capacity = packet->Length;
            const std::uint32_t room = t->urb->TransferBufferLength - packet->Offset;
            const IsoInResult sent =
                model.IsochronousIn(t->endpoint, frameNumber, w.microframe, {bytes, capacity});
            const IsoInResult recorded = RecordIsoIn(sent, capacity, room);
            packet->Length = recorded.length;
            packet->Status = recorded.status;
        } else {
            packet->Status =
                model.IsochronousOut(t->endpoint, frameNumber, w.microframe,
                                     std::span<const std::uint8_t>(bytes, packet->Length));
        }
    }
}

// The queue may have changed while the lock was released, so the transfer is searched for, and
// nothing happens if it is no longer there.
void Core::RemovePending(Endpoint& ep, Transfer* t) {
    auto it = std::find(ep.pending.begin(), ep.pending.end(), t);
    if (it != ep.pending.end()) ep.pending.erase(it);
}

void Core::ApplyWorkLocked(std::uint64_t micro) {
    for (const WorkItem& w : work_) {
        Transfer* t = w.transfer;
        // The first item clears the flag and settles the transfer; without this test a cancelled
        // transfer with eight packets would be queued for completion eight times.
        if (!t->busy) continue;  // an isochronous transfer with several packets in the step
        t->busy = false;
        Endpoint& ep = t->device->EndpointAt(t->endpoint);
        // A fate fixed while the model was working wins over the model's answer, so even an
        // acknowledged transfer completes as cancelled.
        if (t->fate == Transfer::Fate::kLeaving) {  // cancelled or gone during the step
            RemovePending(ep, t);
            QueueCompletionLocked(t);
            continue;
        }
        // A running isochronous transfer stays in pending until CollectIsoCompletionsLocked finds
        // its last frame over.
        if (t->kind != Transfer::Kind::kInterrupt) continue;
        switch (t->outcome.kind) {
            case InterruptOutcome::Kind::kNak:
                // The transfer keeps its place at the front and is offered again in the next
                // microframe.
                t->eligible = micro + 1;
                continue;
            case InterruptOutcome::Kind::kAck:
                t->transferred = t->length;
                break;
            case InterruptOutcome::Kind::kStall:
                // The transfers queued behind this one are ended by BuildInterruptWorkLocked,
                // which finds the endpoint halted at a later boundary.
                ep.halted = true;
                t->Fix(Transfer::Fate::kLeaving, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID);
                break;
            case InterruptOutcome::Kind::kFail:
                t->Fix(Transfer::Fate::kLeaving, t->outcome.status, t->outcome.usbStatus);
                break;
        }
        RemovePending(ep, t);
        QueueCompletionLocked(t);
    }
    work_.clear();
}

// Takes one transfer at a time and looks at the queue again afterwards, since a completion routine
// may change it. While its routine runs, the transfer is listed in inCallback_.
void Core::DrainCompletions(std::unique_lock<std::mutex>& lock) {
    while (!completing_.empty()) {
        Transfer* t = completing_.front();
        completing_.pop_front();
        inCallback_.push_back(t);
        NoteCompletingLocked(*t);
        lock.unlock();
        Complete(t);
        lock.lock();
        FinishCallbackLocked(t);
    }
}

// The local reference keeps the device alive until the routine has returned, and if it is the last
// one the device is destroyed outside the lock. The callback is moved out so that the pooled
// transfer does not hold on to what it captured.
void Core::Complete(Transfer* t) {
    std::shared_ptr<Device> device = std::move(t->device);
    t->device = nullptr;
    if (t->kind == Transfer::Kind::kIsochronous) {
        const NTSTATUS status =
            FinishIsoUrb(t->urb, t->in, t->packetsRun, t->fate != Transfer::Fate::kRunning,
                         t->status, t->usbStatus);
        kernel::usb::TransferCompletion done = std::move(t->isoDone);
        t->isoDone = nullptr;
        done(status);
    } else {
        kernel::usb::PipeCompletion done = std::move(t->pipeDone);
        t->pipeDone = nullptr;
        done(t->status, t->usbStatus, t->transferred);
    }
}

// The transfer has to leave inCallback_ and lose its owner before the waiters are checked, so that
// it no longer counts as outstanding.
void Core::FinishCallbackLocked(Transfer* t) {
    auto it = std::find(inCallback_.begin(), inCallback_.end(), t);
    if (it != inCallback_.end()) inCallback_.erase(it);
    t->owner = nullptr;
    free_.push_back(t);
    for (auto w = drainWaiters_.begin(); w != drainWaiters_.end();) {
        DrainWaiter* waiter = *w;
        if (HasOutstandingLocked(*waiter->device, waiter->filter, waiter->seqLimit)) {
            ++w;
            continue;
        }
        // The waiter is unlisted before it is signalled and not touched afterwards, because the
        // woken thread may end its life.
        w = drainWaiters_.erase(w);
        waiter->done.Set();
    }
}

}  // namespace usbsim::detail
