// Machine threads and their records.
//
// Every thread has a ThreadRecord: its identifier, its priority, its exit state (a thread
// is a waitable object, signalled when it ends) and the kernel's view of it, a byte record
// in which the thread's current scheduling priority sits at an offset the machine chooses
// when the process starts. The record's other bytes are noise; the kernel has to find the
// priority byte by watching it change (that is its thread-priority negotiation).
#pragma once

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock/dispatcher.h"
#include "platform/clock/parker.h"

namespace machine {

constexpr std::size_t kKernelThreadRecordSize = 1024;

// Scheduling priorities as the kernel sees them (0 to 31) and the relative priorities of
// the user-mode thread services (-15 to 15).
constexpr int kRelativePriorityNormal = 0;
constexpr int kRelativePriorityTimeCritical = 15;

// Current priority of a thread of a normal process at a relative priority.
int KernelPriorityForRelative(int relative);

class ThreadRecord final : public Waitable {
public:
    ThreadRecord();
    ~ThreadRecord() override;

    std::uint32_t id() const { return id_; }

    // Relative priority set through the user-mode thread services.
    int relativePriority() const { return relativePriority_.load(); }
    void SetRelativePriority(int relative);
    // The current kernel scheduling priority; the kernel's priority service sets it too.
    // On the wall clock the host schedules the thread by it: priorities 15 and above (time-
    // critical threads, the kernel's boosts) run under the host's first-in first-out real-time
    // policy, ordered as the priorities are, the others under its normal policy. A process without
    // the right to the real-time policy stays normal. Virtual time orders threads by itself and
    // leaves the host's policy alone.
    int currentPriority() const { return currentPriority_.load(); }
    void SetCurrentPriority(int priority);
    // The calling thread stands for hardware or the kernel's dispatch level (the USB bus, the
    // mixer, the kernel's timers): on the wall clock it runs above every thread of any
    // priority, as interrupts and deferred procedure calls do.
    void RunAsHardware();

    // The kernel's record of the thread, byte by byte, and where it lies: the kernel hands
    // this address out as the thread's kernel object.
    std::uint8_t KernelRecordByte(std::size_t offset) const;
    void* KernelRecordAddress();
    // The thread whose kernel record lies at the address, or null.
    static std::shared_ptr<ThreadRecord> FromKernelRecord(const void* address);

    bool HasEnded() const;
    std::uint32_t exitCode() const { return exitCode_.load(); }

    // The host thread that runs this record, from its start to its end (the record may live
    // longer than the thread).
    void BindHostThread();
    void UnbindHostThread();

private:
    friend struct DispatcherCore;
    void ApplyHostScheduling(int priority);

    friend class Mutex;
    bool IsSignaledFor(const ThreadRecord*) const override { return ended_; }
    bool Acquire(ThreadRecord*) override { return false; }

    const std::uint32_t id_;
    std::atomic<int> relativePriority_{kRelativePriorityNormal};
    std::atomic<int> currentPriority_;
    alignas(16) std::array<std::uint8_t, kKernelThreadRecordSize> kernelRecord_;
    std::atomic<bool> recordPublished_{false};
    std::mutex hostLock_;
    bool hasHostThread_ = false;  // under hostLock_
    bool hardware_ = false;       // under hostLock_
    pthread_t hostThread_{};

    // Where the thread sleeps in its waits (see DispatcherLock).
    Parker parker_;
    // Under the dispatcher lock.
    bool attached_ = false;
    bool ended_ = false;
    std::vector<Mutex*> ownedMutexes_;
    std::atomic<std::uint32_t> exitCode_{0};
};

using ThreadRef = std::shared_ptr<ThreadRecord>;

// The calling thread's record (created on first use for threads the machine did not start).
ThreadRecord* CurrentThread();
ThreadRef CurrentThreadRef();

// Starts a machine thread running body; its return value becomes the exit code.
// The new thread counts as running from this call on. Null when no thread can be started.
ThreadRef CreateMachineThread(std::function<std::uint32_t()> body);

// Ends the calling thread at once with the exit code, without returning into the frames of
// its body, and then runs lastStep(context) (when given) at the thread's base, with none of
// those frames left: the code they belong to may go in that step (a library the thread holds
// and drops). Nothing in the frames left is unwound, as at the system's thread exit, so no
// frame between the thread's routine and this call may hold an object with a destructor.
// A thread the machine did not start runs lastStep here and ends as its host thread exits.
[[noreturn]] void ExitMachineThread(std::uint32_t exitCode, void (*lastStep)(void*) = nullptr,
                                    void* context = nullptr);

// The offset of the current-priority byte in every kernel thread record of this process.
// Chosen at process start (BRINDLEBOX_PRIORITY_OFFSET fixes it, for reproducing a run).
std::size_t KernelPriorityOffset();

}  // namespace machine
