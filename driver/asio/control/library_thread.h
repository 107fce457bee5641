// Threads of the library that keep it loaded while they run.
//
// A host may free the library while one of its threads is still on its way out (a status
// monitor finishing its last pass, a streaming thread leaving after its driver object went).
// Each of these threads therefore holds a reference on the library's own module from before it
// starts until its very last step, which drops it and ends the thread in one call: the library
// is unloaded when the host's reference and every such thread's reference are gone, by whoever
// drops the last one, and never under code of its own that still runs. Nothing waits for these
// threads at unload.
#pragma once

#include "platform/win32/sync.h"
#include "platform/win32/types.h"

// CreateThread for a thread of the library: takes a reference on the library's module, runs
// `routine(parameter)` on the new thread and, when that returns, drops the reference and ends
// the thread with the routine's result. Null with the system's error (and no reference kept)
// when the thread cannot be started.
HANDLE uCreateLibraryThread(LPTHREAD_START_ROUTINE routine, LPVOID parameter, LPDWORD threadId);

// Threads started through uCreateLibraryThread whose routine has not returned yet.
int uRunningLibraryThreads();
