// The calling thread's last-error value.
#pragma once

#include "platform/win32/types.h"

extern "C" {
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD error);
}
