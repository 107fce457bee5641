#include "platform/clock/thread.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdlib>
#include <mutex>
#include <random>
#include <utility>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/clock/clock.h"
#include "platform/clock/machine_cpu.h"
#include "platform/clock/src/dispatcher_core.h"

namespace machine {
namespace {

std::atomic<std::uint32_t> gNextThreadId{0x104};

std::size_t ChooseKernelPriorityOffset() {
    if (const char* fixed = std::getenv("BRINDLEBOX_PRIORITY_OFFSET")) {
        long value = std::strtol(fixed, nullptr, 0);
        // Base 0 lets strtol take decimal, hex or octal. A value outside 0 to 1023 is ignored and
        // a random offset is used.
        if (value >= 0 && value < static_cast<long>(kKernelThreadRecordSize))
            return static_cast<std::size_t>(value);
    }
    // Somewhere a kernel would keep it: past the header, well inside the record.
    std::random_device entropy;
    // Gives 64 to 639 (0x40 + 0x23F), which fits the 1024-byte record.
    return 0x40 + entropy() % 0x240;
}

// Noise for the other bytes of a kernel thread record. Small values are frequent in a real
// record, so noise often equals a priority by chance and the kernel cannot simply search
// for one.
void FillNoise(std::array<std::uint8_t, kKernelThreadRecordSize>& record, std::uint32_t seed) {
    std::minstd_rand generator(seed * 2654435761u + 1);
    for (auto& byte : record) {
        std::uint32_t r = generator();
        // About a quarter of the bytes range over 0 to 255, the rest over 0 to 31 like real
        // priorities.
        byte = static_cast<std::uint8_t>((r & 3) == 0 ? r >> 8 : (r >> 8) % 32);
    }
}

struct CurrentThreadHolder {
    ThreadRef record;
    // Where ExitMachineThread leaves a machine thread's body for, the code it ends with, and
    // the step it takes there.
    std::jmp_buf* exitPoint = nullptr;
    std::uint32_t exitCode = 0;
    void (*lastStep)(void*) = nullptr;
    void* lastStepContext = nullptr;
    ~CurrentThreadHolder() {
        // A thread the machine did not start ends here.
        if (!record) return;
        record->UnbindHostThread();
        DispatcherLock guard(DispatcherCore::Get());
        DispatcherCore::Get().EndThread(record.get(), exitCode);
    }
};

thread_local CurrentThreadHolder tCurrent;

// The lowest priority that the host runs under its real-time policy (at level 1, up to 17 for
// priority 31), and the level of the threads that stand for hardware, above them all.
constexpr int kHostRealTimeFrom = 15;
constexpr int kHostHardwareLevel = 40;

}  // namespace

std::size_t KernelPriorityOffset() {
    // Initialized once even when threads race, so all records share one offset.
    static const std::size_t offset = ChooseKernelPriorityOffset();
    return offset;
}

int KernelPriorityForRelative(int relative) {
    if (relative >= kRelativePriorityTimeCritical) return 15;
    if (relative <= -15) return 1;
    // Relative 2 gives 10 and -2 gives 6; 10 would give 18 and is held at 15.
    return std::clamp(8 + relative, 1, 15);
}

ThreadRecord::ThreadRecord()
    : Waitable(ObjectType::Thread),
      id_(gNextThreadId.fetch_add(4)),
      currentPriority_(KernelPriorityForRelative(kRelativePriorityNormal)) {
    FillNoise(kernelRecord_, id_);
    // Must follow FillNoise, which would overwrite it. A new record starts at priority 8.
    kernelRecord_[KernelPriorityOffset()] = static_cast<std::uint8_t>(currentPriority_.load());
}

namespace {
struct KernelRecordRegistry {
    std::mutex lock;
    // Weak, so that publishing an address does not keep the thread's record alive.
    std::unordered_map<const void*, std::weak_ptr<ThreadRecord>> records;
};
KernelRecordRegistry& Registry() {
    static auto* registry = new KernelRecordRegistry;  // lives until the process ends
    return *registry;
}
}  // namespace

ThreadRecord::~ThreadRecord() {
    if (!recordPublished_.load()) return;
    KernelRecordRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    registry.records.erase(kernelRecord_.data());
}

void* ThreadRecord::KernelRecordAddress() {
    // The exchange lets one caller make the entry. shared_from_this needs a record that a
    // shared_ptr already owns.
    if (!recordPublished_.exchange(true)) {
        KernelRecordRegistry& registry = Registry();
        std::lock_guard guard(registry.lock);
        registry.records[kernelRecord_.data()] =
            std::static_pointer_cast<ThreadRecord>(shared_from_this());
    }
    return kernelRecord_.data();
}

std::shared_ptr<ThreadRecord> ThreadRecord::FromKernelRecord(const void* address) {
    KernelRecordRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    auto it = registry.records.find(address);
    // lock() gives null when the last reference is gone but the destructor has not erased the
    // entry yet.
    return it == registry.records.end() ? nullptr : it->second.lock();
}

void ThreadRecord::SetRelativePriority(int relative) {
    relativePriority_.store(relative);
    SetCurrentPriority(KernelPriorityForRelative(relative));
}

void ThreadRecord::SetCurrentPriority(int priority) {
    priority = std::clamp(priority, 0, 31);
    const int before = currentPriority_.exchange(priority);
    std::atomic_ref<std::uint8_t> byte(kernelRecord_[KernelPriorityOffset()]);
    // Pairs with the acquire load in KernelRecordByte. The byte is written even when the priority
    // is unchanged; the host is asked only on a change.
    byte.store(static_cast<std::uint8_t>(priority), std::memory_order_release);
    if (priority != before) ApplyHostScheduling(priority);
}

void ThreadRecord::RunAsHardware() {
    {
        // The scope ends before ApplyHostScheduling, which takes this non-recursive mutex itself.
        std::lock_guard guard(hostLock_);
        hardware_ = true;
    }
    ApplyHostScheduling(currentPriority_.load());
}

void ThreadRecord::ApplyHostScheduling(int priority) {
    if (CurrentClockMode() != ClockMode::Real) return;
    // Held across the pthread call, so UnbindHostThread cannot return while the host handle is in
    // use.
    std::lock_guard guard(hostLock_);
    if (!hasHostThread_) return;
    if (hardware_) {
        sched_param param{};
        param.sched_priority = kHostHardwareLevel;
        pthread_setschedparam(hostThread_, SCHED_FIFO, &param);
        return;
    }
    sched_param param{};
    int policy = SCHED_OTHER;
    if (priority >= kHostRealTimeFrom) {
        policy = SCHED_FIFO;
        // Priority 15 gives level 1, 16 gives 2 and 31 gives 17, all below the hardware level of
        // 40.
        param.sched_priority = 1 + priority - kHostRealTimeFrom;
    }
    // Refused without the right to the real-time policy: the thread stays as it is.
    pthread_setschedparam(hostThread_, policy, &param);
}

void ThreadRecord::BindHostThread() {
    {
        std::lock_guard guard(hostLock_);
        hostThread_ = pthread_self();
        hasHostThread_ = true;
    }
    // A priority set before the binding found no host thread to act on, so a real-time one is
    // applied now.
    const int priority = currentPriority_.load();
    if (priority >= kHostRealTimeFrom) ApplyHostScheduling(priority);
}

void ThreadRecord::UnbindHostThread() {
    // Has to happen before the host thread ends, because the record can outlive it and the handle
    // would then be stale.
    std::lock_guard guard(hostLock_);
    hasHostThread_ = false;
}

std::uint8_t ThreadRecord::KernelRecordByte(std::size_t offset) const {
    if (offset >= kernelRecord_.size()) return 0;
    std::atomic_ref<std::uint8_t> byte(const_cast<std::uint8_t&>(kernelRecord_[offset]));
    return byte.load(std::memory_order_acquire);
}

bool ThreadRecord::HasEnded() const {
    DispatcherLock guard(DispatcherCore::Get());
    return ended_;
}

void DispatcherCore::EndThread(ThreadRecord* thread, std::uint32_t exitCode) {
    // The shown callers hold the dispatcher lock. The exit code and ended_ are set before
    // SignalObject, since IsSignaledFor reads ended_ and a woken waiter may ask for the code.
    thread->exitCode_.store(exitCode);
    thread->ended_ = true;
    std::vector<Mutex*> owned;
    // The loop walks a local list, so a change to ownedMutexes_ during AbandonBy cannot disturb
    // it.
    owned.swap(thread->ownedMutexes_);
    for (Mutex* mutex : owned) mutex->AbandonBy(thread);
    SignalObject(thread);
    Detach(thread);
}

ThreadRecord* CurrentThreadIfAny() { return tCurrent.record.get(); }

ThreadRecord* CurrentThread() {
    if (!tCurrent.record) CurrentThreadRef();
    return tCurrent.record.get();
}

ThreadRef CurrentThreadRef() {
    if (!tCurrent.record) {
        tCurrent.record = std::make_shared<ThreadRecord>();
        tCurrent.record->BindHostThread();
    }
    return tCurrent.record;
}

namespace {

// Runs a machine thread's body, or comes back here from ExitMachineThread and takes its last
// step, with the body's frames gone.
[[gnu::noinline]] std::uint32_t RunBody(std::function<std::uint32_t()>& body) {
    std::jmp_buf exitPoint;
    tCurrent.exitPoint = &exitPoint;
    if (setjmp(exitPoint) != 0) {
        tCurrent.exitPoint = nullptr;
        if (void (*step)(void*) = std::exchange(tCurrent.lastStep, nullptr))
            step(std::exchange(tCurrent.lastStepContext, nullptr));
        return tCurrent.exitCode;
    }
    const std::uint32_t code = body();
    tCurrent.exitPoint = nullptr;
    return code;
}

}  // namespace

void ExitMachineThread(std::uint32_t exitCode, void (*lastStep)(void*), void* context) {
    tCurrent.exitCode = exitCode;
    if (std::jmp_buf* exitPoint = tCurrent.exitPoint) {
        tCurrent.lastStep = lastStep;
        tCurrent.lastStepContext = context;
        std::longjmp(*exitPoint, 1);
    }
    if (lastStep) lastStep(context);
    pthread_exit(nullptr);
}

namespace {

// Host threads of machine threads that have not yet returned from their last step: a thread
// counts as ended (its record signalled, the clock told) a few steps before its host thread is
// gone.
std::atomic<int> gHostThreads{0};

}  // namespace

void AwaitEndedHostThreads() {
    // Those steps take microseconds; the bound keeps a stuck one from holding the caller.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (gHostThreads.load() > 0 && std::chrono::steady_clock::now() < bound)
        std::this_thread::yield();
}

ThreadRef CreateMachineThread(std::function<std::uint32_t()> body) {
    auto record = std::make_shared<ThreadRecord>();
    {
        DispatcherCore& core = DispatcherCore::Get();
        DispatcherLock guard(core);
        core.Attach(record.get());
    }
    gHostThreads.fetch_add(1);
    try {
        std::thread([record, body = std::move(body)]() mutable {
            tCurrent.record = record;
            record->BindHostThread();
            cpu::Follow();
            const std::uint32_t code = RunBody(body);
            record->UnbindHostThread();
            body = nullptr;  // what the body captured goes before the thread counts as ended
            // The thread's last steps run wherever the host has room, so that it is gone soon
            // after it counts as ended even where the one who waited for it keeps the CPU.
            cpu::Leave();
            {
                DispatcherCore& core = DispatcherCore::Get();
                DispatcherLock guard(core);
                core.EndThread(record.get(), code);
            }
            tCurrent.record.reset();
            record.reset();
            gHostThreads.fetch_sub(1);
        }).detach();
    } catch (const std::system_error&) {
        gHostThreads.fetch_sub(1);
        DispatcherCore& core = DispatcherCore::Get();
        DispatcherLock guard(core);
        core.Detach(record.get());
        return nullptr;
    }
    return record;
}

}  // namespace machine
