// In virtual time the machine runs on one host CPU.
//
// Virtual time stands still while any machine thread runs, so the machine is nearly always one
// thread at a time: a wait ends, its thread works, waits again and the next one is woken. Spread
// over the host's CPUs, every such hand-off wakes an idle CPU (an interrupt to it and its way out
// of idle) and moves the data the threads share between caches: most of the machine's cost, and
// more the more CPUs there are. On one CPU a hand-off is a plain switch between threads, so every
// machine thread in virtual time runs on the CPU that the thread starting the clock ran on then
// (the host placed that thread, and so each process of a parallel test run, where it had room).
// The threads follow the clock on their own: at their start, at the clock's start and stop, and
// at each wait, which compares two numbers unless the clock started or stopped since the last.
// On the wall clock, and once the clock stops, each thread may run on every CPU the process could
// when the clock started, as the host schedules it (as they do in virtual time too with
// BRINDLEBOX_VIRTUAL_TIME_CPUS=all in the environment). Nothing of this changes what a thread of the
// machine sees: it only decides where the host runs it.
#pragma once

#include "platform/clock/clock.h"

namespace machine::cpu {

// As the clock starts in `mode` or stops; the clock calls them.
void OnClockStart(ClockMode mode);
void OnClockStop();
// The calling thread takes the place the clock's mode gives it (see above). A thread that a
// confined one started (and so inherited its one CPU) is freed too when the clock stops.
void Follow();

// The calling thread, ending, may run on every CPU again.
void Leave();

// For its lifetime the calling thread may run on every CPU again, so that a program it starts,
// which inherits where its starter may run, is not confined to the machine's CPU.
class ScopedRelease {
public:
    ScopedRelease();
    ~ScopedRelease();
    ScopedRelease(const ScopedRelease&) = delete;
    ScopedRelease& operator=(const ScopedRelease&) = delete;

private:
    bool released_;
};

}  // namespace machine::cpu
