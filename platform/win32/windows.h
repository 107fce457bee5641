// The user-mode system layer: what the libraries include for the Win32, COM and
// multimedia services. On Windows this is the real system; elsewhere our own layer
// declares the same names with the same meaning.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <stdio.h>

#include "platform/win32/com.h"
#include "platform/win32/errors.h"
#include "platform/win32/files.h"
#include "platform/win32/last_error.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/sync.h"
#include "platform/win32/system.h"
#include "platform/win32/types.h"
#endif
