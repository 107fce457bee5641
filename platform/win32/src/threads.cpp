// Threads and critical sections.
#include "platform/clock/dispatcher.h"
#include "platform/clock/thread.h"
#include "platform/win32/errors.h"
#include "platform/win32/src/handles.h"
#include "platform/win32/sync.h"

using namespace win32sim;

namespace {

// Maps Win32 thread calls and critical sections onto the machine's dispatcher. Functions that take
// a thread handle resolve it through one shared lookup, which sets the last error on failure, so
// the caller only picks its failure return. A critical section wraps a heap-allocated mutex: it
// must be initialised before use, entered and left in pairs by the same thread, and deleted last.
// Enter and leave touch the owner and recursion fields only while that mutex is held.
constexpr DWORD kThreadAllAccess = 0x1FFFFF;

std::shared_ptr<machine::ThreadRecord> ThreadFromHandle(HANDLE handle) {
    machine::ObjectRef object = ObjectFromHandle(handle);
    // The type check must come before the static cast below, which does no checking of its own.
    if (!object || object->type() != machine::ObjectType::Thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<machine::ThreadRecord>(object);
}

bool IsValidRelativePriority(int priority) {
    // Accepts -2 to 2 and the two outliers -15 and 15, so 3 is refused although it lies below 15.
    return (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST) ||
           priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL;
}

machine::Mutex* SectionLock(LPCRITICAL_SECTION section) {
    return static_cast<machine::Mutex*>(section->LockObject);
}

}  // namespace

extern "C" {

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start,
                           LPVOID parameter, DWORD flags, LPDWORD threadId) {
    // A null start is reported first, even when the flags are bad too.
    if (!start || (flags & ~STACK_SIZE_PARAM_IS_A_RESERVATION) != 0) {
        // Suspended creation is not offered by this layer.
        SetLastError(start ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Both values are captured by copy because the new thread can outlive this call.
    machine::ThreadRef thread =
        machine::CreateMachineThread([start, parameter] { return start(parameter); });
    if (!thread) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId) *threadId = thread->id();
    return InsertObject(thread, kThreadAllAccess);
}

// A thread that itself returned STILL_ACTIVE looks the same here as one still running.
BOOL WINAPI GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
    auto thread = ThreadFromHandle(handle);
    if (!thread) return FALSE;
    if (!exitCode) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    *exitCode = thread->HasEnded() ? thread->exitCode() : STILL_ACTIVE;
    return TRUE;
}

// Going through LONG_PTR sign-extends the constant to pointer width, giving 0xFFFFFFFFFFFFFFFE on
// a 64-bit build.
HANDLE WINAPI GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }
HANDLE WINAPI GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }
DWORD WINAPI GetCurrentThreadId() { return machine::CurrentThread()->id(); }

DWORD WINAPI GetThreadId(HANDLE handle) {
    auto thread = ThreadFromHandle(handle);
    return thread ? thread->id() : 0;
}

BOOL WINAPI SetThreadPriority(HANDLE handle, int priority) {
    auto thread = ThreadFromHandle(handle);
    if (!thread) return FALSE;
    if (!IsValidRelativePriority(priority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    thread->SetRelativePriority(priority);
    return TRUE;
}

int WINAPI GetThreadPriority(HANDLE handle) {
    auto thread = ThreadFromHandle(handle);
    if (!thread) return THREAD_PRIORITY_ERROR_RETURN;
    return thread->relativePriority();
}

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) {
    *section = CRITICAL_SECTION{};
    section->LockObject = new machine::Mutex(/*abandonable=*/false);
    section->LockCount = -1;
}

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount) {
    // This resets the whole record, so the spin count has to be stored after it.
    InitializeCriticalSection(section);
    section->SpinCount = spinCount;
    return TRUE;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) {
    machine::Waitable* lock = SectionLock(section);
    machine::WaitForObjects(&lock, 1, false, machine::kNever);
    ++section->RecursionCount;
    // Holds the thread's id widened to handle size, not a handle that can be waited on or closed.
    section->OwningThread = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId()));
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    machine::Waitable* lock = SectionLock(section);
    // A zero timeout turns the wait into a poll.
    if (machine::WaitForObjects(&lock, 1, false, 0).kind != machine::WaitResult::kObject)
        return FALSE;
    ++section->RecursionCount;
    section->OwningThread = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId()));
    return TRUE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) {
    // Leaving a section the thread does not own is a caller's error the system does not
    // report either; the section stays as it is.
    machine::Mutex* lock = SectionLock(section);
    if (!lock->OwnedByCurrentThread()) return;
    // The fields are updated before the release, since another thread may enter and write them
    // right after it. After two nested entries, the first leave takes the count to 1 and keeps the
    // owner; the second clears it.
    if (--section->RecursionCount == 0) section->OwningThread = nullptr;
    lock->Release();
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) {
    delete SectionLock(section);
    section->LockObject = nullptr;
}

}  // extern "C"
