#include "platform/kernel/system.h"

#include <deque>
#include <map>
#include <mutex>

#include "platform/clock/dispatcher.h"
#include "platform/clock/thread.h"
#include "platform/kernel/faults.h"
#include "platform/kernel/src/irql.h"

namespace kernel {
namespace {

struct System {
    std::mutex lock;
    bool running = false;
    bool stopping = false;

    std::multimap<machine::Time, TimerEntry*> timers;
    // The entry whose callback runs now. The timer thread never touches an entry after its
    // callback: a kernel timer's callback signals it, and the thread that waited for it may
    // free the memory the entry lives in at once.
    const TimerEntry* runningTimer = nullptr;
    machine::ThreadRef timerThread;
    std::shared_ptr<machine::Event> timerWake = std::make_shared<machine::Event>(false, false);
    std::shared_ptr<machine::Event> timerIdle = std::make_shared<machine::Event>(true, true);

    std::deque<std::function<void()>> work;
    std::uint64_t workQueued = 0;
    std::uint64_t workDone = 0;
    machine::ThreadRef workerThread;
    std::shared_ptr<machine::Event> workWake = std::make_shared<machine::Event>(false, false);
    std::shared_ptr<machine::Event> workProgress = std::make_shared<machine::Event>(true, false);
};

System& Sys() {
    static auto* system = new System;  // lives until the process ends
    return *system;
}

thread_local bool tOnWorker = false;
thread_local TimerEntry* tRunningTimer = nullptr;

std::uint32_t TimerThread() {
    // Timer routines run at dispatch level, ahead of every thread.
    machine::CurrentThread()->RunAsHardware();
    System& s = Sys();
    std::unique_lock guard(s.lock);
    for (;;) {
        if (s.stopping && s.timers.empty()) break;
        machine::Time due = s.timers.empty() ? machine::kNever : s.timers.begin()->first;
        if (due > machine::InterruptTime()) {
            guard.unlock();
            machine::Waitable* wake = s.timerWake.get();
            machine::WaitForObjectsUntil(&wake, 1, false, due);
            guard.lock();
            continue;
        }
        TimerEntry* entry = s.timers.begin()->second;
        s.timers.erase(s.timers.begin());
        entry->queued = false;
        s.runningTimer = entry;
        s.timerIdle->Reset();
        guard.unlock();
        {
            DispatchLevelScope dispatch;
            tRunningTimer = entry;
            entry->callback();
            tRunningTimer = nullptr;
        }
        guard.lock();
        s.runningTimer = nullptr;
        s.timerIdle->Set();
    }
    return 0;
}

std::uint32_t WorkerThread() {
    System& s = Sys();
    tOnWorker = true;
    std::unique_lock guard(s.lock);
    for (;;) {
        // Emptiness is tested before stopping, so work accepted before shutdown still runs.
        if (s.work.empty()) {
            if (s.stopping) break;
            guard.unlock();
            machine::WaitForObject(s.workWake.get(), machine::kNever);
            guard.lock();
            continue;
        }
        std::function<void()> item = std::move(s.work.front());
        s.work.pop_front();
        guard.unlock();
        item();
        // Destroys what the item captured before it counts as done, and outside the lock.
        item = nullptr;
        guard.lock();
        ++s.workDone;
        s.workProgress->Set();
    }
    return 0;
}

}  // namespace

void StartSystem() {
    System& s = Sys();
    std::lock_guard guard(s.lock);
    if (s.running) return;
    s.running = true;
    s.stopping = false;
    s.timerThread = machine::CreateMachineThread(TimerThread);
    s.workerThread = machine::CreateMachineThread(WorkerThread);
}

void StopSystem() {
    System& s = Sys();
    machine::ThreadRef timer, worker;
    {
        std::lock_guard guard(s.lock);
        if (!s.running) return;
        // Timers still queued at shutdown belong to objects that are gone; drop them.
        for (auto& [due, entry] : s.timers) entry->queued = false;
        s.timers.clear();
        s.stopping = true;
        timer = s.timerThread;
        worker = s.workerThread;
    }
    s.timerWake->Set();
    s.workWake->Set();
    // Waits without the lock, which both threads need in order to finish. Neither of them may call
    // StopSystem, as it would wait for itself.
    machine::WaitForObject(timer.get(), machine::kNever);
    machine::WaitForObject(worker.get(), machine::kNever);
    std::lock_guard guard(s.lock);
    s.running = false;
    s.timerThread.reset();
    s.workerThread.reset();
}

bool SystemRunning() {
    std::lock_guard guard(Sys().lock);
    return Sys().running && !Sys().stopping;
}

bool StartTimerEntry(TimerEntry* entry, machine::Time due) {
    System& s = Sys();
    bool wasQueued;
    bool earliest;
    {
        std::lock_guard guard(s.lock);
        if (!s.running || s.stopping) {
            ReportFault("a timer was started while the kernel's threads are not running");
            return false;
        }
        wasQueued = entry->queued;
        if (wasQueued) {
            for (auto it = s.timers.begin(); it != s.timers.end(); ++it)
                if (it->second == entry) {
                    s.timers.erase(it);
                    break;
                }
        }
        entry->due = due;
        entry->queued = true;
        // Equal due times keep the order in which they were started. With timers at 100 and 200, a
        // new one at 50 wakes the thread, while one at 100 or 150 does not.
        auto it = s.timers.emplace(due, entry);
        earliest = it == s.timers.begin();
    }
    if (earliest) s.timerWake->Set();
    return wasQueued;
}

bool CancelTimerEntry(TimerEntry* entry, bool wait) {
    System& s = Sys();
    bool wasQueued = false;
    std::unique_lock guard(s.lock);
    if (entry->queued) {
        for (auto it = s.timers.begin(); it != s.timers.end(); ++it)
            if (it->second == entry) {
                s.timers.erase(it);
                break;
            }
        entry->queued = false;
        wasQueued = true;
    }
    if (wait) {
        if (tRunningTimer == entry) {
            ReportFault("a timer waited for its own callback");
            return wasQueued;
        }
        while (s.runningTimer == entry) {
            guard.unlock();
            machine::WaitForObject(s.timerIdle.get(), machine::kNever);
            guard.lock();
        }
    }
    return wasQueued;
}

void QueueWork(std::function<void()> work) {
    System& s = Sys();
    {
        std::lock_guard guard(s.lock);
        if (!s.running || s.stopping) {
            ReportFault("work was queued while the kernel's threads are not running");
            return;
        }
        s.work.push_back(std::move(work));
        ++s.workQueued;
    }
    s.workWake->Set();
}

void FlushWork() {
    System& s = Sys();
    std::unique_lock guard(s.lock);
    // Only work queued so far is awaited: with 5 queued and 3 done, this returns once 5 are done,
    // even if a sixth has arrived.
    std::uint64_t target = s.workQueued;
    if (tOnWorker) return;  // the worker cannot wait for itself
    while (s.workDone < target) {
        // Reset under the lock that guards workDone, so the worker's next Set cannot be lost
        // before the wait.
        s.workProgress->Reset();
        guard.unlock();
        machine::WaitForObject(s.workProgress.get(), machine::kNever);
        guard.lock();
    }
}

bool OnSystemWorker() { return tOnWorker; }

}  // namespace kernel
