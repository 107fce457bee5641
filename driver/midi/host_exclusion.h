// The host program the MIDI driver stays out of: the library refuses to load into it and the
// driver refuses to start there.
//
// The program's file name is a machine-wide setting, the REG_SZ "MidiExcludedHost" under
// HKEY_LOCAL_MACHINE "Software\Marl\Brindlebox", read at every test; "AUDIOSTUDIO100.EXE" when
// the value is absent, none when it is empty. A process is excluded when the upper-case path
// of its executable contains the upper-case name anywhere.
#pragma once

#include <string>

namespace marlmidi {

inline constexpr char kExclusionKeyPath[] = "Software\\Marl\\Brindlebox";
inline constexpr char kExcludedHostValue[] = "MidiExcludedHost";
inline constexpr char kDefaultExcludedHost[] = "AUDIOSTUDIO100.EXE";

// The setting's value, or the default.
std::string ExcludedHostName();
// Whether the path names the host (both compared in upper case; an empty name names none).
bool PathNamesHost(const std::string& path, const std::string& hostName);
// Tests this process, logging the executable's path and, when it is excluded, that the driver
// disables itself.
bool IsHostExcluded();

}  // namespace marlmidi
