// Global memory blocks: fixed blocks, whose handle is their address, and movable ones, whose
// handle is not an address and whose bytes are reached by locking the block.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else

#include "platform/win32/gui/gui_types.h"
#include "platform/win32/types.h"

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

#define ERROR_DISCARDED 157L
#define ERROR_NOT_LOCKED 158L

extern "C" {

// A block of `bytes` bytes, zeroed with GMEM_ZEROINIT. GMEM_FIXED gives its address; GMEM_MOVEABLE
// gives a handle to lock, and a movable block of 0 bytes is a discarded one (it cannot be
// locked). The system's obsolete flags (GMEM_NOCOMPACT, GMEM_NODISCARD, GMEM_DISCARDABLE,
// GMEM_SHARE) are accepted and ignored; other flags fail with ERROR_INVALID_PARAMETER. Null with
// ERROR_NOT_ENOUGH_MEMORY when the memory cannot be had (blocks here are at most 4 GiB).
HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
// The address of the block's first byte. A movable block counts one more lock; a fixed block
// has no lock count. Null with ERROR_INVALID_HANDLE for a handle that is no block, or
// ERROR_DISCARDED for a discarded one.
LPVOID WINAPI GlobalLock(HGLOBAL block);
// Drops one lock of a movable block: TRUE while it stays locked; FALSE with last error
// NO_ERROR when this was its last lock; FALSE with ERROR_NOT_LOCKED when it was not locked, or
// ERROR_INVALID_HANDLE for no block. A fixed block answers TRUE.
BOOL WINAPI GlobalUnlock(HGLOBAL block);
// The block's size in bytes; 0 with ERROR_INVALID_HANDLE for a handle that is no block (a
// discarded block has size 0 too).
SIZE_T WINAPI GlobalSize(HGLOBAL block);
// Frees the block, locked or not: null on success (also for a null handle); the handle back
// with ERROR_INVALID_HANDLE when it is no block.
HGLOBAL WINAPI GlobalFree(HGLOBAL block);

}  // extern "C"

#endif  // !_WIN32
