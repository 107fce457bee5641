// Handles, events, mutexes, waits, threads, critical sections and interlocked operations.
#pragma once

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on
#else

#include "platform/win32/last_error.h"
#include "platform/win32/types.h"

// Supplies the Win32 synchronisation, thread and timing interface: on Windows from the system
// headers, elsewhere from the declarations here. Away from Windows, the constants and record
// layouts are shared between callers and the functions that implement them, so a change must suit
// both sides. The interlocked operations are complete here as inline wrappers over compiler
// atomics.
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
// Lies outside the priorities that SetThreadPriority accepts, so it can't be mistaken for one set
// there.
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

// The one creation flag CreateThread accepts; others fail with ERROR_NOT_SUPPORTED.
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u

#define SYNCHRONIZE 0x00100000u
#define EVENT_MODIFY_STATE 0x0002u
// Contains both rights above: 0x1F0003 has the 0x00100000 bit of SYNCHRONIZE and the 0x0002 bit of
// EVENT_MODIFY_STATE.
#define EVENT_ALL_ACCESS 0x1F0003u
#define MUTEX_ALL_ACCESS 0x1F0001u

using LPTHREAD_START_ROUTINE = DWORD(WINAPI*)(LPVOID);

// The system's critical section is a caller-allocated record; ours keeps the dispatcher's
// mutex behind a pointer set by InitializeCriticalSection.
struct CRITICAL_SECTION {
    // Owned by the section from initialisation until DeleteCriticalSection frees it and sets this
    // to null.
    void* LockObject;
    LONG LockCount;
    // Entries the owner has not yet left; the section becomes free when it returns to 0.
    LONG RecursionCount;
    // The owner's thread id stored in a handle's type, null while nobody is inside.
    HANDLE OwningThread;
    // Recorded at initialisation; entering waits on the mutex without consulting it.
    ULONG_PTR SpinCount;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
using PCRITICAL_SECTION = CRITICAL_SECTION*;

extern "C" {

BOOL WINAPI CloseHandle(HANDLE object);

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                           LPCSTR name);
HANDLE WINAPI OpenEventA(DWORD access, BOOL inherit, LPCSTR name);
BOOL WINAPI SetEvent(HANDLE event);
BOOL WINAPI ResetEvent(HANDLE event);

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
BOOL WINAPI ReleaseMutex(HANDLE mutex);

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);
DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll,
                                    DWORD milliseconds);

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                           LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                           LPDWORD threadId);
BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
HANDLE WINAPI GetCurrentThread();
DWORD WINAPI GetCurrentThreadId();
DWORD WINAPI GetThreadId(HANDLE thread);
HANDLE WINAPI GetCurrentProcess();
BOOL WINAPI SetThreadPriority(HANDLE thread, int priority);
int WINAPI GetThreadPriority(HANDLE thread);

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section);
BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section);

void WINAPI Sleep(DWORD milliseconds);
DWORD WINAPI GetTickCount();
ULONGLONG WINAPI GetTickCount64();
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// Multimedia time.
using MMRESULT = UINT;
#define TIMERR_NOERROR 0u
#define TIMERR_NOCANDO 97u
DWORD WINAPI timeGetTime();
// Any period but 0 is accepted, and no state changes, so the clock's resolution stays the same.
MMRESULT WINAPI timeBeginPeriod(UINT period);
MMRESULT WINAPI timeEndPeriod(UINT period);

}  // extern "C"

// As macros, these rename every later use of the plain name in a file that includes this header,
// members of unrelated classes included.
#define CreateEvent CreateEventA
#define OpenEvent OpenEventA
#define CreateMutex CreateMutexA

// Interlocked operations: full barriers, as the system's are.
inline LONG InterlockedIncrement(LONG volatile* target) {
    // Returns the value after the change, unlike the exchange operations below, which return the
    // one before.
    return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* target) {
    // Exactly one caller sees 0 when a count runs out, which lets that caller do the clean-up.
    return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
    // Returns the old value: adding 3 to 5 stores 8 and returns 5.
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
    // On a mismatch the builtin writes the value it found into comparand; on a match comparand
    // already equals it. Either way comparand ends up as the old value. With 5 stored and 4
    // expected, nothing is written and 5 comes back. The false asks for the strong form, which
    // doesn't fail spuriously.
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}
inline LONGLONG InterlockedCompareExchange64(LONGLONG volatile* target, LONGLONG exchange,
                                             LONGLONG comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange,
                                               PVOID comparand) {
    // The volatile applies to the pointer being swapped, not to what it points at. Success shows
    // as a result equal to the comparand passed in.
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}

#endif  // !_WIN32
