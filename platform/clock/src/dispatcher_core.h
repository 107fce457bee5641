// The dispatcher's shared state: one lock for every signal state and wait of the machine,
// the clock, and the count of machine threads that run.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/clock/dispatcher.h"
#include "platform/clock/thread.h"

namespace machine {

constexpr std::size_t kMaxWaitObjects = 64;

// A wait's link in one of the dispatcher's lists.
struct BlockLink : WaitLink {
    WaitBlock* block = nullptr;
};

struct WaitBlock {
    ThreadRecord* thread = nullptr;
    Waitable* const* objects = nullptr;
    std::size_t count = 0;
    bool waitAll = false;
    Time deadline = kNever;
    StandInStep* standIn = nullptr;
    bool served = false;  // its stand-in step runs: the wait's thread stays in it meanwhile
    std::array<BlockLink, kMaxWaitObjects> objectLinks;  // in each object's waiters
    BlockLink timedLink;                                   // in the core's `timed`
    BlockLink waitingLink;                                 // in the core's `waiting`
    bool done = false;
    WaitResult result{WaitResult::kTimeout, 0};
};

inline WaitBlock* BlockOf(WaitLink* link) { return static_cast<BlockLink*>(link)->block; }

// The calling thread's record, or null when it has none yet (it never asked for one).
ThreadRecord* CurrentThreadIfAny();
// Waits (on the wall clock, briefly) until the host threads of the machine threads that ended
// have returned from their last step.
void AwaitEndedHostThreads();

struct DispatcherCore {
    static DispatcherCore& Get();

    Time Now() const;
    // Everything below runs under `lock`.
    // A wait of a thread that the machine's sleep holds (every thread but the sleeper's).
    bool Frozen(const WaitBlock* block) const {
        return asleep.load(std::memory_order_relaxed) && block->thread != sleeper;
    }
    bool TryAcquire(WaitBlock* block);
    // Ends the wait; its thread is woken once the lock is released (see DispatcherLock).
    void Complete(WaitBlock* block, WaitResult result);
    // The thread looks at its wait again once the lock is released.
    void WakeLater(ThreadRecord* thread);
    void SignalObject(Waitable* object);
    // In virtual time, with no machine thread running, moves time to the earliest deadline and
    // ends the waits due. With `standIn` given, a due wait that names a stand-in step is left
    // waiting and handed back there instead (at most one), its step to be run by the caller;
    // it then counts in standIns, which holds time still as a running thread does.
    void MaybeAdvance(WaitBlock** standIn = nullptr);
    // Puts a wait whose stand-in step was done back among the waits, due at `deadline`, as a
    // wait that begins now.
    void Rearm(WaitBlock* block, Time deadline);
    void InsertTimed(WaitBlock* block);
    void Attach(ThreadRecord* thread);
    void Detach(ThreadRecord* thread);
    void EndThread(ThreadRecord* thread, std::uint32_t exitCode);
    // Ends the machine's sleep: the waits it held are looked at again.
    void WakeUpLocked();

    // Waitable internals, reached through the friendship of this struct.
    static WaitLink& Waiters(Waitable* w) { return w->waiters_; }
    static bool IsSignaledFor(const Waitable* w, const ThreadRecord* t) {
        return w->IsSignaledFor(t);
    }
    static bool AcquireFor(Waitable* w, ThreadRecord* t) { return w->Acquire(t); }
    static bool& Attached(ThreadRecord* t) { return t->attached_; }
    static Parker& ParkerOf(ThreadRecord* t) { return t->parker_; }

    std::mutex lock;
    std::atomic<ClockMode> mode{ClockMode::Real};
    std::atomic<std::chrono::steady_clock::rep> realStart{0};  // steady-clock ticks
    std::atomic<Time> virtualNow{0};
    int running = 0;   // machine threads not waiting
    int standIns = 0;  // stand-in steps being run (see StandInStep)
    int attached = 0;  // machine threads in all
    WaitLink timed;    // the waits with a deadline, by deadline, then in the order they began
    WaitLink waiting;  // every wait in progress, in the order the waits began
    // While the machine sleeps, only `sleeper` runs (see SuspendMachine).
    std::atomic<bool> asleep{false};
    ThreadRecord* sleeper = nullptr;
    std::condition_variable quiet;  // a machine thread came to a wait while the machine sleeps
    // Threads to wake once the lock is released, in the order their waits ended.
    std::vector<ThreadRef> toWake;
};

// Holds the dispatcher's lock; every release wakes the threads whose waits ended meanwhile,
// after the lock is free. Woken under the lock, a thread would run straight into it and sleep
// again until it is released: two hand-offs for one.
class DispatcherLock {
public:
    explicit DispatcherLock(DispatcherCore& core) : core_(core), lock_(core.lock) {}
    ~DispatcherLock() {
        if (lock_.owns_lock()) Unlock();
    }
    DispatcherLock(const DispatcherLock&) = delete;
    DispatcherLock& operator=(const DispatcherLock&) = delete;

    void Lock() { lock_.lock(); }
    void Unlock();
    // For waits on the core's condition variables (which release the lock without waking).
    std::unique_lock<std::mutex>& held() { return lock_; }

private:
    DispatcherCore& core_;
    std::unique_lock<std::mutex> lock_;
};

}  // namespace machine
