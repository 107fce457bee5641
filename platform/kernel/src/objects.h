// Kernel object pointers: what ObReferenceObjectByHandle and KeGetCurrentThread hand out, and
// the references the kernel holds on them.
#pragma once

#include "platform/clock/dispatcher.h"
#include "platform/clock/thread.h"
#include "platform/kernel/ntddk.h"

namespace kernel {

// The dispatcher object behind a kernel object pointer: a referenced object, a thread's
// kernel record, a KEVENT or a KTIMER. Null when the pointer names none of them.
machine::Waitable* WaitableFromKernelPointer(PVOID object);

// The machine thread of a kernel thread pointer, or null.
machine::ThreadRef ThreadFromKernelPointer(PVOID thread);

// References held on kernel object pointers that are not threads (tests check for leaks).
std::size_t OutstandingObjectReferences();

}  // namespace kernel
