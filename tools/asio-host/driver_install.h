// Installing the ASIO library on the machine as its installer does: the library file goes to
// the system folder under the name the registration looks for, is loaded, and registers
// itself (its class and its entry in the ASIO list).
#pragma once

#include <string>

#include "platform/win32/windows.h"

namespace asiohost {

inline constexpr char kInstalledLibraryFile[] = "MarlAsioBrindlebox.dll";
inline constexpr char kInstalledLibraryPath[] = "c:\\windows\\system32\\MarlAsioBrindlebox.dll";

// Copies the library file at `builtLibrary` (a host path) to kInstalledLibraryPath on the
// machine, loads it and calls its DllRegisterServer. The loaded module (one reference, for
// the caller to free), or null with the reason. An installation that finds the library loaded
// (another machine on the same root, a host still holding it) leaves its file alone, as a
// loaded library's file cannot be replaced.
HMODULE InstallAsioLibrary(const std::string& builtLibrary, std::string* error);

// Where the installer puts the control-panel program, and the registry value that tells the
// driver object: HKEY_LOCAL_MACHINE "Software\Marl\Brindlebox" "InstallPath".
inline constexpr char kInstallFolder[] = "c:\\Program Files\\Marl";
inline constexpr char kInstalledControlPanelPath[] = "c:\\Program Files\\Marl\\ControlPanel.exe";

// Copies the program file at `builtProgram` (a host path) to kInstalledControlPanelPath on the
// machine and records kInstallFolder as "InstallPath". The new file takes the place of the old
// one in one step, so a copy of the program that still runs keeps its own. False with the
// reason.
bool InstallControlPanel(const std::string& builtProgram, std::string* error);

}  // namespace asiohost
