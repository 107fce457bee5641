#include "tools/asio-host/driver_install.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "sim/include/brindlebox_sim.h"
#include "tools/asio-host/driver_library.h"

namespace asiohost {

namespace {

// The process's own reference to the first installed library.
HMODULE gProcessReference = nullptr;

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

}  // namespace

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
    if (!gProcessReference) gProcessReference = LoadLibraryA(kInstalledLibraryPath);
    return module;
}

}  // namespace asiohost
