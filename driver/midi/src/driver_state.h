// The driver's process-wide state and its locks, shared by the files of the driver.
//
// The driver lock guards the port table, every instance's header queue and the instances'
// start times; it is held during input deliveries, so client notifications of input run with
// it held. The binding lock orders the changes of the device-control binding: an open that
// binds calls MX4_open and MX4_set_hidimsg_callback, and the close that empties the table
// calls MX4_close, each holding the binding lock and not the driver lock. The status monitor
// calls HandleHidiMsg holding the device-control layer's own lock and then takes the driver
// lock, so the driver lock must never be held while that layer's lock is wanted; the binding
// lock, which HandleHidiMsg never takes, keeps a new binding from being made while the last
// one is still being closed.
#pragma once

#include <atomic>

#include "driver/midi/device_control_api.h"
#include "driver/midi/midi_input.h"
#include "driver/midi/port_table.h"
#include "platform/win32/sync.h"

namespace marlmidi {

struct DriverState {
    CRITICAL_SECTION lock{};
    CRITICAL_SECTION bindingLock{};
    const DeviceControlApi* api = nullptr;
    PortTable table;
    std::atomic<MX4_handle_t> handle{nullptr};  // the device-control handle; none while unbound
    MidiCarryOver carry;
};

DriverState& State();

class DriverLockGuard {
public:
    DriverLockGuard() { EnterCriticalSection(&State().lock); }
    ~DriverLockGuard() { LeaveCriticalSection(&State().lock); }
    DriverLockGuard(const DriverLockGuard&) = delete;
    DriverLockGuard& operator=(const DriverLockGuard&) = delete;
};

class BindingLockGuard {
public:
    BindingLockGuard() { EnterCriticalSection(&State().bindingLock); }
    ~BindingLockGuard() { LeaveCriticalSection(&State().bindingLock); }
    BindingLockGuard(const BindingLockGuard&) = delete;
    BindingLockGuard& operator=(const BindingLockGuard&) = delete;
};

// Notifies an instance's client the way it chose at open (DoDriverCallback).
void DoDriverCallback(const PortInstance& instance, UINT message, DWORD_PTR param1,
                      DWORD_PTR param2);

// Milliseconds since the instance's start time (wrapping).
inline DWORD SinceStart(const PortInstance& instance, DWORD now) {
    return now - instance.startTime;
}

}  // namespace marlmidi
