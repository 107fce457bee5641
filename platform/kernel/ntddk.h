// Kernel services of the simulated machine that drivers call: IRQL, events, timers, pool,
// memory descriptor lists and mappings, threads and their priority, object references,
// interrupt time and tick counts. Declared with the kernel's names and meaning.
#pragma once

#include <cstring>

#include "platform/kernel/ntstatus.h"
#include "platform/win32/types.h"

#define NTAPI
#define _Function_class_(x)
#define IN
#define OUT
#define OPTIONAL

using KIRQL = UCHAR;
using PKIRQL = KIRQL*;
using KPRIORITY = LONG;
using CCHAR = char;
using PLARGE_INTEGER = LARGE_INTEGER*;
using PHYSICAL_ADDRESS = LARGE_INTEGER;
using ACCESS_MASK = ULONG;
using PULONG = ULONG*;
using PUCHAR = UCHAR*;
using PCHAR = char*;
using PSIZE_T = SIZE_T*;
using NTSTATUS_FN = NTSTATUS;

#define PASSIVE_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2

#define LOW_REALTIME_PRIORITY 16
#define HIGH_PRIORITY 31
#define IO_NO_INCREMENT 0
#define EVENT_INCREMENT 1

struct UNICODE_STRING {
    USHORT Length;
    USHORT MaximumLength;
    wchar_t* Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

// Kernel objects. A driver allocates the records; the kernel keeps its state behind them.
enum EVENT_TYPE { NotificationEvent, SynchronizationEvent };
enum KWAIT_REASON { Executive = 0 };
enum KPROCESSOR_MODE_VALUES { KernelMode = 0, UserMode = 1 };
using KPROCESSOR_MODE = CCHAR;

// The kernel keeps an event's or timer's state inside the record itself, as the system does,
// so a driver may embed them in its own memory and free that memory without telling anyone.
struct KEVENT {
    alignas(16) unsigned char Opaque[112];
};
using PKEVENT = KEVENT*;

struct KTIMER {
    alignas(16) unsigned char Opaque[208];
};
using PKTIMER = KTIMER*;

struct KDPC;
using PKDPC = KDPC*;

// The kernel's record of a thread: its bytes are what the kernel keeps about it.
struct KTHREAD;
using PKTHREAD = KTHREAD*;
using PETHREAD = KTHREAD*;
using PRKTHREAD = KTHREAD*;
struct KPROCESS;
using PEPROCESS = KPROCESS*;

// Object types for handle references.
struct OBJECT_TYPE;
using POBJECT_TYPE = OBJECT_TYPE*;
extern "C" POBJECT_TYPE* ExEventObjectType;
extern "C" POBJECT_TYPE* PsThreadType;
struct OBJECT_HANDLE_INFORMATION {
    ULONG HandleAttributes;
    ACCESS_MASK GrantedAccess;
};
using POBJECT_HANDLE_INFORMATION = OBJECT_HANDLE_INFORMATION*;
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000u
#endif
#ifndef EVENT_MODIFY_STATE
#define EVENT_MODIFY_STATE 0x0002u
#endif

// Pool.
enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 };

// Memory descriptor lists.
struct MDL {
    MDL* Next;
    SHORT Size;
    SHORT MdlFlags;
    PEPROCESS Process;
    PVOID MappedSystemVa;
    PVOID StartVa;
    ULONG ByteCount;
    ULONG ByteOffset;
};
using PMDL = MDL*;
#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define MDL_PAGES_LOCKED 0x0002
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004

enum MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 };
enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };
#define MdlMappingNoExecute 0x40000000u

extern "C" {

// IRQL. Completion routines, timers and DPCs run at DISPATCH_LEVEL; waiting there, or
// touching what may not be touched there, is a fault the kernel reports (see
// kernel::FaultCount in platform/kernel/faults.h).
KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
void KeLowerIrql(KIRQL newIrql);

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(PKEVENT event, KPRIORITY increment, BOOLEAN wait);
void KeClearEvent(PKEVENT event);
LONG KeResetEvent(PKEVENT event);
LONG KeReadStateEvent(PKEVENT event);

void KeInitializeTimer(PKTIMER timer);
// dueTime negative: relative, in 100-ns units; positive: absolute interrupt time.
BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc);
BOOLEAN KeCancelTimer(PKTIMER timer);

// Waits on a KEVENT, a KTIMER or a referenced event or thread object.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode,
                               BOOLEAN alertable, PLARGE_INTEGER timeout);
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval);

ULONGLONG KeQueryInterruptTime();
void KeQueryTickCount(PLARGE_INTEGER tickCount);
ULONG KeQueryTimeIncrement();
ULONG ExSetTimerResolution(ULONG desiredTime, BOOLEAN setResolution);

PKTHREAD KeGetCurrentThread();
PETHREAD PsGetCurrentThread();
KPRIORITY KeQueryPriorityThread(PKTHREAD thread);
KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority);
PEPROCESS PsGetCurrentProcess();

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desiredAccess,
                                   POBJECT_TYPE objectType, KPROCESSOR_MODE accessMode,
                                   PVOID* object, POBJECT_HANDLE_INFORMATION information);
void ObReferenceObject(PVOID object);
void ObDereferenceObject(PVOID object);

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag);
PVOID ExAllocatePool2(ULONGLONG flags, SIZE_T bytes, ULONG tag);
void ExFreePoolWithTag(PVOID pointer, ULONG tag);
void ExFreePool(PVOID pointer);

PMDL MmAllocatePagesForMdl(PHYSICAL_ADDRESS lowAddress, PHYSICAL_ADDRESS highAddress,
                           PHYSICAL_ADDRESS skipBytes, SIZE_T totalBytes);
void MmFreePagesFromMdl(PMDL mdl);
void IoFreeMdl(PMDL mdl);
// Maps the pages: KernelMode into system space, UserMode into the calling process (a view of
// its own, below 4 GiB). Returns null when the mapping cannot be made.
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode,
                                   MEMORY_CACHING_TYPE cacheType, PVOID requestedAddress,
                                   ULONG bugCheckOnFailure, ULONG priority);
void MmUnmapLockedPages(PVOID baseAddress, PMDL mdl);
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority);

}  // extern "C"

#define POOL_FLAG_NON_PAGED 0x0000000000000040ULL

inline ULONG MmGetMdlByteCount(PMDL mdl) { return mdl->ByteCount; }
#define RtlZeroMemory(d, n) std::memset((d), 0, (n))
#define RtlCopyMemory(d, s, n) std::memcpy((d), (s), (n))
#define RtlFillMemory(d, n, v) std::memset((d), (v), (n))
