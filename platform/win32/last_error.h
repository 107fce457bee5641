// The calling thread's last-error value.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else

#include "platform/win32/types.h"

extern "C" {
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD error);
}

#endif  // !_WIN32
