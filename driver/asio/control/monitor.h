// The driver-status monitor: one time-critical thread per process that keeps the library in
// step with the kernel driver.
//
// It runs while at least one wrapper is registered. On every pass it notices the mixer going
// and coming back (re-opening its own device wrapper and registering the kernel-signalled MIDI
// data-ready event), pushes the buffer-size setting to the kernel when it changes, forces a
// streaming restart after a stall, hands every HIDI input record of the shared ring to the HIDI
// callbacks of all registered wrappers, tells the port-status and beat-clock callbacks about
// changes, stores the MIDI channel settings in the shared block and drains the HIDI output
// queue. Between passes it waits on the queue's event and the MIDI data-ready event for at most
// 1 ms, so callbacks run with low latency.
//
// It is the only caller of the HIDI, port-status and beat-clock callbacks, which therefore
// never run concurrently within a process; they run under wrapperListLock.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win32/types.h"

// Set at the end of every pass, cleared when the thread ends; a registration waits for it.
extern std::atomic<bool> MonitorReady;
// Set by the firmware updater for the duration of an update: the monitor idles.
extern std::atomic<bool> FirmwareUpdateInProgress;
// Set by the control panel after a firmware update: the monitor releases its wrapper at the
// next pass (and opens a fresh one) and clears it.
extern std::atomic<bool> MonitorCloseRequest;
// True while the monitor holds no device wrapper ("not connected" for the control panel).
extern std::atomic<bool> MonitorDeviceMissing;
// Raised at every forced streaming restart; the streaming thread asks its host for a reset
// when it sees it grow.
extern std::atomic<std::uint32_t> HeartbeatRestartCount;

inline constexpr DWORD kMonitorWaitMs = 1;
inline constexpr DWORD kHeartbeatTimeoutMs = 5000;
inline constexpr std::uint32_t kHidiRingRecords = 1000;

DWORD WINAPI uMonitorDriverStatusThreadProc(LPVOID parameter);
// Passes the monitor threads of the process have begun: a liveness count for diagnostics.
std::uint32_t uMonitorPassCount();
// Monitor threads that have started and not yet finished with the library's shared state
// (shut-down waits for this to reach 0 before it deletes wrapperListLock).
int uRunningMonitorThreads();

// The HIDI input records to hand out when the kernel has written `current` records and the
// monitor has handed out those before `last`: records [first, end) in order, after dropping
// `lost` that the ring no longer holds. A count that went backwards (a different device
// instance) hands out nothing and starts again from `current` (resync).
struct HidiInputSpan {
    std::uint32_t first;
    std::uint32_t end;
    std::uint32_t lost;
    bool resync;
};
HidiInputSpan uHidiInputToHandOut(std::uint32_t last, std::uint32_t current);
