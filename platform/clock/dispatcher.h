// Dispatcher objects: the things threads wait on, and the waits themselves.
//
// Events, mutexes and threads keep their signal state under one dispatcher lock, and
// every wait of the machine goes through WaitForObjects or Delay, so the clock always
// knows which machine threads run and which wait (see clock.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/clock/clock.h"
#include "platform/clock/objects.h"

namespace machine {

class ThreadRecord;
struct WaitBlock;

// A link of an intrusive list of waits, so that a wait is linked in and out without allocating.
// A list's head is a link of its own that points to itself while the list is empty.
struct WaitLink {
    WaitLink* prev = this;
    WaitLink* next = this;

    WaitLink() = default;
    WaitLink(const WaitLink&) = delete;
    WaitLink& operator=(const WaitLink&) = delete;

    // Links `link` in just before this one: at the tail, when this is the head.
    void InsertBefore(WaitLink* link) {
        link->prev = prev;
        link->next = this;
        prev->next = link;
        prev = link;
    }
    void Unlink() {
        prev->next = next;
        next->prev = prev;
        prev = next = this;
    }
};

class Waitable : public Object {
public:
    using Object::Object;

protected:
    friend struct DispatcherCore;
    // Both run under the dispatcher lock.
    virtual bool IsSignaledFor(const ThreadRecord* thread) const = 0;
    // The wait of `thread` is satisfied by this object: an auto-reset event clears, a
    // mutex passes to the thread. Returns true when the object was abandoned.
    virtual bool Acquire(ThreadRecord* thread) = 0;

    WaitLink waiters_;  // the waits on this object, in the order they began
};

class Event final : public Waitable {
public:
    Event(bool manualReset, bool initialState)
        : Waitable(ObjectType::Event), manualReset_(manualReset), signaled_(initialState) {}

    // Signals the event: a manual-reset event releases every waiter and stays signalled;
    // an auto-reset event releases one waiter, or stays signalled until one comes. Returns
    // the previous state.
    bool Set();
    bool Reset();
    bool IsSignaled() const;
    bool manualReset() const { return manualReset_; }

private:
    bool IsSignaledFor(const ThreadRecord*) const override { return signaled_; }
    bool Acquire(ThreadRecord*) override;

    const bool manualReset_;
    bool signaled_;
};

// A recursive mutex with an owning thread. A mutex whose owner ends while holding it is
// abandoned: the next thread to get it is told so. A critical section is a mutex that is
// never abandoned (its waiters simply keep waiting, as with the system's).
class Mutex final : public Waitable {
public:
    explicit Mutex(bool abandonable = true)
        : Waitable(ObjectType::Mutex), abandonable_(abandonable) {}

    // Releases one level of ownership; false when the caller does not own it.
    bool Release();
    bool OwnedByCurrentThread() const;
    // Called for every mutex the thread owns when it ends.
    void AbandonBy(ThreadRecord* thread);

private:
    bool IsSignaledFor(const ThreadRecord* thread) const override;
    bool Acquire(ThreadRecord* thread) override;

    const bool abandonable_;
    ThreadRecord* owner_ = nullptr;
    std::uint32_t recursion_ = 0;
    bool abandoned_ = false;
};

struct WaitResult {
    enum Kind { kObject, kAbandoned, kTimeout, kInvalid } kind;
    std::size_t index;  // the satisfying object (the lowest signalled one for wait-any)
};

// Work a waiting thread would do at its deadline that needs no thread of its own: hardware's
// routine step (the bus moving the packets of a frame, say). In virtual time, when the clock
// jumps to the deadline of a wait that names a stand-in step, the thread whose wait made the
// jump runs the step in place of the waiting thread, at that instant, while every other thread
// of the machine waits or runs as it would have; the waiting thread is neither woken nor
// switched to. The step either does what the thread would have done on waking and tells the
// deadline the thread would then have waited for (its wait goes on, as a new wait begun at
// that instant), or does nothing and has the thread woken as usual. A step must not wait, and
// runs on any thread of the machine: it must not take what its own thread's identity decides.
class StandInStep {
public:
    // True: done, and the wait's new deadline is *next (kNever: none). False: wake the thread.
    virtual bool Run(Time now, Time* next) = 0;

protected:
    ~StandInStep() = default;
};

// Waits for any (or all) of the objects until the absolute deadline (kNever: no limit).
// A deadline at or before now only polls. `standIn`, if given, may serve the wait at its
// deadline (see StandInStep); on the wall clock it is never used.
WaitResult WaitForObjectsUntil(Waitable* const* objects, std::size_t count, bool waitAll,
                               Time deadline, StandInStep* standIn = nullptr);
// The same with a relative time-out in 100-ns units (kNever: no limit).
WaitResult WaitForObjects(Waitable* const* objects, std::size_t count, bool waitAll,
                          Time timeout);
inline WaitResult WaitForObject(Waitable* object, Time timeout) {
    return WaitForObjects(&object, 1, false, timeout);
}
// Sleeps for the relative time (0 only yields).
void Delay(Time timeout);
void DelayUntil(Time deadline);

}  // namespace machine
