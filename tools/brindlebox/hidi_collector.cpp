/*
 * Stamps and copies each record inside the callback, then appends it to one process-wide list. The
 * static callback finds that list through Instance(), and the mutex covers both appending and
 * reading. Readers get a copy, so they can go through it while more records arrive.
 */
#include "tools/brindlebox/hidi_collector.h"

#include <algorithm>

namespace brindlebox {

HidiCollector& HidiCollector::Instance() {
    static HidiCollector* collector = new HidiCollector();  // callbacks may come until exit
    return *collector;
}

void MX4_CALLBACK HidiCollector::OnRecord(const HidiInputRecord* record) {
    if (!record) return;
    HidiArrival arrival;
    // Taken before the copy and the lock, so waiting for a reader does not delay the recorded
    // time.
    arrival.arrival = CounterNow();
    const std::uint8_t count = std::min<std::uint8_t>(record->message.count, MX4_HIDIMSG_MAX_BYTES);
    arrival.bytes.assign(record->message.data, record->message.data + count);
    HidiCollector& self = Instance();
    std::lock_guard guard(self.lock_);
    self.arrivals_.push_back(std::move(arrival));
}

std::vector<HidiArrival> HidiCollector::Arrivals() const {
    std::lock_guard guard(lock_);
    return arrivals_;
}

LONGLONG CounterNow() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

double CounterMicroseconds(LONGLONG span) {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart > 0
               ? static_cast<double>(span) * 1e6 / static_cast<double>(frequency.QuadPart)
               : 0.0;
}

}  // namespace brindlebox
