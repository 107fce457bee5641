// The library's start-up and shut-down as far as the device-control layer needs them: the
// wrapper list's lock, and the shutting-down flag that ends the status monitor.
//
// Start-up and shut-down run under the system's loader lock (process attach and detach), so
// they create and delete only the lock and start no threads.
#pragma once

#include "platform/win32/types.h"

// Creates wrapperListLock and clears the shutting-down flag.
void uLibraryStartup();
// Sets the shutting-down flag and, when no thread of the library runs, deletes wrapperListLock
// and the library's other lasting state. It never waits: a thread still running can only be
// one the ending process takes down with it, and its state is left to it. Wrappers still
// registered are not released. True when the state was freed (the caller frees its own then,
// closing the diagnostic log last).
bool uLibraryShutdown();
// Whether the library is being unloaded (the monitor ends when it sees this).
bool uIsLibraryShuttingDown();
