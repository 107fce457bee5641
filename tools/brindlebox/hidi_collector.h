// Keeps every HIDI message the device-control interface hands to its callback, with the
// performance-counter time of its arrival. The callback has no context argument, so there is
// one collector per process.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "driver/asio/include/mx4.h"
#include "platform/win32/windows.h"

namespace brindlebox {

struct HidiArrival {
    std::vector<std::uint8_t> bytes;
    LONGLONG arrival = 0;  // QueryPerformanceCounter
};

class HidiCollector {
public:
    static HidiCollector& Instance();
    static void MX4_CALLBACK OnRecord(const HidiInputRecord* record);

    std::vector<HidiArrival> Arrivals() const;

private:
    mutable std::mutex lock_;
    std::vector<HidiArrival> arrivals_;
};

// The performance counter now, and a span of it in microseconds.
LONGLONG CounterNow();
double CounterMicroseconds(LONGLONG span);

}  // namespace brindlebox
