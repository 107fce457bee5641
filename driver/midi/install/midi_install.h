// Installing the MIDI driver on the machine as its installer does: the driver library and the
// device-control library it imports go to the system folder, and the driver is entered in the
// multimedia service's list of MIDI drivers.
#pragma once

#include <string>

namespace marlmidi {

inline constexpr char kInstalledMidiLibrary[] = "MarlMidiBrindlebox.dll";
inline constexpr char kInstalledAsioLibrary[] = "MarlAsioBrindlebox.dll";
inline constexpr char kSystemFolder[] = "c:\\windows\\system32\\";
inline constexpr char kMidiDriversKey[] =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";

// Copies the two library files (host paths) into the system folder under their machine names
// and sets the list entry `alias` ("midi", "midi1", ...) to the driver. False with the reason.
bool InstallMidiDriver(const std::string& builtMidiLibrary, const std::string& builtAsioLibrary,
                       std::string* error, const char* alias = "midi");
// Takes the driver's entry out of the list (the files stay).
void RemoveMidiDriverEntry(const char* alias = "midi");

}  // namespace marlmidi
