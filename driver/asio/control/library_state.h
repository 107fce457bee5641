// The library's start-up and shut-down as far as the device-control layer needs them: the
// wrapper list's lock, and the shutting-down flag that ends the status monitor.
//
// Start-up and shut-down run under the system's loader lock (process attach and detach), so
// they create and delete only the lock and start no threads.
#pragma once

#include "platform/win32/types.h"

// How long shut-down waits for a running status monitor to notice the flag and end.
// A pass without a device pauses for a second before it looks at the flag again.
inline constexpr DWORD kShutdownMonitorWaitMs = 2000;

// Creates wrapperListLock and clears the shutting-down flag.
void uLibraryStartup();
// Sets the shutting-down flag, gives a running monitor up to 2 s to end and deletes
// wrapperListLock. Wrappers still registered are not released.
void uLibraryShutdown();
// Whether the library is being unloaded (the monitor ends when it sees this).
bool uIsLibraryShuttingDown();
