// Ports and plug and play: starting and stopping the controller, arrivals, removals, port
// cycles and re-enumeration, told to the listener in order on the plug-and-play thread.
#include <algorithm>
#include <utility>

#include "sim/usb/src/core.h"

namespace usbsim::detail {

Core::Core(kernel::usb::BusListener& listener, HostController::Options options)
    : listener_(listener), options_(options), ports_(options.ports) {}

Core::~Core() = default;

// Tells callers whether waiting for these threads would make a thread wait for itself. Each thread
// stores its record before it does any work, so calls made from its callbacks are recognised.
bool Core::OnControllerThread() const {
    machine::ThreadRecord* self = machine::CurrentThread();
    return self == frameThreadRecord_.load() || self == pnpThreadRecord_.load();
}

NTSTATUS Core::Start() {
    {
        std::lock_guard guard(lock_);
        if (started_ || stopping_) return STATUS_INVALID_DEVICE_STATE;
        // Starting from the present keeps the frame thread from treating the time since the
        // machine started as a backlog.
        processedMicro_ = machine::InterruptTime() / kTicksPerMicroframe;
        frameStop_ = false;
        frameEnded_ = false;
    }
    // Each thread function holds a reference to the core, so the core cannot be destroyed while
    // either of them is running.
    std::shared_ptr<Core> self = shared_from_this();
    machine::ThreadRef frame =
        machine::CreateMachineThread([self] { return self->FrameThreadMain(); });
    if (!frame) return STATUS_INSUFFICIENT_RESOURCES;
    machine::ThreadRef pnp = machine::CreateMachineThread([self] { return self->PnpThreadMain(); });
    if (!pnp) {
        {
            std::lock_guard guard(lock_);
            // Without the second thread the start is undone: the frame thread is stopped and
            // waited for, and started_ is still false. A new attempt resets the flags set here and
            // by the ending thread.
            frameStop_ = true;
            frameWake_.Set();
        }
        machine::WaitForObject(frame.get(), machine::kNever);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::lock_guard guard(lock_);
    frameThread_ = std::move(frame);
    pnpThread_ = std::move(pnp);
    started_ = true;
    return STATUS_SUCCESS;
}

// Queues a surprise removal for each occupied port, lets the plug-and-play thread work through its
// queue and then stops the frame thread. A second caller queues nothing more but waits for the
// same two threads.
NTSTATUS Core::Shutdown() {
    machine::ThreadRef frame;
    machine::ThreadRef pnp;
    {
        std::lock_guard guard(lock_);
        if (!started_) return STATUS_SUCCESS;
        if (OnControllerThread()) return STATUS_INVALID_DEVICE_STATE;
        if (!stopping_) {
            stopping_ = true;
            for (unsigned p = 0; p < ports_.size(); ++p) {
                Port& port = ports_[p];
                port.reconnectAt = machine::kNever;
                // A port with a model but no device may have an arrival still queued. The removal
                // is queued behind it and names only the port, so it finds the device that arrival
                // creates.
                if (!port.model && !port.device) continue;
                port.model = nullptr;
                if (port.device) DisconnectLocked(*port.device);
                PnpItem item;
                item.kind = PnpItem::Kind::kRemove;
                item.port = p;
                item.surprise = true;
                pnpQueue_.push_back(std::move(item));
            }
            pnpWake_.Set();
        }
        frame = frameThread_;
        pnp = pnpThread_;
    }
    // This thread has to end first, because its removals wait for completion routines that run on
    // the frame thread.
    machine::WaitForObject(pnp.get(), machine::kNever);
    {
        std::lock_guard guard(lock_);
        frameStop_ = true;
        frameWake_.Set();
    }
    machine::WaitForObject(frame.get(), machine::kNever);
    return STATUS_SUCCESS;
}

// Called with the lock held. On a controller thread the item is only queued and the result is
// STATUS_PENDING, as waiting there could block the very thread that has to do the work. Elsewhere
// the lock is released and the call returns the result once the item has been handled.
NTSTATUS Core::QueuePnpLocked(PnpItem item, std::unique_lock<std::mutex>& lock) {
    if (OnControllerThread()) {
        pnpQueue_.push_back(std::move(item));
        pnpWake_.Set();
        return STATUS_PENDING;
    }
    // The ticket lives on this stack, which is sound because the function does not return before
    // done is set, the last thing the plug-and-play thread does with it.
    PnpTicket ticket;
    item.ticket = &ticket;
    pnpQueue_.push_back(std::move(item));
    pnpWake_.Set();
    lock.unlock();
    machine::WaitForObject(&ticket.done, machine::kNever);
    return ticket.result;
}

NTSTATUS Core::Attach(std::shared_ptr<DeviceModel> model, unsigned port) {
    if (!model) return STATUS_INVALID_PARAMETER;
    std::unique_lock lock(lock_);
    if (!started_ || stopping_) return STATUS_INVALID_DEVICE_STATE;
    if (port >= ports_.size()) return STATUS_INVALID_PARAMETER;
    // A model can occupy only one port at a time, and a port counts as taken while its model is
    // away between two attachments.
    for (const Port& other : ports_)
        if (other.model && other.model->model == model) return STATUS_DEVICE_BUSY;
    if (ports_[port].model) return STATUS_DEVICE_BUSY;
    // Filling the slot under the lock reserves the port before the arrival has run. Each attach
    // makes a new slot, so a later comparison of slots can tell a fresh attach from the earlier
    // one, even for the same model.
    ports_[port].model = std::make_shared<ModelSlot>(std::move(model));
    PnpItem item;
    item.kind = PnpItem::Kind::kArrive;
    item.port = port;
    item.model = ports_[port].model;
    return QueuePnpLocked(std::move(item), lock);
}

NTSTATUS Core::Detach(unsigned port, bool surprise) {
    std::unique_lock lock(lock_);
    if (!started_) return STATUS_INVALID_DEVICE_STATE;
    if (port >= ports_.size()) return STATUS_INVALID_PARAMETER;
    Port& p = ports_[port];
    if (!p.model) return STATUS_NO_SUCH_DEVICE;
    // Clearing the model and the due time also calls off a return that was scheduled by a port
    // cycle or re-enumeration.
    p.model = nullptr;
    p.reconnectAt = machine::kNever;
    // A surprise removal ends the transfers at once. In an orderly one the device stays connected
    // until Remove has told the listener.
    if (surprise && p.device) DisconnectLocked(*p.device);
    PnpItem item;
    item.kind = PnpItem::Kind::kRemove;
    item.port = port;
    item.surprise = surprise;
    return QueuePnpLocked(std::move(item), lock);
}

void Core::QueueRemovalLocked(Device& device) {
    PnpItem item;
    item.kind = PnpItem::Kind::kRemove;
    item.port = device.port;
    // The item names this attachment, so it cannot remove a newer device that has taken the port
    // by the time it is handled.
    item.device = device.shared_from_this();
    item.surprise = true;
    pnpQueue_.push_back(std::move(item));
    pnpWake_.Set();
}

// Does nothing the second time, so the several paths to a removal may each call it. It leaves the
// port and devices_ alone; Remove clears those up.
void Core::DisconnectLocked(Device& device) {
    if (!device.IsConnected()) return;
    // RunWork reads this flag without the lock, hence the atomic store; packets not yet run then
    // skip the model.
    device.connected.store(false, std::memory_order_release);
    EndPendingLocked(device, EndpointFilter::All(), STATUS_NO_SUCH_DEVICE, USBD_STATUS_DEVICE_GONE);
    for (Endpoint& ep : device.endpoints) {
        ep.fromDevice.clear();
        ep.injected.clear();
    }
}

// Unlike Reenumerate, this clears the port's model, so the device does not come back by itself.
void Core::LeaveBus(Device& device) {
    std::lock_guard guard(lock_);
    if (!device.IsConnected()) return;
    DisconnectLocked(device);
    Port& port = ports_[device.port];
    if (port.device.get() == &device) {
        port.model = nullptr;
        port.reconnectAt = machine::kNever;
    }
    QueueRemovalLocked(device);
}

void Core::ScheduleReconnectLocked(Device& device, machine::Time delay) {
    DisconnectLocked(device);
    Port& port = ports_[device.port];
    // After a detach the port's model is null or belongs to a newer attach, so it no longer equals
    // the device's slot and no return is scheduled.
    if (!stopping_ && port.device.get() == &device && port.model == device.model) {
        const machine::Time now = machine::InterruptTime();
        // At time 1000 a delay of 500 gives 1500. A delay that would reach or pass kNever becomes
        // kNever, which means no return, instead of overflowing.
        port.reconnectAt = delay >= machine::kNever - now ? machine::kNever : now + delay;
    }
    // The queue is emptied before due times are looked at, so even with a delay of zero the
    // removal comes before the new arrival.
    QueueRemovalLocked(device);
}

void Core::Reenumerate(Device& device, machine::Time delay) {
    std::lock_guard guard(lock_);
    if (!device.IsConnected()) return;
    ScheduleReconnectLocked(device, delay);
}

NTSTATUS Core::CyclePort(Device& device) {
    std::lock_guard guard(lock_);
    if (!device.IsConnected()) return STATUS_NO_SUCH_DEVICE;
    ScheduleReconnectLocked(device, options_.portCycleDelay);
    return STATUS_SUCCESS;
}

// Handles one queued item at a time with the lock released, which is what keeps arrivals and
// removals in order for the listener. Only with an empty queue does it stop or look for devices
// due back.
std::uint32_t Core::PnpThreadMain() {
    pnpThreadRecord_.store(machine::CurrentThread());
    std::unique_lock lock(lock_);
    for (;;) {
        if (!pnpQueue_.empty()) {
            PnpItem item = std::move(pnpQueue_.front());
            pnpQueue_.pop_front();
            lock.unlock();
            NTSTATUS result = STATUS_SUCCESS;
            if (item.kind == PnpItem::Kind::kArrive)
                result = Arrive(item);
            else
                Remove(item);
            PnpTicket* ticket = item.ticket;
            item = PnpItem{};  // drop the references outside the lock
            if (ticket) {
                ticket->result = result;
                ticket->done.Set();  // the waiter may end the ticket's life from here on
            }
            lock.lock();
            continue;
        }
        if (stopping_) break;

        // Devices due back after a port cycle or re-enumeration arrive in the order they
        // became due.
        const machine::Time now = machine::InterruptTime();
        std::vector<std::pair<machine::Time, unsigned>> due;
        machine::Time next = machine::kNever;
        for (unsigned p = 0; p < ports_.size(); ++p) {
            const machine::Time at = ports_[p].reconnectAt;
            if (at == machine::kNever) continue;
            if (at <= now)
                due.emplace_back(at, p);
            else
                next = std::min(next, at);
        }
        // Pairs sort by time and then by port: port 2 due at 100 comes before port 0 due at 150,
        // and equal times go by port number.
        std::sort(due.begin(), due.end());
        for (const auto& [at, p] : due) {
            // Clearing the due time keeps the next pass from queuing the same arrival again.
            ports_[p].reconnectAt = machine::kNever;
            PnpItem item;
            item.kind = PnpItem::Kind::kArrive;
            item.port = p;
            item.model = ports_[p].model;
            pnpQueue_.push_back(std::move(item));
        }
        if (!pnpQueue_.empty()) continue;
        lock.unlock();
        machine::Waitable* wake = &pnpWake_;
        // Sleeps until the earliest return or until an item is queued. Scheduling a return also
        // queues a removal, which wakes the thread, so next is worked out again.
        machine::WaitForObjectsUntil(&wake, 1, false, next);
        lock.lock();
    }
    return 0;
}

// The link is made from a weak reference, so a model that keeps it does not keep the attachment
// alive. Once Attached has been called, a failure here leaves it to Arrive to call Detached.
NTSTATUS Core::Enumerate(Device& device) {
    std::shared_ptr<DeviceLink> link = MakeDeviceLink(device.weak_from_this());
    std::lock_guard calls(device.model->calls);
    DeviceModel& model = *device.model->model;
    model.Attached(std::move(link));
    device.speed = model.speed();
    device.descriptor = model.DeviceDescriptor();
    device.configurationBytes = model.ConfigurationDescriptor();
    if (!IsValidDeviceDescriptor(device.descriptor)) return STATUS_DEVICE_DATA_ERROR;
    return ParseConfiguration(device.configurationBytes, &device.layout);
}

NTSTATUS Core::Arrive(const PnpItem& item) {
    auto device = std::make_shared<Device>(shared_from_this(), item.model, item.port);
    {
        std::lock_guard guard(lock_);
        Port& port = ports_[item.port];
        if (port.device) return STATUS_DEVICE_BUSY;
        // The device is entered before the model is called, so that a detach or a departure during
        // enumeration can find it.
        port.device = device;
        devices_.push_back(device);
    }
    const NTSTATUS status = Enumerate(*device);
    if (!NT_SUCCESS(status)) {
        {
            std::lock_guard guard(lock_);
            DisconnectLocked(*device);
            Port& port = ports_[item.port];
            if (port.device == device) port.device = nullptr;
            if (port.model == item.model) {
                port.model = nullptr;
                port.reconnectAt = machine::kNever;
            }
            // A removal queued for this attachment during enumeration is then ignored by Remove.
            // The listener is told of neither arrival nor removal.
            device->removed = true;
            devices_.erase(std::find(devices_.begin(), devices_.end(), device));
        }
        std::lock_guard calls(item.model->calls);
        item.model->model->Detached();
        return status;
    }
    listener_.DeviceArrived(device);
    return STATUS_SUCCESS;
}

void Core::Remove(const PnpItem& item) {
    std::shared_ptr<Device> device;
    {
        std::lock_guard guard(lock_);
        device = item.device ? item.device : ports_[item.port].device;
        // Two removals may be queued for one attachment, for instance when it leaves by itself and
        // is then detached; the later one ends here.
        if (!device || device->removed) return;
    }
    // An orderly removal of a device that has meanwhile gone by itself is a surprise one.
    const bool surprise = item.surprise || !device->IsConnected();
    // In an orderly removal the listener is told while the device still works. In a surprise one
    // it is told only after the transfers have completed and the model has been detached.
    if (!surprise) listener_.DeviceRemoved(device.get(), false);
    std::uint64_t limit;
    {
        std::lock_guard guard(lock_);
        DisconnectLocked(*device);
        // Taken in the same hold of the lock as the disconnect: with nextSeq_ at 42, the wait
        // covers transfers numbered up to 41.
        limit = nextSeq_;
    }
    // Neither lock_ nor the model's call lock may be held here, since the frame thread needs both
    // to finish the transfers.
    WaitForDrain(*device, EndpointFilter::All(), limit);
    {
        std::lock_guard calls(device->model->calls);
        device->model->model->Detached();
    }
    if (surprise) listener_.DeviceRemoved(device.get(), true);
    // The guard is declared after the local device reference and so is released first; if that
    // reference is the last, the device is destroyed outside the lock.
    std::lock_guard guard(lock_);
    device->removed = true;
    Port& port = ports_[device->port];
    if (port.device == device) port.device = nullptr;
    auto it = std::find(devices_.begin(), devices_.end(), device);
    if (it != devices_.end()) devices_.erase(it);
}

}  // namespace usbsim::detail
