/*
 * Decides whether the current process is the excluded host by searching its executable's path for
 * the configured name.
 */
#include "driver/midi/host_exclusion.h"

#include "driver/midi/midi_log.h"
#include "platform/win32/registry.h"
#include "platform/win32/system.h"

namespace marlmidi {
namespace {

// Changes ASCII letters only; other bytes stay as they are, whatever the locale.
std::string UpperCase(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace

std::string ExcludedHostName() {
    char name[MAX_PATH] = {};
    DWORD size = sizeof name;
    // Any failure selects the default, including a value of another type or one too long for the
    // buffer.
    if (RegGetValueA(HKEY_LOCAL_MACHINE, kExclusionKeyPath, kExcludedHostValue, RRF_RT_REG_SZ,
                     nullptr, name, &size) != ERROR_SUCCESS)
        return kDefaultExcludedHost;
    return name;
}

bool PathNamesHost(const std::string& path, const std::string& hostName) {
    // Needed because find reports an empty string at position 0, which would exclude every
    // process.
    if (hostName.empty()) return false;
    return UpperCase(path).find(UpperCase(hostName)) != std::string::npos;
}

bool IsHostExcluded() {
    char path[MAX_PATH] = {};
    if (GetModuleFileNameA(nullptr, path, MAX_PATH) == 0 || path[0] == '\0') return false;
    MIDI_LOG(1, "MIDI DLL loaded by: %s", path);
    if (!PathNamesHost(path, ExcludedHostName())) return false;
    MIDI_LOG(1, "MarlMidi DriverProc: Disabling for compatibility with this host");
    return true;
}

}  // namespace marlmidi
