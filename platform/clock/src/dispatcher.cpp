#include <algorithm>
#include <array>
#include <thread>

#include "platform/clock/machine_cpu.h"
#include "platform/clock/src/dispatcher_core.h"

namespace machine {

using SteadyClock = std::chrono::steady_clock;

// How long the machine's sleep waits on the wall clock for its threads to come to a wait.
constexpr auto kSuspendBound = std::chrono::seconds(20);

DispatcherCore& DispatcherCore::Get() {
    static DispatcherCore* core = [] {
        auto* c = new DispatcherCore;  // lives until the process ends
        c->realStart = SteadyClock::now().time_since_epoch().count();
        return c;
    }();
    return *core;
}

Time DispatcherCore::Now() const {
    if (mode.load(std::memory_order_acquire) == ClockMode::Virtual) return virtualNow.load();
    SteadyClock::duration since(SteadyClock::now().time_since_epoch().count() - realStart.load());
    return static_cast<Time>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() /
                             100);
}

bool DispatcherCore::TryAcquire(WaitBlock* block) {
    if (Frozen(block)) return false;
    if (!block->waitAll) {
        for (std::size_t i = 0; i < block->count; ++i) {
            if (IsSignaledFor(block->objects[i], block->thread)) {
                bool abandoned = AcquireFor(block->objects[i], block->thread);
                block->result = {abandoned ? WaitResult::kAbandoned : WaitResult::kObject, i};
                return true;
            }
        }
        return false;
    }
    for (std::size_t i = 0; i < block->count; ++i)
        if (!IsSignaledFor(block->objects[i], block->thread)) return false;
    block->result = {WaitResult::kObject, 0};
    for (std::size_t i = 0; i < block->count; ++i)
        if (AcquireFor(block->objects[i], block->thread)) block->result = {WaitResult::kAbandoned, i};
    return true;
}

void DispatcherCore::Complete(WaitBlock* block, WaitResult result) {
    for (std::size_t i = 0; i < block->count; ++i) block->objectLinks[i].Unlink();
    block->timedLink.Unlink();  // a no-op for a wait without a deadline
    block->waitingLink.Unlink();
    block->done = true;
    block->result = result;
    if (Attached(block->thread)) ++running;
    // A thread that ends its own wait (its time-out, or time moved on by its own wait) is
    // awake already.
    if (block->thread != CurrentThreadIfAny()) WakeLater(block->thread);
}

void DispatcherCore::WakeLater(ThreadRecord* thread) {
    toWake.push_back(std::static_pointer_cast<ThreadRecord>(thread->shared_from_this()));
}

void DispatcherLock::Unlock() {
    if (core_.toWake.empty()) {
        lock_.unlock();
        return;
    }
    // Taken out of the core's list without giving up its capacity, and without allocating in
    // the usual case of a few threads.
    constexpr std::size_t kInline = 8;
    std::array<ThreadRef, kInline> first;
    std::vector<ThreadRef> more;
    std::size_t count = 0;
    for (ThreadRef& thread : core_.toWake) {
        if (count < kInline)
            first[count++] = std::move(thread);
        else
            more.push_back(std::move(thread));
    }
    core_.toWake.clear();
    lock_.unlock();
    for (std::size_t i = 0; i < count; ++i) DispatcherCore::ParkerOf(first[i].get()).Unpark();
    for (const ThreadRef& thread : more) DispatcherCore::ParkerOf(thread.get()).Unpark();
}

void DispatcherCore::SignalObject(Waitable* object) {
    WaitLink& waiters = Waiters(object);
    for (WaitLink* link = waiters.next; link != &waiters;) {
        WaitBlock* block = BlockOf(link);
        if (TryAcquire(block)) {
            Complete(block, block->result);
            link = waiters.next;  // completing unlinked the block from this list
        } else {
            link = link->next;
        }
    }
}

// In virtual time, when no machine thread runs, time jumps to the earliest deadline and
// every wait due by then times out. While the machine sleeps, only the sleeper's waits count:
// the others stay as they are until the wake-up.
void DispatcherCore::MaybeAdvance(WaitBlock** standIn) {
    if (mode.load() != ClockMode::Virtual || running > 0 || standIns > 0) return;
    WaitLink* next = timed.next;
    while (next != &timed && Frozen(BlockOf(next))) next = next->next;
    if (next == &timed) return;
    if (BlockOf(next)->deadline > virtualNow.load()) virtualNow.store(BlockOf(next)->deadline);
    for (WaitLink* link = timed.next; link != &timed;) {
        WaitBlock* block = BlockOf(link);
        if (block->deadline > virtualNow.load()) break;
        link = link->next;  // completing the block unlinks its own link only
        if (Frozen(block)) continue;
        if (standIn && !*standIn && block->standIn && block->thread != CurrentThreadIfAny()) {
            *standIn = block;
            block->served = true;
            ++standIns;
            continue;
        }
        Complete(block, {WaitResult::kTimeout, 0});
    }
}

void DispatcherCore::Rearm(WaitBlock* block, Time deadline) {
    block->timedLink.Unlink();
    block->waitingLink.Unlink();
    block->deadline = deadline;
    if (deadline != kNever) InsertTimed(block);
    waiting.InsertBefore(&block->waitingLink);
}

void DispatcherCore::InsertTimed(WaitBlock* block) {
    // After every wait due at or before it, so that waits due together end in the order they
    // began.
    block->timedLink.block = block;
    WaitLink* before = timed.prev;
    while (before != &timed && BlockOf(before)->deadline > block->deadline) before = before->prev;
    before->next->InsertBefore(&block->timedLink);
}

void DispatcherCore::Attach(ThreadRecord* thread) {
    if (Attached(thread)) return;
    Attached(thread) = true;
    ++attached;
    ++running;
}

void DispatcherCore::Detach(ThreadRecord* thread) {
    if (!Attached(thread)) return;
    Attached(thread) = false;
    --attached;
    --running;
    if (asleep.load()) quiet.notify_all();
    MaybeAdvance();
}

WaitResult WaitForObjectsUntil(Waitable* const* objects, std::size_t count, bool waitAll,
                               Time deadline, StandInStep* standIn) {
    if (count > kMaxWaitObjects || (count > 0 && !objects)) return {WaitResult::kInvalid, 0};
    for (std::size_t i = 0; i < count; ++i) {
        if (!objects[i]) return {WaitResult::kInvalid, 0};
        if (waitAll && std::find(objects, objects + i, objects[i]) != objects + i)
            return {WaitResult::kInvalid, 0};
    }
    ThreadRecord* self = CurrentThread();
    DispatcherCore& core = DispatcherCore::Get();
    cpu::Follow();
    WaitBlock block;
    block.thread = self;
    block.objects = objects;
    block.count = count;
    block.waitAll = waitAll;
    block.deadline = deadline;
    block.standIn = standIn;

    DispatcherLock guard(core);
    // While the machine sleeps, a thread other than the sleeper stops at its wait, even at a
    // poll: it sees neither signals nor time until the wake-up.
    if (!core.Frozen(&block)) {
        if (count > 0 && core.TryAcquire(&block)) return block.result;
        if (deadline <= core.Now()) return {WaitResult::kTimeout, 0};
    }

    bool isVirtual = core.mode.load() == ClockMode::Virtual;
    // In virtual time every waiting thread belongs to the machine, or its wake-ups could
    // not hold time still while it works.
    if (isVirtual) core.Attach(self);
    for (std::size_t i = 0; i < count; ++i) {
        block.objectLinks[i].block = &block;
        DispatcherCore::Waiters(objects[i]).InsertBefore(&block.objectLinks[i]);
    }
    if (deadline != kNever) core.InsertTimed(&block);
    block.waitingLink.block = &block;
    core.waiting.InsertBefore(&block.waitingLink);
    if (DispatcherCore::Attached(self)) --core.running;
    if (core.asleep.load()) core.quiet.notify_all();
    // The thread that moves time runs the stand-in steps due then, until time stops at a wait
    // that must end (its own, perhaps) or a thread runs.
    for (;;) {
        WaitBlock* served = nullptr;
        core.MaybeAdvance(isVirtual && !block.done ? &served : nullptr);
        if (!served) break;
        const Time now = core.virtualNow.load();
        guard.Unlock();
        Time next = kNever;
        const bool done = served->standIn->Run(now, &next);
        guard.Lock();
        --core.standIns;
        served->served = false;
        if (served->done)  // ended meanwhile by a signal: its thread may leave the wait now
            core.WakeLater(served->thread);
        else if (done && next > now)
            core.Rearm(served, next);
        else
            core.Complete(served, {WaitResult::kTimeout, 0});
        if (block.done) break;
    }

    Parker& parker = DispatcherCore::ParkerOf(self);
    // A wait whose stand-in step runs keeps its thread here until the step is over: the step's
    // runner still looks at the wait.
    while (!block.done || block.served) {
        if (core.mode.load() == ClockMode::Real && deadline != kNever && !core.Frozen(&block)) {
            auto due = SteadyClock::time_point(SteadyClock::duration(core.realStart.load())) +
                       std::chrono::nanoseconds(deadline * 100);
            guard.Unlock();
            parker.ParkUntil(due);
            guard.Lock();
            if (!block.done && !core.Frozen(&block) && core.Now() >= deadline)
                core.Complete(&block, {WaitResult::kTimeout, 0});
        } else {
            guard.Unlock();
            parker.Park();
            guard.Lock();
        }
    }
    return block.result;
}

WaitResult WaitForObjects(Waitable* const* objects, std::size_t count, bool waitAll,
                          Time timeout) {
    Time deadline = timeout == kNever ? kNever : DispatcherCore::Get().Now() + timeout;
    return WaitForObjectsUntil(objects, count, waitAll, deadline);
}

void DelayUntil(Time deadline) { WaitForObjectsUntil(nullptr, 0, false, deadline); }

void Delay(Time timeout) {
    DispatcherCore& core = DispatcherCore::Get();
    if (timeout == 0) {
        // A yield while the machine sleeps is a poll, and stops the thread like any wait.
        if (core.asleep.load()) {
            DelayUntil(core.Now());
            return;
        }
        std::this_thread::yield();
        return;
    }
    WaitForObjects(nullptr, 0, false, timeout);
}

// Events and mutexes.

bool Event::Set() {
    DispatcherCore& core = DispatcherCore::Get();
    DispatcherLock guard(core);
    bool previous = signaled_;
    signaled_ = true;
    core.SignalObject(this);
    return previous;
}

bool Event::Reset() {
    DispatcherLock guard(DispatcherCore::Get());
    bool previous = signaled_;
    signaled_ = false;
    return previous;
}

bool Event::IsSignaled() const {
    DispatcherLock guard(DispatcherCore::Get());
    return signaled_;
}

bool Event::Acquire(ThreadRecord*) {
    if (!manualReset_) signaled_ = false;
    return false;
}

bool Mutex::IsSignaledFor(const ThreadRecord* thread) const {
    return owner_ == nullptr || owner_ == thread;
}

bool Mutex::Acquire(ThreadRecord* thread) {
    if (owner_ == thread) {
        ++recursion_;
        return false;
    }
    owner_ = thread;
    recursion_ = 1;
    if (abandonable_) thread->ownedMutexes_.push_back(this);
    bool wasAbandoned = abandoned_;
    abandoned_ = false;
    return wasAbandoned;
}

bool Mutex::Release() {
    ThreadRecord* self = CurrentThread();
    DispatcherCore& core = DispatcherCore::Get();
    DispatcherLock guard(core);
    if (owner_ != self || recursion_ == 0) return false;
    if (--recursion_ == 0) {
        owner_ = nullptr;
        auto& owned = self->ownedMutexes_;
        owned.erase(std::remove(owned.begin(), owned.end(), this), owned.end());
        core.SignalObject(this);
    }
    return true;
}

bool Mutex::OwnedByCurrentThread() const {
    ThreadRecord* self = CurrentThread();
    DispatcherLock guard(DispatcherCore::Get());
    return owner_ == self;
}

void Mutex::AbandonBy(ThreadRecord* thread) {
    if (owner_ != thread) return;
    owner_ = nullptr;
    recursion_ = 0;
    abandoned_ = true;
    DispatcherCore::Get().SignalObject(this);
}

// The clock.

bool StartClock(ClockMode mode) {
    ThreadRecord* self = CurrentThread();
    DispatcherCore& core = DispatcherCore::Get();
    {
        DispatcherLock guard(core);
        int others = core.attached - (DispatcherCore::Attached(self) ? 1 : 0);
        if (others > 0) return false;
        core.realStart = SteadyClock::now().time_since_epoch().count();
        core.virtualNow = 0;
        core.mode = mode;
        core.Attach(self);
        cpu::OnClockStart(mode);
    }
    cpu::Follow();
    return true;
}

int StopClock() {
    ThreadRecord* self = CurrentThread();
    DispatcherCore& core = DispatcherCore::Get();
    int attached;
    {
        DispatcherLock guard(core);
        if (core.mode.load() == ClockMode::Virtual) {
            // Real time continues from where virtual time stood.
            auto now = SteadyClock::now().time_since_epoch();
            auto elapsed = std::chrono::duration_cast<SteadyClock::duration>(
                std::chrono::nanoseconds(core.virtualNow.load() * 100));
            core.realStart = (now - elapsed).count();
            core.mode = ClockMode::Real;
        }
        core.Detach(self);
        cpu::OnClockStop();
        attached = core.attached;
    }
    cpu::Follow();
    // A clean shut-down leaves no thread of the machine behind, not even one on its way out.
    if (attached == 0) AwaitEndedHostThreads();
    return attached;
}

bool SuspendMachine() {
    ThreadRecord* self = CurrentThread();
    DispatcherCore& core = DispatcherCore::Get();
    DispatcherLock guard(core);
    if (core.asleep.load()) return false;
    core.sleeper = self;
    core.asleep.store(true);
    // The sleep begins once every other machine thread has come to a wait. A thread that does
    // not (one blocked outside the machine's waits, say) fails the sleep, as a system's freezer
    // gives up on a task that does not stop.
    const int own = DispatcherCore::Attached(self) ? 1 : 0;
    const auto bound = SteadyClock::now() + kSuspendBound;
    while (core.running > own) {
        if (core.quiet.wait_until(guard.held(), bound) == std::cv_status::timeout &&
            core.running > own) {
            core.WakeUpLocked();
            return false;
        }
    }
    return true;
}

bool ResumeMachine() {
    DispatcherCore& core = DispatcherCore::Get();
    DispatcherLock guard(core);
    if (!core.asleep.load()) return false;
    core.WakeUpLocked();
    return true;
}

void DispatcherCore::WakeUpLocked() {
    asleep.store(false);
    sleeper = nullptr;
    // Every wait that was satisfied or came due during the sleep ends now, in the order the
    // waits began; the others go on waiting (on the wall clock, for their deadlines again).
    const Time now = Now();
    for (WaitLink* link = waiting.next; link != &waiting;) {
        WaitBlock* block = BlockOf(link);
        link = link->next;  // completing the block unlinks its own link only
        if (TryAcquire(block))
            Complete(block, block->result);
        else if (block->deadline <= now)
            Complete(block, {WaitResult::kTimeout, 0});
        else
            WakeLater(block->thread);
    }
    MaybeAdvance();
}

bool MachineAsleep() { return DispatcherCore::Get().asleep.load(); }

ClockMode CurrentClockMode() { return DispatcherCore::Get().mode.load(); }

Time InterruptTime() { return DispatcherCore::Get().Now(); }

int MachineThreadCount() {
    DispatcherCore& core = DispatcherCore::Get();
    DispatcherLock guard(core);
    return core.attached;
}

}  // namespace machine
