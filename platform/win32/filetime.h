// FILETIME: a time stamp in 100-nanosecond intervals since 1601-01-01 (UTC).
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else

#include "platform/win32/types.h"

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;
using LPFILETIME = FILETIME*;

#endif  // !_WIN32
