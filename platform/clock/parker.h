// Where a machine thread sleeps while it waits, and how another thread wakes it.
//
// One thread parks on a parker; any thread unparks it. An unpark that comes before the park
// is kept (one at most), so no wake-up is lost; a park may also end without one (spuriously,
// or at its deadline), and its caller then looks again at what it waits for. Neither takes a
// lock, so a thread can be woken after the lock that guards what it waits for is released,
// and does not run straight into that lock still held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace machine {

class Parker {
public:
    void Unpark();
    // Until unparked (or spuriously).
    void Park();
    // The same, or until the steady clock reaches `due`.
    void ParkUntil(std::chrono::steady_clock::time_point due);

private:
    void ParkWith(const void* absoluteDeadline);

    static constexpr std::int32_t kEmpty = 0;
    static constexpr std::int32_t kNotified = 1;
    static constexpr std::int32_t kParked = -1;
    std::atomic<std::int32_t> state_{kEmpty};
};

}  // namespace machine
