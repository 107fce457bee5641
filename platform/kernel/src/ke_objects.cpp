// Kernel events, timers, waits, object references and thread priorities.
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "platform/clock/clock.h"
#include "platform/kernel/faults.h"
#include "platform/kernel/src/irql.h"
#include "platform/kernel/src/objects.h"
#include "platform/kernel/system.h"

namespace kernel {
namespace {

constexpr ULONG kEventMagic = 0x4B455654;  // a KEVENT's state
constexpr ULONG kTimerMagic = 0x4B544D52;  // a KTIMER's state

struct EventState {
    ULONG magic = kEventMagic;
    machine::Event event;
    EventState(bool manual, bool state) : event(manual, state) {}
};

struct TimerState {
    ULONG magic = kTimerMagic;
    machine::Event signal{true, false};  // a notification timer
    TimerEntry entry;
};

struct Reference {
    machine::ObjectRef object;
    std::size_t count = 0;
};

struct References {
    std::mutex lock;
    std::unordered_map<const void*, Reference> objects;
};

References& Refs() {
    static auto* refs = new References;  // lives until the process ends
    return *refs;
}

// The event behind a KEVENT a driver initialised, or behind a referenced event object (which
// the kernel hands out as a PKEVENT, as the system does).
machine::Event* EventOf(PKEVENT event) {
    if (event) {
        References& refs = Refs();
        std::lock_guard guard(refs.lock);
        auto it = refs.objects.find(event);
        if (it != refs.objects.end() && it->second.object->type() == machine::ObjectType::Event)
            return static_cast<machine::Event*>(it->second.object.get());
    }
    auto* state = event ? reinterpret_cast<EventState*>(event->Opaque) : nullptr;
    if (!state || state->magic != kEventMagic) {
        ReportFault("a KEVENT was used before KeInitializeEvent");
        return nullptr;
    }
    return &state->event;
}

TimerState* TimerOf(PKTIMER timer) {
    auto* state = timer ? reinterpret_cast<TimerState*>(timer->Opaque) : nullptr;
    if (!state || state->magic != kTimerMagic) {
        ReportFault("a KTIMER was used before KeInitializeTimer");
        return nullptr;
    }
    return state;
}

// The state lives inside the driver's record and is never destroyed: it owns no memory of
// its own while nobody waits on it, so the driver may simply free the record.
static_assert(sizeof(EventState) <= sizeof(KEVENT) && alignof(EventState) <= alignof(KEVENT));
static_assert(sizeof(TimerState) <= sizeof(KTIMER) && alignof(TimerState) <= alignof(KTIMER));

machine::Time RelativeOrAbsolute(LONGLONG due) {
    if (due < 0) return machine::InterruptTime() + static_cast<machine::Time>(-due);
    return static_cast<machine::Time>(due);
}

}  // namespace

machine::Waitable* WaitableFromKernelPointer(PVOID object) {
    if (!object) return nullptr;
    {
        References& refs = Refs();
        std::lock_guard guard(refs.lock);
        auto it = refs.objects.find(object);
        if (it != refs.objects.end()) return static_cast<machine::Waitable*>(it->second.object.get());
    }
    if (machine::ThreadRef thread = machine::ThreadRecord::FromKernelRecord(object))
        return thread.get();  // kept alive by the caller's reference on it
    // A driver's KEVENT or KTIMER: the state sits at its start.
    auto* event = static_cast<EventState*>(object);
    if (event->magic == kEventMagic) return &event->event;
    auto* timer = static_cast<TimerState*>(object);
    if (timer->magic == kTimerMagic) return &timer->signal;
    return nullptr;
}

machine::ThreadRef ThreadFromKernelPointer(PVOID thread) {
    return machine::ThreadRecord::FromKernelRecord(thread);
}

std::size_t OutstandingObjectReferences() {
    References& refs = Refs();
    std::lock_guard guard(refs.lock);
    std::size_t total = 0;
    for (auto& [pointer, reference] : refs.objects) total += reference.count;
    return total;
}

}  // namespace kernel

using namespace kernel;

namespace {
OBJECT_TYPE* const kEventType = reinterpret_cast<OBJECT_TYPE*>(0xE1);
OBJECT_TYPE* const kThreadType = reinterpret_cast<OBJECT_TYPE*>(0xE2);
POBJECT_TYPE gEventType = kEventType;
POBJECT_TYPE gThreadType = kThreadType;
}  // namespace

extern "C" {

POBJECT_TYPE* ExEventObjectType = &gEventType;
POBJECT_TYPE* PsThreadType = &gThreadType;

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
    new (event->Opaque) EventState(type == NotificationEvent, state != 0);
}

LONG KeSetEvent(PKEVENT event, KPRIORITY, BOOLEAN) {
    machine::Event* e = EventOf(event);
    return e ? e->Set() : 0;
}

void KeClearEvent(PKEVENT event) {
    if (machine::Event* e = EventOf(event)) e->Reset();
}

LONG KeResetEvent(PKEVENT event) {
    machine::Event* e = EventOf(event);
    return e ? e->Reset() : 0;
}

LONG KeReadStateEvent(PKEVENT event) {
    machine::Event* e = EventOf(event);
    return e && e->IsSignaled() ? 1 : 0;
}

void KeInitializeTimer(PKTIMER timer) {
    auto* state = new (timer->Opaque) TimerState();
    state->entry.callback = [state] { state->signal.Set(); };
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC) {
    TimerState* state = TimerOf(timer);
    if (!state) return FALSE;
    state->signal.Reset();
    return StartTimerEntry(&state->entry, RelativeOrAbsolute(dueTime.QuadPart)) ? TRUE : FALSE;
}

BOOLEAN KeCancelTimer(PKTIMER timer) {
    TimerState* state = TimerOf(timer);
    if (!state) return FALSE;
    return CancelTimerEntry(&state->entry, false) ? TRUE : FALSE;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                               PLARGE_INTEGER timeout) {
    machine::Waitable* waitable = WaitableFromKernelPointer(object);
    if (!waitable) {
        ReportFault("KeWaitForSingleObject on something that is not a dispatcher object");
        return STATUS_INVALID_PARAMETER;
    }
    bool polls = timeout && timeout->QuadPart == 0;
    if (!polls && !CheckIrql(APC_LEVEL, "KeWaitForSingleObject")) return STATUS_INVALID_PARAMETER;
    machine::Time deadline =
        timeout ? RelativeOrAbsolute(timeout->QuadPart) : machine::kNever;
    machine::WaitResult result = machine::WaitForObjectsUntil(&waitable, 1, false, deadline);
    return result.kind == machine::WaitResult::kTimeout ? STATUS_TIMEOUT : STATUS_SUCCESS;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
    if (!CheckIrql(APC_LEVEL, "KeDelayExecutionThread")) return STATUS_INVALID_PARAMETER;
    machine::DelayUntil(RelativeOrAbsolute(interval->QuadPart));
    return STATUS_SUCCESS;
}

ULONGLONG KeQueryInterruptTime() { return machine::InterruptTime(); }

// The clock interrupt ticks every 15.625 ms unless a driver raises the timer resolution; the
// tick count is what that interrupt counts.
ULONG KeQueryTimeIncrement() { return 156250; }

void KeQueryTickCount(PLARGE_INTEGER tickCount) {
    tickCount->QuadPart = static_cast<LONGLONG>(machine::InterruptTime() / KeQueryTimeIncrement());
}

ULONG ExSetTimerResolution(ULONG desiredTime, BOOLEAN setResolution) {
    // The machine's timers are exact whatever resolution is asked for; report what a system
    // would grant (at least 0.5 ms).
    if (!setResolution) return KeQueryTimeIncrement();
    return desiredTime < 5000 ? 5000 : desiredTime;
}

PKTHREAD KeGetCurrentThread() {
    return static_cast<PKTHREAD>(machine::CurrentThread()->KernelRecordAddress());
}

PETHREAD PsGetCurrentThread() { return KeGetCurrentThread(); }

PEPROCESS PsGetCurrentProcess() {
    static int process;
    return reinterpret_cast<PEPROCESS>(&process);
}

KPRIORITY KeQueryPriorityThread(PKTHREAD thread) {
    machine::ThreadRef record = ThreadFromKernelPointer(thread);
    if (!record) {
        ReportFault("KeQueryPriorityThread on something that is not a thread");
        return 0;
    }
    return record->currentPriority();
}

KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority) {
    machine::ThreadRef record = ThreadFromKernelPointer(thread);
    if (!record) {
        ReportFault("KeSetPriorityThread on something that is not a thread");
        return 0;
    }
    KPRIORITY old = record->currentPriority();
    record->SetCurrentPriority(priority);
    return old;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess,
                                   POBJECT_TYPE objectType, KPROCESSOR_MODE accessMode,
                                   PVOID* object, POBJECT_HANDLE_INFORMATION information) {
    *object = nullptr;
    if (!CheckIrql(PASSIVE_LEVEL, "ObReferenceObjectByHandle")) return STATUS_INVALID_PARAMETER;
    std::uint32_t granted = 0;
    machine::ObjectRef target =
        machine::LookupHandle(reinterpret_cast<machine::HandleValue>(handle), &granted);
    if (!target) return STATUS_INVALID_HANDLE;
    bool isEvent = target->type() == machine::ObjectType::Event;
    bool isThread = target->type() == machine::ObjectType::Thread;
    if ((objectType == kEventType && !isEvent) || (objectType == kThreadType && !isThread) ||
        (!isEvent && !isThread))
        return STATUS_OBJECT_TYPE_MISMATCH;
    // A user-mode caller gets only the access its handle grants.
    if (accessMode == UserMode && (granted & desiredAccess) != desiredAccess)
        return STATUS_ACCESS_DENIED;
    PVOID pointer = target.get();
    if (isThread)
        pointer = std::static_pointer_cast<machine::ThreadRecord>(target)->KernelRecordAddress();
    {
        References& refs = Refs();
        std::lock_guard guard(refs.lock);
        Reference& reference = refs.objects[pointer];
        reference.object = target;
        ++reference.count;
    }
    if (information) *information = OBJECT_HANDLE_INFORMATION{0, granted};
    *object = pointer;
    return STATUS_SUCCESS;
}

void ObReferenceObject(PVOID object) {
    machine::ObjectRef target;
    if (machine::ThreadRef thread = ThreadFromKernelPointer(object)) target = thread;
    References& refs = Refs();
    std::lock_guard guard(refs.lock);
    auto it = refs.objects.find(object);
    if (it != refs.objects.end()) {
        ++it->second.count;
        return;
    }
    if (!target) {
        ReportFault("ObReferenceObject on an object the kernel does not know");
        return;
    }
    refs.objects[object] = Reference{target, 1};
}

void ObDereferenceObject(PVOID object) {
    machine::ObjectRef last;  // released outside the lock
    References& refs = Refs();
    std::lock_guard guard(refs.lock);
    auto it = refs.objects.find(object);
    if (it == refs.objects.end()) {
        ReportFault("ObDereferenceObject without a reference");
        return;
    }
    if (--it->second.count == 0) {
        last = std::move(it->second.object);
        refs.objects.erase(it);
    }
}

}  // extern "C"
