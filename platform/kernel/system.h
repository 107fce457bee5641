// The kernel's own threads: the timer thread, which runs timer callbacks and DPC-level work
// at DISPATCH_LEVEL in due-time order, and the system worker, which runs work items at
// PASSIVE_LEVEL. The machine starts them before it loads drivers and stops them last.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/clock/clock.h"

namespace kernel {

void StartSystem();
// Ends the kernel's threads after the work they have queued.
void StopSystem();
bool SystemRunning();

// A timer entry belongs to its owner (a KTIMER, a framework timer); the timer thread calls its
// callback at DISPATCH_LEVEL once its due time has come.
struct TimerEntry {
    std::function<void()> callback;
    // Owned by the timer thread.
    machine::Time due = 0;
    bool queued = false;
};

// Queues (or re-queues) the entry at an absolute due time; true when it was queued already.
bool StartTimerEntry(TimerEntry* entry, machine::Time due);
// Takes the entry off the queue; true when it was queued. With wait, also waits until a
// callback of the entry that is running has returned (not allowed from the callback itself).
bool CancelTimerEntry(TimerEntry* entry, bool wait);

// Runs the function on the system worker at PASSIVE_LEVEL.
void QueueWork(std::function<void()> work);
// Waits until everything queued to the worker so far has run.
void FlushWork();
bool OnSystemWorker();

}  // namespace kernel
