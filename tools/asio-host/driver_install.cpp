#include "tools/asio-host/driver_install.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "sim/include/brindlebox_sim.h"
#include "tools/asio-host/driver_library.h"

namespace asiohost {

namespace {

// The host file below the machine root that a Windows path of the machine names.
bool HostPathOf(const char* windowsPath, std::string* hostPath) {
    std::size_t length = 0;
    if (bbsim_map_windows_path(windowsPath, nullptr, 0, &length) != BBSIM_OK) return false;
    std::string path(length + 1, '\0');
    if (bbsim_map_windows_path(windowsPath, path.data(), path.size(), &length) != BBSIM_OK)
        return false;
    path.resize(length);
    *hostPath = std::move(path);
    return true;
}

bool CopyLibrary(const std::string& builtLibrary, std::string* error) {
    std::string target;
    if (!HostPathOf(kInstalledLibraryPath, &target)) {
        *error = std::string("cannot map ") + kInstalledLibraryPath;
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
    std::filesystem::copy_file(builtLibrary, target,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        *error = "cannot copy " + builtLibrary + ": " + ec.message();
        return false;
    }
    return true;
}

// Copies the file beside the target first, then renames it over the target: a program that runs
// from the old file keeps it.
bool ReplaceFile(const std::string& source, const std::string& target, std::string* error) {
    std::error_code ec;
    const std::filesystem::path to(target);
    std::filesystem::create_directories(to.parent_path(), ec);
    const std::filesystem::path fresh = to.parent_path() / (to.filename().string() + ".new");
    std::filesystem::copy_file(source, fresh, std::filesystem::copy_options::overwrite_existing,
                               ec);
    if (!ec) std::filesystem::rename(fresh, to, ec);
    if (ec) {
        *error = "cannot copy " + source + " to " + target + ": " + ec.message();
        std::filesystem::remove(fresh, ec);
        return false;
    }
    return true;
}

bool WriteInstallPath(std::string* error) {
    HKEY key = nullptr;
    LONG result = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Marl\\Brindlebox", 0, nullptr, 0,
                                  KEY_SET_VALUE, nullptr, &key, nullptr);
    if (result == ERROR_SUCCESS) {
        result = RegSetValueExA(key, "InstallPath", 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(kInstallFolder),
                                sizeof kInstallFolder);
        RegCloseKey(key);
    }
    if (result != ERROR_SUCCESS) {
        *error = "cannot write InstallPath (error " + std::to_string(result) + ")";
        return false;
    }
    return true;
}

}  // namespace

bool InstallControlPanel(const std::string& builtProgram, std::string* error) {
    std::string target;
    if (!HostPathOf(kInstalledControlPanelPath, &target)) {
        *error = std::string("cannot map ") + kInstalledControlPanelPath;
        return false;
    }
    return ReplaceFile(builtProgram, target, error) && WriteInstallPath(error);
}

HMODULE InstallAsioLibrary(const std::string& builtLibrary, std::string* error) {
    if (!GetModuleHandleA(kInstalledLibraryFile) && !CopyLibrary(builtLibrary, error))
        return nullptr;
    HMODULE module = LoadLibraryA(kInstalledLibraryPath);
    if (!module) {
        *error = std::string("cannot load ") + kInstalledLibraryPath;
        return nullptr;
    }
    using RegisterFunction = HRESULT(STDMETHODCALLTYPE*)();
    auto registerServer = ExportOf<RegisterFunction>(module, "DllRegisterServer");
    if (!registerServer || registerServer() != S_OK) {
        *error = "DllRegisterServer failed";
        FreeLibrary(module);
        return nullptr;
    }
    return module;
}

}  // namespace asiohost
