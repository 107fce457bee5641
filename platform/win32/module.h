// Loading libraries and finding their functions.
//
// A library is a shared object file of the machine, named and found by its Windows path
// (below the machine root) like any other file; its file name is whatever the file is called
// there ("MarlAsioBrindlebox.dll"). A module handle is the library's load address, the same
// value GetModuleFileNameA takes.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else

#include "platform/win32/types.h"

using FARPROC = INT_PTR(WINAPI*)();

#define ERROR_DLL_INIT_FAILED 1114L

// Reasons a library's entry point (DllMain) is called for.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

extern "C" {

// Loads the library at a Windows path (a second load of the same file counts a reference).
// Its imports are found first among the machine's files: an import "libName.so" is the file
// "Name.dll" in the library's own folder or in c:\windows\system32, loaded before it (and
// freed with it); imports that are no machine files are left to the host's loader. A library
// that exports an entry point "DllMain" gets DLL_PROCESS_ATTACH at its first load through this
// function; when that answers FALSE, it gets DLL_PROCESS_DETACH, is unloaded again and the
// load fails with ERROR_DLL_INIT_FAILED. Thread attach and detach are not called.
// Null with the system's error: ERROR_MOD_NOT_FOUND when it or an import is missing or cannot
// be loaded.
HMODULE WINAPI LoadLibraryA(LPCSTR fileName);
// Drops a reference taken by LoadLibraryA; the last one calls the entry point with
// DLL_PROCESS_DETACH, unloads the library and frees the imports loaded for it.
BOOL WINAPI FreeLibrary(HMODULE module);
// Thread attach and detach calls are never made here: nothing to switch off. TRUE for a
// loaded module.
BOOL WINAPI DisableThreadLibraryCalls(HMODULE module);
// Flags of GetModuleHandleExA: the name is an address inside the module (not its file name);
// no reference is taken.
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

// The loaded module with that file name (as GetModuleHandleA), or with the FROM_ADDRESS flag
// the module whose code or data lies at the address `moduleName` is. Unless the flag
// UNCHANGED_REFCOUNT is given, one reference is taken, as LoadLibraryA takes one, for
// FreeLibrary to drop: the module stays loaded until then. FALSE with ERROR_MOD_NOT_FOUND when
// no module has that name or address, ERROR_INVALID_PARAMETER for other flags or no out
// pointer. The program itself is never unloaded: references on it are not counted.
BOOL WINAPI GetModuleHandleExA(DWORD flags, LPCSTR moduleName, HMODULE* module);
// Drops a reference on the module (as FreeLibrary) and ends the calling thread with the exit
// code, without returning into the caller: the way a thread of a library ends that holds a
// reference on its own library, even when that reference is the library's last.
[[noreturn]] void WINAPI FreeLibraryAndExitThread(HMODULE module, DWORD exitCode);
// An exported function of a loaded library, or null with ERROR_PROC_NOT_FOUND.
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
// A library already loaded into the process whose file name (without folder) equals name,
// ignoring case; a name without an extension means ".dll". Null (the program itself) for no
// name. Null with ERROR_MOD_NOT_FOUND when no loaded library has that name.
HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);

}  // extern "C"

#define LoadLibrary LoadLibraryA
#define GetModuleHandle GetModuleHandleA
#define GetModuleHandleEx GetModuleHandleExA

#endif  // !_WIN32
