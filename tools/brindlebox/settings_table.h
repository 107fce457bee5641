// The user's audio and MIDI settings as the drivers keep them in the machine's registry: what
// each one is, its range and default, whether a value is stored, the value the drivers read
// from it (by the drivers' own rules), and the listing that the settings and status commands
// print.
//
// The registry is read and written directly here: it is the store every process of the drivers
// reads afresh each time, so nothing needs the drivers to run to look at it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/types.h"
#include "tools/brindlebox/report.h"

namespace brindlebox {

// How a new value reaches the drivers: the buffer size through the device-control interface,
// so that the kernel takes the block size it gives; the others straight into the registry, as
// the control panel stores a beat-clock switch (every reader goes to the registry each time,
// and the status monitors report a switch's change to their callbacks at their next pass).
enum class Setter { kBufferSize, kRegistry };

struct SettingInfo {
    const char* name;
    DWORD fallback;  // what the drivers use when nothing is stored
    DWORD minimum;
    DWORD maximum;
    Setter setter;
    const char* meaning;
};

const std::vector<SettingInfo>& Settings();
// The setting of that name (case does not matter, as in the registry), or null.
const SettingInfo* FindSetting(const std::string& name);
// "BufferSizeMillisecs, IsRealTimeEnabled, ...".
std::string SettingNames();
// "1 to 50", "0 or 1".
std::string AllowedValues(const SettingInfo& s);

// Uses the machine root the commands run on (an empty one: the environment's choice), so that
// the registry can be read and written before a machine starts, or without one.
void UseMachineRoot(const std::string& root);

// The stored 32-bit value (a REG_DWORD or a 4-byte REG_BINARY, as the drivers accept), or
// nothing when none is stored or the stored value is of another type.
std::optional<DWORD> StoredValue(const SettingInfo& s);
// The value the drivers use: the stored one (the buffer size limited to its range, a switch
// as 0 or 1), else the default.
DWORD ValueInEffect(const SettingInfo& s);
// Stores the value as REG_DWORD (creating the key); false with the registry's reason.
bool StoreInRegistry(const SettingInfo& s, DWORD value, std::string* error);
// Deletes the stored value, so that the drivers read the default again; deleting a value that
// is not stored succeeds. False with the registry's reason.
bool DeleteStored(const SettingInfo& s, std::string* error);

// Adds the settings to the report: a table in the text (name, value, range, whether stored or
// the default, meaning), and "settings" in JSON, each with "value", "stored", "default",
// "minimum", "maximum" and "meaning".
void ReportSettings(Report& report, const std::vector<const SettingInfo*>& settings);

}  // namespace brindlebox
