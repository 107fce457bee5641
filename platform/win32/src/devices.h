// Opening a device interface path (CreateFileA hands such paths here).
#pragma once

#include "platform/win32/types.h"

namespace win32sim {

// The handle of a new connection to the device, or INVALID_HANDLE_VALUE with the last error.
HANDLE OpenDevicePath(const char* path, DWORD desiredAccess);

}  // namespace win32sim
