// Finding and loading an ASIO driver as hosts do: the driver's entry in the registry's ASIO
// list names its class identifier, the class's in-process server entry names the library,
// and the library's class factory makes driver objects.
//
//   HKEY_LOCAL_MACHINE\SOFTWARE\ASIO\<name>                 CLSID = {class}
//   HKEY_CLASSES_ROOT\CLSID\{class}\InprocServer32          (default) = library path
#pragma once

#include <string>
#include <vector>

#include "driver/asio/include/iasio.h"
#include "platform/win32/windows.h"

namespace asiohost {

// An export of a loaded library as the function type it has.
template <typename Function>
Function ExportOf(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The drivers in the registry's ASIO list, by name.
std::vector<std::string> ListAsioDrivers();

// A loaded driver library and the class it serves.
class DriverLibrary {
public:
    DriverLibrary() = default;
    ~DriverLibrary() { Unload(); }
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    // Looks the driver up by its name in the ASIO list and loads its library. False with the
    // reason when an entry is missing or the library does not load or export its factory.
    bool Load(const std::string& driverName, std::string* error);
    void Unload();

    // A new driver object (one reference), asked for under the driver's class identifier as
    // hosts do. Null with the reason when the factory or the object cannot be had.
    IASIO* CreateDriver(std::string* error) const;

    const std::string& libraryPath() const { return libraryPath_; }
    // The loaded library (null when none is), for its other exports.
    HMODULE module() const { return module_; }
    const CLSID& classId() const { return classId_; }

private:
    using GetClassObjectFunction = HRESULT(STDMETHODCALLTYPE*)(REFCLSID, REFIID, void**);

    HMODULE module_ = nullptr;
    GetClassObjectFunction getClassObject_ = nullptr;
    CLSID classId_{};
    std::string libraryPath_;
};

}  // namespace asiohost
