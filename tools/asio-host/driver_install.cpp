#include "tools/asio-host/driver_install.h"

#include <filesystem>
#include <system_error>

#include "platform/win32/machine_root.h"
#include "tools/asio-host/driver_library.h"

namespace asiohost {

namespace {

// The process's own reference to the first installed library.
HMODULE gProcessReference = nullptr;

bool CopyLibrary(const std::string& builtLibrary, std::string* error) {
    win32sim::HostPath target;
    if (win32sim::MapWindowsPath(kInstalledLibraryPath, &target) != ERROR_SUCCESS) {
        *error = std::string("cannot map ") + kInstalledLibraryPath;
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(target.path).parent_path(), ec);
    std::filesystem::copy_file(builtLibrary, target.path,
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
