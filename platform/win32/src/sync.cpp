// Handles, events, mutexes and waits on the machine's dispatcher.
#include <cstring>
#include <string>

#include "platform/clock/dispatcher.h"
#include "platform/clock/thread.h"
#include "platform/win32/errors.h"
#include "platform/win32/src/handles.h"
#include "platform/win32/sync.h"

using machine::Waitable;

namespace win32sim {

HANDLE ToHandle(machine::HandleValue value) {
    return reinterpret_cast<HANDLE>(value);
}

machine::HandleValue FromHandle(HANDLE handle) {
    return reinterpret_cast<machine::HandleValue>(handle);
}

HANDLE InsertObject(machine::ObjectRef object, DWORD access) {
    machine::HandleValue value = machine::InsertHandle(std::move(object), access);
    if (value == 0) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
    }
    return ToHandle(value);
}

machine::ObjectRef ObjectFromHandle(HANDLE handle) {
    if (handle == GetCurrentThread()) return machine::CurrentThreadRef();
    return machine::LookupHandle(FromHandle(handle));
}

namespace {

// Named objects of one kind share the session namespace with the others: a name taken by
// an event cannot name a mutex.
HANDLE CreateNamed(LPCSTR name, machine::ObjectType type,
                   const std::function<machine::ObjectRef()>& create, DWORD access) {
    if (!name) {
        machine::ObjectRef object = create();
        SetLastError(ERROR_SUCCESS);
        return InsertObject(std::move(object), access);
    }
    if (std::strlen(name) >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    bool existed = false;
    machine::ObjectRef object = machine::OpenOrCreateNamedObject(name, create, &existed);
    if (existed && object->type() != type) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HANDLE handle = InsertObject(object, access);
    if (handle) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

template <typename T>
std::shared_ptr<T> Lookup(HANDLE handle, machine::ObjectType type) {
    machine::ObjectRef object = ObjectFromHandle(handle);
    if (!object || object->type() != type) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(object);
}

Waitable* AsWaitable(const machine::ObjectRef& object) {
    switch (object->type()) {
        case machine::ObjectType::Event:
        case machine::ObjectType::Mutex:
        case machine::ObjectType::Thread:
            return static_cast<Waitable*>(object.get());
        default:
            return nullptr;
    }
}

machine::Time TimeoutFromMilliseconds(DWORD milliseconds) {
    return milliseconds == INFINITE ? machine::kNever
                                    : machine::Time(milliseconds) * machine::kTicksPerMillisecond;
}

}  // namespace
}  // namespace win32sim

using namespace win32sim;

extern "C" {

BOOL WINAPI CloseHandle(HANDLE object) {
    if (object == GetCurrentThread() || object == GetCurrentProcess()) return TRUE;
    if (!machine::CloseHandleValue(FromHandle(object))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState,
                           LPCSTR name) {
    return CreateNamed(
        name, machine::ObjectType::Event,
        [&] { return std::make_shared<machine::Event>(manualReset != FALSE, initialState != FALSE); },
        EVENT_ALL_ACCESS);
}

HANDLE WINAPI OpenEventA(DWORD access, BOOL, LPCSTR name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool existed = false;
    machine::ObjectRef object =
        machine::OpenOrCreateNamedObject(name, [] { return machine::ObjectRef(); }, &existed);
    if (!object) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (object->type() != machine::ObjectType::Event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return InsertObject(object, access);
}

BOOL WINAPI SetEvent(HANDLE event) {
    auto e = Lookup<machine::Event>(event, machine::ObjectType::Event);
    if (!e) return FALSE;
    e->Set();
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE event) {
    auto e = Lookup<machine::Event>(event, machine::ObjectType::Event);
    if (!e) return FALSE;
    e->Reset();
    return TRUE;
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
    HANDLE handle = CreateNamed(
        name, machine::ObjectType::Mutex, [] { return std::make_shared<machine::Mutex>(); },
        MUTEX_ALL_ACCESS);
    if (handle && initialOwner) {
        DWORD error = GetLastError();  // keeps ERROR_ALREADY_EXISTS for the caller
        WaitForSingleObject(handle, INFINITE);
        SetLastError(error);
    }
    return handle;
}

BOOL WINAPI ReleaseMutex(HANDLE mutex) {
    auto m = Lookup<machine::Mutex>(mutex, machine::ObjectType::Mutex);
    if (!m) return FALSE;
    if (!m->Release()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                    DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    machine::ObjectRef refs[MAXIMUM_WAIT_OBJECTS];  // held for the length of the wait
    Waitable* objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        refs[i] = ObjectFromHandle(handles[i]);
        objects[i] = refs[i] ? AsWaitable(refs[i]) : nullptr;
        if (!objects[i]) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    machine::WaitResult result = machine::WaitForObjects(objects, count, waitAll != FALSE,
                                                         TimeoutFromMilliseconds(milliseconds));
    switch (result.kind) {
        case machine::WaitResult::kObject:
            return WAIT_OBJECT_0 + static_cast<DWORD>(result.index);
        case machine::WaitResult::kAbandoned:
            return WAIT_ABANDONED_0 + static_cast<DWORD>(result.index);
        case machine::WaitResult::kTimeout:
            return WAIT_TIMEOUT;
        case machine::WaitResult::kInvalid:
            break;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
}

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &object, FALSE, milliseconds);
}

}  // extern "C"
