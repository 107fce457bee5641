// The machine root: the host folder that holds the simulated machine's drives and registry.
//
// Windows paths map below it: "c:\temp\MarlEnableDebugLog.flag" is <root>/c/temp/...
// The root is $BRINDLEBOX_ROOT, else $XDG_STATE_HOME/brindlebox, else
// $HOME/.local/state/brindlebox; tests and tools may set it explicitly.
#pragma once

#include <string>

#include "platform/win32/types.h"

namespace win32sim {

// The current machine root (absolute host path, no trailing slash).
std::string MachineRoot();
// Sets the machine root for this process; an empty path returns to the environment's choice.
void SetMachineRoot(const std::string& path);

// Paths that name devices ("\\?\..." and "\\.\...") rather than files.
bool IsDevicePath(const char* path);

// A Windows path mapped onto the host.
struct HostPath {
    std::string path;           // host path below the machine root
    bool parentExists = false;  // the folder that would hold the last component exists
    bool isDriveRoot = false;   // the path names a drive's root folder ("c:\")
};

// Maps a Windows path to a host path below the machine root.
//
// Both separators are accepted; "." and ".." are resolved lexically and ".." never climbs
// above the drive's root. Each component is matched case-insensitively against what exists
// (an exact match wins); components that do not exist keep the case they were given.
// The drive letter is lower-cased; a path without a drive (including host-style paths
// such as "/tmp/x") is taken relative to the process's current folder, which is c:\.
// Drive c: always exists: mapping a c: path creates <root>/c if needed; other drives exist
// only when their folder exists below the root.
// Returns ERROR_SUCCESS, ERROR_PATH_NOT_FOUND (empty path, unknown drive, UNC path) or
// ERROR_INVALID_NAME (a character Windows forbids in file names).
DWORD MapWindowsPath(const char* windowsPath, HostPath* out);

// The Windows path ("c:\dir\file") of a host path below the machine root; false when the
// path does not lie below a drive folder of the root.
bool HostToWindowsPath(const std::string& hostPath, std::string* windowsPath);

// The Win32 error for a failed host file operation (errno) on a mapped path.
DWORD ErrorFromErrno(int error, const HostPath& path);

}  // namespace win32sim
