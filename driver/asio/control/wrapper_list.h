// The process's registered device wrappers and the status monitor that serves them.
//
// Wrappers opened for applications (MX4_open), the ASIO driver object and the control panel
// are registered: they receive the monitor's callbacks. The first registration starts the
// monitor thread; releasing the last registered wrapper stops it. The monitor and the
// statistics thread create wrappers of their own that are not registered.
//
// wrapperListLock guards the list, its count and the monitor's thread handle and identifier,
// and is held while callbacks run. Lock order: wrapperListLock, then the HIDI output queue's
// lock, then a wrapper's lock; a wrapper's lock is never held while wrapperListLock is taken.
#pragma once

#include <cstdint>

#include "driver/asio/control/device_wrapper.h"
#include "platform/win32/sync.h"
#include "platform/win32/types.h"

inline constexpr int kMaxRegisteredWrappers = 512;
// How long a registration waits for the monitor's first pass: 200 polls of 10 ms.
inline constexpr int kMonitorReadyPolls = 200;
inline constexpr DWORD kMonitorReadyPollMs = 10;
// How long releasing the last registered wrapper waits for the monitor to end.
inline constexpr DWORD kMonitorStopWaitMs = 5000;

extern CRITICAL_SECTION wrapperListLock;

// Creates and deletes wrapperListLock (the library's start-up and shut-down). No wrapper may
// be created or deleted while it does not exist.
void uCreateWrapperListLock();
void uDeleteWrapperListLock();
bool uWrapperListLockExists();

// A new wrapper on the device (its handle may be the invalid one), or null when 512 wrappers
// are registered already or memory is exhausted. registerWrapper: add it to the list and make
// sure the monitor runs, then wait up to 2 s for the monitor to be ready.
DeviceWrapper* uCreateMarlAudioDeviceInterfaceWrapper(bool registerWrapper);
// Releases a wrapper, registered or not. Releasing the last registered wrapper stops the
// monitor and waits up to 5 s for it to end (not when called on the monitor thread). The
// caller makes sure no other thread still uses the wrapper.
void DeleteDeviceWrapper(DeviceWrapper* wrapper);

// Calls visit for every registered wrapper in list order while holding wrapperListLock. A
// visit may register or release wrappers (the lock is re-entrant): a released wrapper is not
// visited after its release, and none is visited twice in one call.
using WrapperVisitor = void (*)(DeviceWrapper* wrapper, void* user);
void ForEachRegisteredWrapper(WrapperVisitor visit, void* user);

// Read without the lock (the monitor's loop tests).
int uRegisteredWrapperCount();
DWORD uRecordedMonitorThreadId();
// The recorded monitor identifier, read under the lock (the monitor's start, which must not
// miss an identifier its creator is still storing).
DWORD uRecordedMonitorThreadIdLocked();

// Holds wrapperListLock for a scope (callback slots are set under it).
class AWrapperListGuard {
public:
    AWrapperListGuard() { EnterCriticalSection(&wrapperListLock); }
    ~AWrapperListGuard() { LeaveCriticalSection(&wrapperListLock); }
    AWrapperListGuard(const AWrapperListGuard&) = delete;
    AWrapperListGuard& operator=(const AWrapperListGuard&) = delete;
};
