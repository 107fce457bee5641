// Files and folders: CreateFile on regular files, reads and writes, file pointer and size,
// deletion, folders and attributes, and the C runtime's fopen, all on Windows paths that map
// below the machine root (platform/win32/machine_root.h).
//
// Device paths ("\\?\..." and "\\.\...") open a connection to the kernel device that
// registered the interface.
#pragma once

#if defined(_WIN32)
#include <stdio.h>
#include <windows.h>
#else

#include <stdio.h>

// <cstdio> #undefs fopen; include it now so that a later include cannot undo the mapping below.
#include <cstdio>

#include "platform/win32/access.h"
#include "platform/win32/errors.h"
#include "platform/win32/filetime.h"
#include "platform/win32/last_error.h"
#include "platform/win32/types.h"

// Error codes of file operations not among the common ones.
#define ERROR_WRITE_PROTECT 19L
#define ERROR_HANDLE_EOF 38L
#define ERROR_DISK_FULL 112L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_DIRECTORY 267L

#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u

#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

// What GetFileAttributesExA tells of a file or folder.
enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard, GetFileExMaxInfoLevel };
struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};
using LPWIN32_FILE_ATTRIBUTE_DATA = WIN32_FILE_ATTRIBUTE_DATA*;

// The record of a positioned (or asynchronous) transfer.
struct OVERLAPPED {
    ULONG_PTR Internal;      // status of the transfer
    ULONG_PTR InternalHigh;  // bytes transferred
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        PVOID Pointer;
    };
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

extern "C" {

// Regular files. Share modes hold among the handles of the process as the system has them: an
// open of a file that is open already fails with ERROR_SHARING_VIOLATION, and leaves the file
// as it was (no truncation), when it asks for read, write (or append) or delete access that an
// earlier open does not share, or does not share such access that an earlier open has. Access
// with FILE_APPEND_DATA and without FILE_WRITE_DATA writes every piece at the end of the file,
// in one step however many handles append. Of the flags, FILE_FLAG_OVERLAPPED
// and FILE_FLAG_DELETE_ON_CLOSE are not provided (ERROR_INVALID_PARAMETER); the others are hints.
// Folders cannot be opened (ERROR_ACCESS_DENIED).
HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE templateFile);
// With an OVERLAPPED record the transfer happens at its offset (the handle is synchronous, so it
// completes before the call returns and the file pointer moves past it); its event, if any, is
// set at completion.
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                     LPOVERLAPPED overlapped);
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                      LPOVERLAPPED overlapped);
BOOL WINAPI FlushFileBuffers(HANDLE file);
DWORD WINAPI GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
DWORD WINAPI SetFilePointer(HANDLE file, LONG distanceToMove, PLONG distanceToMoveHigh,
                            DWORD moveMethod);
BOOL WINAPI DeleteFileA(LPCSTR fileName);
BOOL WINAPI CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes);
BOOL WINAPI RemoveDirectoryA(LPCSTR pathName);
DWORD WINAPI GetFileAttributesA(LPCSTR fileName);
// The attributes, times and size of a file or folder (GetFileExInfoStandard only). Where the
// host's file system keeps no birth time, the creation time is the last write's.
BOOL WINAPI GetFileAttributesExA(LPCSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel,
                                 LPVOID fileInformation);

// The C runtime's fopen on a Windows path.
FILE* win32_fopen(const char* path, const char* mode);

}  // extern "C"

namespace std {
using ::win32_fopen;  // so that std::fopen, mapped below, resolves
}  // namespace std

#define fopen win32_fopen

#define CreateFile CreateFileA
#define DeleteFile DeleteFileA
#define CreateDirectory CreateDirectoryA
#define RemoveDirectory RemoveDirectoryA
#define GetFileAttributes GetFileAttributesA
#define GetFileAttributesEx GetFileAttributesExA

#endif  // !_WIN32
