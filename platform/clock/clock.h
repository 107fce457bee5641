// The machine's clock.
//
// One clock for the whole machine: interrupt time, tick counts, sleeps, wait time-outs,
// kernel timers and the USB frame number all read it. It runs in one of two modes:
//
//  - real: wall-clock time since the machine started;
//  - virtual: time stands still while any thread of the machine runs, and when every
//    machine thread waits it jumps straight to the earliest deadline among the waits.
//    Minutes of sleeping then cost no real time, and wake-ups come in the same order
//    as they would in real time.
//
// Machine threads are the threads created through the machine (CreateMachineThread,
// and so the system layers' thread services), the thread that started the clock, and any
// other thread from its first wait on in virtual time. A thread that works outside the
// machine's waits (blocking on a pipe, say) stops virtual time while it does so.
#pragma once

#include <cstdint>

namespace machine {

enum class ClockMode { Real, Virtual };

// Time in 100-ns units since the machine started.
using Time = std::uint64_t;
constexpr Time kNever = UINT64_MAX;
constexpr Time kTicksPerMillisecond = 10000;
constexpr Time kTicksPerSecond = 10000000;

// Starts the machine's clock afresh at time 0 in the given mode and makes the calling
// thread a machine thread. Returns false (and changes nothing) while other machine threads
// still exist. Before the first call the clock runs in real mode from process start.
bool StartClock(ClockMode mode);
// The calling thread leaves the machine and the clock returns to real mode. Returns the
// number of machine threads that still exist (0 when the machine shut down cleanly).
int StopClock();

ClockMode CurrentClockMode();

// Interrupt time: 100-ns units since the machine started.
Time InterruptTime();
// Milliseconds since the machine started.
inline std::uint64_t TickCount64() { return InterruptTime() / kTicksPerMillisecond; }

// Number of machine threads that exist now (running or waiting).
int MachineThreadCount();

// The machine's sleep, as a computer sleeps: from SuspendMachine to ResumeMachine every thread
// but the caller (the sleeper) stands still in a wait. Nothing ends such a wait meanwhile,
// neither a signal nor its time-out (a poll or a yield stops a thread too), so no thread but
// the sleeper sees time pass; at the wake-up every wait that was satisfied or came due ends,
// in the order the waits began, and its thread sees the sleep as one jump of the clock. In
// virtual time the clock runs on the sleeper's waits alone meanwhile, straight to their
// deadlines. A thread that holds a lock when it stops keeps it: the sleeper must not wait for
// one that a stopped thread may hold.
// SuspendMachine returns once every other machine thread has come to a wait. It is false, and
// the machine stays awake, when the machine sleeps already or when a machine thread does not
// come to a wait within 20 s of the wall clock. ResumeMachine is false when it does not sleep.
bool SuspendMachine();
bool ResumeMachine();
bool MachineAsleep();

}  // namespace machine
