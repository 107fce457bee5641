// The client side of the thread-priority negotiation: the thread switches its own priority
// back and forth while the kernel watches its record, until the kernel knows where the
// record keeps the current priority; then the thread registers itself to be raised at every
// block while its deadline is fresh.
#pragma once

#include "driver/asio/control/device_wrapper.h"

namespace marlasio {

inline constexpr int kNegotiationSteps = 20;

// Runs on the thread that is to be raised (the kernel registers the calling thread). Returns
// whether the last I/O control succeeded; callers ignore it.
bool NegotiateElevatedPriority(DeviceWrapper* wrapper);

}  // namespace marlasio
