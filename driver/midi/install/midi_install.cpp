/*
 * Copies the two built libraries into the system folder, then writes the registry value that names
 * the driver. A failing step puts its reason in the caller's string and returns false, which skips
 * the later steps. Nothing is rolled back, so a file copied before the failure stays in place.
 */
#include "driver/midi/install/midi_install.h"

#include <filesystem>
#include <system_error>

#include "platform/win32/machine_root.h"
#include "platform/win32/registry.h"

namespace marlmidi {
namespace {

bool CopyToSystemFolder(const std::string& built, const char* name, std::string* error) {
    const std::string windowsPath = std::string(kSystemFolder) + name;
    win32sim::HostPath target;
    if (win32sim::MapWindowsPath(windowsPath.c_str(), &target) != ERROR_SUCCESS) {
        *error = "cannot map " + windowsPath;
        return false;
    }
    std::error_code ec;
    // Not tested by itself: copy_file sets ec afresh, so a folder that could not be made shows up
    // as a failed copy.
    std::filesystem::create_directories(std::filesystem::path(target.path).parent_path(), ec);
    std::filesystem::copy_file(built, target.path,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        *error = "cannot copy " + built + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

bool InstallMidiDriver(const std::string& builtMidiLibrary, const std::string& builtAsioLibrary,
                       std::string* error, const char* alias) {
    if (!CopyToSystemFolder(builtAsioLibrary, kInstalledAsioLibrary, error) ||
        !CopyToSystemFolder(builtMidiLibrary, kInstalledMidiLibrary, error))
        return false;
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMidiDriversKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        *error = "cannot create the list of MIDI drivers";
        return false;
    }
    // The size counts the terminating null, as REG_SZ data requires: 22 characters and the null
    // make 23 bytes.
    const LONG result =
        RegSetValueExA(key, alias, 0, REG_SZ, reinterpret_cast<const BYTE*>(kInstalledMidiLibrary),
                       sizeof kInstalledMidiLibrary);
    // Closed before the result is tested, so both outcomes release the key.
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        *error = "cannot enter the driver in the list of MIDI drivers";
        return false;
    }
    return true;
}

void RemoveMidiDriverEntry(const char* alias) {
    HKEY key = nullptr;
    // A key that cannot be opened ends the removal silently.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMidiDriversKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(key, alias);
    RegCloseKey(key);
}

}  // namespace marlmidi
