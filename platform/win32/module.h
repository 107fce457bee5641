// Loading libraries and finding their functions.
//
// A library is a shared object file of the machine, named and found by its Windows path
// (below the machine root) like any other file; its file name is whatever the file is called
// there ("MarlAsioBrindlebox.dll"). A module handle is the library's load address, the same
// value GetModuleFileNameA takes.
#pragma once

#include "platform/win32/types.h"

using FARPROC = INT_PTR(WINAPI*)();

extern "C" {

// Loads the library at a Windows path (a second load of the same file counts a reference).
// Null with the system's error: ERROR_MOD_NOT_FOUND when it is missing or cannot be loaded.
HMODULE WINAPI LoadLibraryA(LPCSTR fileName);
// Drops a reference taken by LoadLibraryA; the last one unloads the library.
BOOL WINAPI FreeLibrary(HMODULE module);
// An exported function of a loaded library, or null with ERROR_PROC_NOT_FOUND.
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
// A library already loaded into the process whose file name (without folder) equals name,
// ignoring case; a name without an extension means ".dll". Null (the program itself) for no
// name. Null with ERROR_MOD_NOT_FOUND when no loaded library has that name.
HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);

}  // extern "C"

#define LoadLibrary LoadLibraryA
#define GetModuleHandle GetModuleHandleA
