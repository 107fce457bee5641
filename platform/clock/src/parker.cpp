#include "platform/clock/parker.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace machine {
namespace {

static_assert(sizeof(std::atomic<std::int32_t>) == sizeof(std::int32_t) &&
                  std::atomic<std::int32_t>::is_always_lock_free,
              "the futex word is the atomic itself");

// Sleeps while *word holds `expected`, at most until the absolute CLOCK_MONOTONIC time (null:
// no limit). False when the deadline passed.
bool FutexWait(std::atomic<std::int32_t>* word, std::int32_t expected, const timespec* due) {
    const long result = ::syscall(SYS_futex, reinterpret_cast<std::int32_t*>(word),
                                  FUTEX_WAIT_BITSET_PRIVATE, expected, due, nullptr,
                                  FUTEX_BITSET_MATCH_ANY);
    return result == 0 || errno != ETIMEDOUT;
}

void FutexWakeOne(std::atomic<std::int32_t>* word) {
    ::syscall(SYS_futex, reinterpret_cast<std::int32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr,
              nullptr, 0);
}

}  // namespace

void Parker::Unpark() {
    if (state_.exchange(kNotified, std::memory_order_release) == kParked) FutexWakeOne(&state_);
}

void Parker::Park() { ParkWith(nullptr); }

void Parker::ParkUntil(std::chrono::steady_clock::time_point due) {
    // The steady clock is CLOCK_MONOTONIC.
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch());
    const auto nanoseconds = since.count() < 0 ? 0 : since.count();
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
    deadline.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    ParkWith(&deadline);
}

void Parker::ParkWith(const void* absoluteDeadline) {
    const auto* due = static_cast<const timespec*>(absoluteDeadline);
    // kNotified: the unpark came first and is taken; kEmpty: the thread is parked from here on.
    if (state_.fetch_sub(1, std::memory_order_acquire) == kNotified) return;
    for (;;) {
        const bool inTime = FutexWait(&state_, kParked, due);
        std::int32_t notified = kNotified;
        if (state_.compare_exchange_strong(notified, kEmpty, std::memory_order_acquire)) return;
        if (!inTime) {
            // Take an unpark that came meanwhile with it: the caller looks again anyway.
            state_.exchange(kEmpty, std::memory_order_acquire);
            return;
        }
    }
}

}  // namespace machine
