#include "platform/win32/last_error.h"

namespace {
thread_local DWORD tLastError = 0;
}

extern "C" {
DWORD WINAPI GetLastError() { return tLastError; }
void WINAPI SetLastError(DWORD error) { tLastError = error; }
}
