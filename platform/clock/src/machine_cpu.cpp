#include "platform/clock/machine_cpu.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace machine::cpu {
namespace {

struct Placement {
    std::mutex lock;
    cpu_set_t free{};     // the CPUs the process could use when the clock started
    bool haveFree = false;
    int cpu = -1;       // the machine's CPU in virtual time, -1 on the wall clock
    int lastCpu = -1;   // the latest machine CPU there was
};

Placement& Get() {
    static Placement* placement = new Placement;  // lives until the process ends
    return *placement;
}

// Raised at every start and stop of the clock: a thread that saw this number last is in place.
std::atomic<std::uint32_t> gEpoch{1};

struct ThreadPlace {
    std::uint32_t epoch = 0;
    bool confined = false;  // this thread runs on the machine's CPU alone
};
thread_local ThreadPlace tPlace;

// A thread started by a confined one runs on the machine's CPU alone from its start.
bool ConfinedByItsStarter(int machineCpu) {
    if (machineCpu < 0) return false;
    cpu_set_t own;
    CPU_ZERO(&own);
    return pthread_getaffinity_np(pthread_self(), sizeof own, &own) == 0 && CPU_COUNT(&own) == 1 &&
           CPU_ISSET(machineCpu, &own);
}

// BRINDLEBOX_VIRTUAL_TIME_CPUS=all leaves the threads where the host puts them (for comparing).
bool Confining() {
    static const bool confining = [] {
        const char* value = std::getenv("BRINDLEBOX_VIRTUAL_TIME_CPUS");
        return !(value && std::strcmp(value, "all") == 0);
    }();
    return confining;
}

// Under the placement's lock: the calling thread may run on every CPU the process could when
// the clock started (it stays confined only where the host refuses).
void FreeLocked(const Placement& p) {
    tPlace.confined =
        p.haveFree && pthread_setaffinity_np(pthread_self(), sizeof p.free, &p.free) != 0;
}

}  // namespace

void OnClockStart(ClockMode mode) {
    Placement& p = Get();
    {
        std::lock_guard guard(p.lock);
        p.cpu = -1;
        if (mode == ClockMode::Virtual) {
            cpu_set_t own;
            CPU_ZERO(&own);
            // A thread that is confined already (a clock started again without stopping) keeps
            // the CPUs it was free on.
            if (!tPlace.confined &&
                pthread_getaffinity_np(pthread_self(), sizeof own, &own) == 0) {
                p.free = own;
                p.haveFree = true;
            }
            const int here = Confining() ? sched_getcpu() : -1;
            if (here >= 0 && p.haveFree && CPU_ISSET(here, &p.free)) p.cpu = p.lastCpu = here;
        }
    }
    gEpoch.fetch_add(1);
}

void OnClockStop() {
    {
        Placement& p = Get();
        std::lock_guard guard(p.lock);
        p.cpu = -1;
    }
    gEpoch.fetch_add(1);
}

void Follow() {
    const std::uint32_t epoch = gEpoch.load(std::memory_order_relaxed);
    if (tPlace.epoch == epoch) return;
    Placement& p = Get();
    std::lock_guard guard(p.lock);
    tPlace.epoch = gEpoch.load();
    if (p.cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(p.cpu, &one);
        tPlace.confined = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
        return;
    }
    if (tPlace.confined || ConfinedByItsStarter(p.lastCpu)) FreeLocked(p);
}

void Leave() {
    if (!tPlace.confined) return;
    Placement& p = Get();
    std::lock_guard guard(p.lock);
    FreeLocked(p);
    tPlace.epoch = gEpoch.load();  // and stays so: it waits no more
}

ScopedRelease::ScopedRelease() : released_(tPlace.confined) {
    if (!released_) return;
    Placement& p = Get();
    std::lock_guard guard(p.lock);
    FreeLocked(p);
}

ScopedRelease::~ScopedRelease() {
    if (!released_) return;
    tPlace.epoch = 0;  // back where the clock's mode puts it now
    Follow();
}

}  // namespace machine::cpu
