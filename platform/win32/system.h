// Small system services: process identity, module paths, message boxes, the shell's program
// start, the system version and the system's error texts.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else

#include <cstdarg>

#include "platform/win32/errors.h"
#include "platform/win32/filetime.h"
#include "platform/win32/types.h"

// Error codes of these services not among the common ones.
#define ERROR_NO_ASSOCIATION 1155L
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815L

// Message boxes.
#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_CANCELTRYCONTINUE 0x00000006u
#define MB_ICONHAND 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_DEFBUTTON4 0x00000300u
#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_TOPMOST 0x00040000u

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDTRYAGAIN 10
#define IDCONTINUE 11

// Show commands.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// Results of ShellExecute at or below 32 are errors.
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_SHARE 26
#define SE_ERR_ASSOCINCOMPLETE 27
#define SE_ERR_DDETIMEOUT 28
#define SE_ERR_DDEFAIL 29
#define SE_ERR_DDEBUSY 30
#define SE_ERR_NOASSOC 31
#define SE_ERR_DLLNOTFOUND 32

// System version.
#define VER_PLATFORM_WIN32_NT 2u
#define VER_NT_WORKSTATION 0x0000001u

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;

struct OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
using LPOSVERSIONINFOEXA = OSVERSIONINFOEXA*;

// Error texts.
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu

#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(primary, sub) \
    (static_cast<WORD>((static_cast<WORD>(sub) << 10) | static_cast<WORD>(primary)))

#define PROCESS_ALL_ACCESS 0x1FFFFFu
#define THREAD_ALL_ACCESS 0x1FFFFFu

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOA = STARTUPINFOA*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

extern "C" {

DWORD WINAPI GetCurrentProcessId();

// The current process's times (GetCurrentProcess() only, else ERROR_INVALID_HANDLE): its
// creation as a system time, within the host's scheduler tick, and the processor time it used
// in the kernel and in user mode; a running process has no exit time (zero).
BOOL WINAPI GetProcessTimes(HANDLE process, LPFILETIME creationTime, LPFILETIME exitTime,
                            LPFILETIME kernelTime, LPFILETIME userTime);

// The path of a module as a Windows path. No module: the process's executable. A module
// handle is the library's load address (as on the system, where it is the image base); any
// address inside the library names it. A file below the machine root is reported by its
// Windows path ("c:\dir\file"); any other file as "c:\" followed by its name.
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

// Nobody can answer a box here: caption and text go to the standard error stream and the
// box's default button is the answer (IDOK for MB_OK).
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// Starts the program or script at a Windows path (below the machine root) with the default
// verb ("open" or none). Programs are files marked executable; scripts (".bat", ".cmd") run
// through the host's shell. Parameters are split as the system's command-line rules split
// them. The folder defaults to c:\. The program runs on its own: nobody waits for it, but it
// is reaped when it ends. Returns a value above 32 on success, an SE_ERR_ value otherwise.
HINSTANCE WINAPI ShellExecuteA(HWND owner, LPCSTR operation, LPCSTR file, LPCSTR parameters,
                               LPCSTR directory, INT showCommand);

// Starts a program at a Windows path (below the machine root): the application name, or else
// the command line's first word. The command line's words after the first are its arguments,
// split as ShellExecuteA splits parameters. Handles are never inherited and the environment is
// always the default one (a given environment block is refused with ERROR_INVALID_PARAMETER).
// The process and thread handles are waitable and signalled when the program ends; both must
// be closed. Creation flags and start-up information are ignored.
BOOL WINAPI CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                           LPSECURITY_ATTRIBUTES processAttributes,
                           LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                           DWORD creationFlags, LPVOID environment, LPCSTR currentDirectory,
                           LPSTARTUPINFOA startupInfo, LPPROCESS_INFORMATION processInformation);

// Reports Windows 10.0, build 19045.
BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA versionInfo);

// The system's English text for an error code or HRESULT (FORMAT_MESSAGE_FROM_SYSTEM) into the
// caller's buffer, with its line end. Texts with inserts ("%1") are given as they stand with
// FORMAT_MESSAGE_IGNORE_INSERTS; insert arguments, buffers allocated by the function, message
// strings and modules, argument arrays and line widths are not provided
// (ERROR_INVALID_PARAMETER); a language other than neutral or English has no texts
// (ERROR_RESOURCE_LANG_NOT_FOUND); an unknown code has none either (ERROR_MR_MID_NOT_FOUND).
DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                            LPSTR buffer, DWORD size, va_list* arguments);

}  // extern "C"

#define GetModuleFileName GetModuleFileNameA
#define MessageBox MessageBoxA
#define ShellExecute ShellExecuteA
#define CreateProcess CreateProcessA
using STARTUPINFO = STARTUPINFOA;
#define GetVersionEx GetVersionExA
#define FormatMessage FormatMessageA

using OSVERSIONINFO = OSVERSIONINFOA;
using LPOSVERSIONINFO = LPOSVERSIONINFOA;
using OSVERSIONINFOEX = OSVERSIONINFOEXA;

#endif  // !_WIN32
