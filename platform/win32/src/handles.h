// Handles of the user-mode layer: the machine's handle table seen through HANDLE values.
#pragma once

#include "platform/clock/objects.h"
#include "platform/win32/types.h"

namespace win32sim {

HANDLE ToHandle(machine::HandleValue value);
machine::HandleValue FromHandle(HANDLE handle);
// Adds a handle for the object; null with ERROR_NO_SYSTEM_RESOURCES when the table is full.
HANDLE InsertObject(machine::ObjectRef object, DWORD access);
// The object behind a handle (the current-thread pseudo handle included), or null.
machine::ObjectRef ObjectFromHandle(HANDLE handle);

}  // namespace win32sim
