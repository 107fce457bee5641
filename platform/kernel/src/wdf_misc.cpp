// Memory objects, timers, work items and spin locks.
#include <cstdlib>
#include <cstring>

#include "platform/kernel/src/irql.h"
#include "platform/kernel/src/wdf_internal.h"

namespace kernel::wdf {

// Frees only what WdfMemoryCreate allocated. A preallocated buffer stays the caller's and must
// outlive the object.
Memory::~Memory() {
    if (owned) std::free(buffer);
}

Timer::Timer(const WDF_OBJECT_ATTRIBUTES* attributes, Object* parent, const WDF_TIMER_CONFIG& c)
    : Object(kKind, attributes, parent), config(c) {
    WDFTIMER self = reinterpret_cast<WDFTIMER>(handle());
    PFN_WDF_TIMER function = config.EvtTimerFunc;
    // Captures the handle and function by value, so the callback needs nothing from the Timer
    // itself.
    entry.callback = [self, function] { function(self); };
}

// The system's timer map points at the entry inside this object, so it must be taken out first.
// Called from another thread, this also waits out a callback that is running.
void Timer::PrepareForDelete() { CancelTimerEntry(&entry, true); }

void WorkItem::PrepareForDelete() {
    // A work item is deleted only after its callback has run (or was never queued); deleting
    // it from its own callback is allowed and leaves the rest of that callback to finish.
    for (;;) {
        {
            std::lock_guard guard(lock);
            if (!queued && !running) return;
            // There is one worker thread, so if the callback is running on it and this is that
            // thread, the delete comes from inside the callback, and waiting would never end.
            if (running && runningOnWorker && OnSystemWorker()) return;
        }
        // Loops because the callback may have queued the item again while this waited.
        FlushWork();
    }
}

}  // namespace kernel::wdf

using namespace kernel;
using namespace kernel::wdf;

namespace {

// Its address names the calling thread as a spin lock's owner.
thread_local char tSpinLockOwner;

// Null means no parent was named or validation gave none. Timers and work items refuse that; spin
// locks accept it.
Object* ParentFrom(const WDF_OBJECT_ATTRIBUTES* attributes, const char* service) {
    if (!attributes || !attributes->ParentObject) return nullptr;
    return ValidateAny(attributes->ParentObject, service);
}

}  // namespace

extern "C" {

NTSTATUS WdfMemoryCreate(PWDF_OBJECT_ATTRIBUTES attributes, POOL_TYPE, ULONG, size_t size,
                         WDFMEMORY* handle, PVOID* buffer) {
    if (size == 0) return STATUS_INVALID_PARAMETER;
    void* bytes = std::malloc(size);
    if (!bytes) return STATUS_INSUFFICIENT_RESOURCES;
    // From here the object owns the bytes, so the failure path below needs no free of its own. The
    // contents are not initialised.
    auto* memory = new Memory(attributes, nullptr, bytes, size, true);
    NTSTATUS status = ApplyContext(memory, attributes);
    if (!NT_SUCCESS(status)) {
        DeleteObject(memory);
        return status;
    }
    *handle = reinterpret_cast<WDFMEMORY>(memory->handle());
    if (buffer) *buffer = bytes;
    return STATUS_SUCCESS;
}

NTSTATUS WdfMemoryCreatePreallocated(PWDF_OBJECT_ATTRIBUTES attributes, PVOID buffer, size_t size,
                                     WDFMEMORY* handle) {
    if (!buffer || size == 0) return STATUS_INVALID_PARAMETER;
    auto* memory = new Memory(attributes, nullptr, buffer, size, false);
    NTSTATUS status = ApplyContext(memory, attributes);
    if (!NT_SUCCESS(status)) {
        DeleteObject(memory);
        return status;
    }
    *handle = reinterpret_cast<WDFMEMORY>(memory->handle());
    return STATUS_SUCCESS;
}

PVOID WdfMemoryGetBuffer(WDFMEMORY handle, size_t* size) {
    Memory* memory = As<Memory>(handle, "WdfMemoryGetBuffer");
    if (!memory) return nullptr;
    if (size) *size = memory->size;
    return memory->buffer;
}

NTSTATUS WdfMemoryCopyToBuffer(WDFMEMORY handle, size_t offset, PVOID buffer, size_t count) {
    Memory* memory = As<Memory>(handle, "WdfMemoryCopyToBuffer");
    if (!memory || !buffer) return STATUS_INVALID_PARAMETER;
    // Checking the offset first keeps the subtraction from wrapping, which offset + count could
    // do. With size 16 and offset 8, a count of 8 passes and 9 is refused.
    if (offset > memory->size || count > memory->size - offset) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(buffer, static_cast<unsigned char*>(memory->buffer) + offset, count);
    return STATUS_SUCCESS;
}

// The offset applies to the memory object, not to the source buffer, which is read from its start
// and must hold count bytes.
NTSTATUS WdfMemoryCopyFromBuffer(WDFMEMORY handle, size_t offset, PVOID buffer, size_t count) {
    Memory* memory = As<Memory>(handle, "WdfMemoryCopyFromBuffer");
    if (!memory || !buffer) return STATUS_INVALID_PARAMETER;
    if (offset > memory->size || count > memory->size - offset) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(static_cast<unsigned char*>(memory->buffer) + offset, buffer, count);
    return STATUS_SUCCESS;
}

NTSTATUS WdfTimerCreate(PWDF_TIMER_CONFIG config, PWDF_OBJECT_ATTRIBUTES attributes,
                        WDFTIMER* handle) {
    Object* parent = ParentFrom(attributes, "WdfTimerCreate");
    if (!config || !config->EvtTimerFunc || !parent) return STATUS_INVALID_PARAMETER;
    if (config->Period != 0) return STATUS_NOT_SUPPORTED;  // one-shot timers only
    auto* timer = new Timer(attributes, nullptr, *config);
    NTSTATUS status = ApplyContext(timer, attributes);
    if (!NT_SUCCESS(status)) {
        DeleteObject(timer);
        return status;
    }
    *handle = reinterpret_cast<WDFTIMER>(timer->handle());
    return STATUS_SUCCESS;
}

BOOLEAN WdfTimerStart(WDFTIMER handle, LONGLONG dueTime) {
    Timer* timer = As<Timer>(handle, "WdfTimerStart");
    if (!timer) return FALSE;
    // Negative means relative to now: at time 5000000, a dueTime of -10000 gives 5010000. Other
    // values are taken as points on the InterruptTime clock, so 0 is already due and fires at
    // once.
    machine::Time due = dueTime < 0 ? machine::InterruptTime() + machine::Time(-dueTime)
                                    : machine::Time(dueTime);
    // TRUE means the timer was already queued and has been moved to the new time, not that the
    // start succeeded.
    return StartTimerEntry(&timer->entry, due) ? TRUE : FALSE;
}

BOOLEAN WdfTimerStop(WDFTIMER handle, BOOLEAN wait) {
    Timer* timer = As<Timer>(handle, "WdfTimerStop");
    if (!timer) return FALSE;
    // Above PASSIVE_LEVEL the wait is dropped but the timer is still cancelled, so its callback
    // may be running when this returns.
    if (wait && !CheckIrql(PASSIVE_LEVEL, "WdfTimerStop with wait")) wait = FALSE;
    return CancelTimerEntry(&timer->entry, wait != FALSE) ? TRUE : FALSE;
}

WDFOBJECT WdfTimerGetParentObject(WDFTIMER handle) {
    Timer* timer = As<Timer>(handle, "WdfTimerGetParentObject");
    return timer && timer->parent() ? timer->parent()->handle() : nullptr;
}

NTSTATUS WdfWorkItemCreate(PWDF_WORKITEM_CONFIG config, PWDF_OBJECT_ATTRIBUTES attributes,
                           WDFWORKITEM* handle) {
    Object* parent = ParentFrom(attributes, "WdfWorkItemCreate");
    if (!config || !config->EvtWorkItemFunc || !parent) return STATUS_INVALID_PARAMETER;
    auto* item = new WorkItem(attributes, nullptr, *config);
    NTSTATUS status = ApplyContext(item, attributes);
    if (!NT_SUCCESS(status)) {
        DeleteObject(item);
        return status;
    }
    *handle = reinterpret_cast<WDFWORKITEM>(item->handle());
    return STATUS_SUCCESS;
}

void WdfWorkItemEnqueue(WDFWORKITEM handle) {
    WorkItem* item = As<WorkItem>(handle, "WdfWorkItemEnqueue");
    if (!item) return;
    {
        std::lock_guard guard(item->lock);
        if (item->queued) return;  // already waiting to run: nothing more happens
        item->queued = true;
    }
    // Read before queuing, since the callback may run and delete the item at once. Together with
    // the address it tells this item from a later one at the same place.
    std::uint64_t serial = item->serial();
    QueueWork([item, handle, serial] {
        {
            std::lock_guard guard(item->lock);
            // Cleared before the callback, so an enqueue from then on earns another run: three
            // enqueues before this point give one callback, and one more during it gives a second.
            // Setting running under the same lock keeps PrepareForDelete from seeing the item as
            // idle in between.
            item->queued = false;
            item->running = true;
            item->runningOnWorker = true;
        }
        item->config.EvtWorkItemFunc(handle);
        // The callback may have deleted its own work item; touch it only if it still lives
        // (deleting it from any other thread waits for this).
        if (IsLive(item, serial)) {
            std::lock_guard guard(item->lock);
            item->running = false;
            item->runningOnWorker = false;
        }
    });
}

WDFOBJECT WdfWorkItemGetParentObject(WDFWORKITEM handle) {
    WorkItem* item = As<WorkItem>(handle, "WdfWorkItemGetParentObject");
    return item && item->parent() ? item->parent()->handle() : nullptr;
}

void WdfWorkItemFlush(WDFWORKITEM handle) {
    // Waits for all work queued so far, not just this item. On the worker thread FlushWork returns
    // without waiting.
    if (As<WorkItem>(handle, "WdfWorkItemFlush")) FlushWork();
}

NTSTATUS WdfSpinLockCreate(PWDF_OBJECT_ATTRIBUTES attributes, WDFSPINLOCK* handle) {
    Object* parent = ParentFrom(attributes, "WdfSpinLockCreate");
    auto* lock = new SpinLock(attributes, parent);
    NTSTATUS status = ApplyContext(lock, attributes);
    if (!NT_SUCCESS(status)) {
        DeleteObject(lock);
        return status;
    }
    *handle = reinterpret_cast<WDFSPINLOCK>(lock->handle());
    return STATUS_SUCCESS;
}

void WdfSpinLockAcquire(WDFSPINLOCK handle) {
    SpinLock* lock = As<SpinLock>(handle, "WdfSpinLockAcquire");
    if (!lock) return;
    // Locking a std::mutex twice on one thread is undefined, so it is caught here. Only this
    // thread stores its own address, so the test needs no lock.
    if (lock->owner.load() == &tSpinLockOwner) {
        ReportFault("a spin lock was acquired again by the thread that holds it");
        return;
    }
    KIRQL old;
    // Raised before locking, so the lock is not held below DISPATCH_LEVEL while waiting turns into
    // owning. The old level stays in a local until the mutex is held, because savedIrql belongs to
    // the current holder.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    lock->mutex.lock();
    lock->owner.store(&tSpinLockOwner);
    lock->savedIrql = old;
}

void WdfSpinLockRelease(WDFSPINLOCK handle) {
    SpinLock* lock = As<SpinLock>(handle, "WdfSpinLockRelease");
    if (!lock) return;
    if (lock->owner.load() != &tSpinLockOwner) {
        ReportFault("a spin lock was released by a thread that does not hold it");
        return;
    }
    // Read before the unlock, after which the next holder may overwrite it; the owner is cleared
    // first for the same reason.
    KIRQL old = lock->savedIrql;
    lock->owner.store(nullptr);
    lock->mutex.unlock();
    // Restores the level from before the acquire, so nested locks must be released in reverse
    // order. If A was taken at PASSIVE_LEVEL and then B, releasing A first would drop to
    // PASSIVE_LEVEL with B still held.
    KeLowerIrql(old);
}

}  // extern "C"
