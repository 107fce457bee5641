// The multimedia service's MIDI drivers: the registry's list, loading and ending the driver
// libraries, the system's device numbering and the open client handles.
//
// One lock guards the driver list and the handle set. It is never held while a driver's
// midMessage or modMessage runs, since drivers notify their clients from inside those calls and
// from their own threads, and a client may call back into the MIDI functions from a
// notification (a short message sent on from an input callback, say).
#include "platform/win32/src/winmm_drivers.h"

#include <set>
#include <string>
#include <vector>

#include "platform/clock/dispatcher.h"
#include "platform/win32/module.h"
#include "platform/win32/multimedia_service.h"
#include "platform/win32/registry.h"

namespace win32sim::mm {
namespace {

struct Service {
    machine::Mutex lock{false};
    bool loaded = false;
    std::vector<MidiDriver*> drivers;
    std::set<MidiHandle*> handles;
};

Service& TheService() {
    // Never destroyed: drivers may be running their threads while the process ends.
    static Service* service = new Service();
    return *service;
}

class ServiceGuard {
public:
    ServiceGuard() {
        machine::Waitable* lock = &TheService().lock;
        machine::WaitForObjects(&lock, 1, false, machine::kNever);
    }
    ~ServiceGuard() { TheService().lock.Release(); }
    ServiceGuard(const ServiceGuard&) = delete;
    ServiceGuard& operator=(const ServiceGuard&) = delete;
};

// The driver library names of the list, in order.
std::vector<std::string> ListedDrivers() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDriversKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    for (int alias = 0; alias < kMidiAliases; ++alias) {
        const std::string value = alias == 0 ? "midi" : "midi" + std::to_string(alias);
        char text[MAX_PATH] = {};
        DWORD bytes = sizeof text - 1;
        DWORD type = 0;
        if (RegQueryValueExA(key, value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text),
                             &bytes) != ERROR_SUCCESS ||
            type != REG_SZ || text[0] == '\0')
            continue;
        names.emplace_back(text);
    }
    RegCloseKey(key);
    return names;
}

// A bare file name lies in the system folder.
std::string DriverPath(const std::string& name) {
    if (name.find_first_of(":\\/") != std::string::npos) return name;
    return kSystemFolder + name;
}

// An export as the function type it is known to have.
template <typename Function>
Function* Export(HMODULE module, const char* name) {
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

HDRVR DriverHandle(MidiDriver* driver) {
    return reinterpret_cast<HDRVR>(driver);
}

LRESULT SendDriverMessage(MidiDriver* driver, UINT message) {
    return driver->driverProc(driver->driverId, DriverHandle(driver), message, 0, 0);
}

// Loads, starts and opens one driver; null when the library is missing, has no DriverProc or
// refuses one of the three messages.
MidiDriver* LoadDriver(const std::string& name) {
    HMODULE module = LoadLibraryA(DriverPath(name).c_str());
    if (!module) return nullptr;
    auto* driver = new MidiDriver();
    driver->module = module;
    driver->driverProc = Export<DRIVERPROC>(module, "DriverProc");
    driver->midMessage = Export<MIDMESSAGEPROC>(module, "midMessage");
    driver->modMessage = Export<MIDMESSAGEPROC>(module, "modMessage");
    bool loaded = false;
    bool enabled = false;
    if (driver->driverProc && SendDriverMessage(driver, DRV_LOAD) != 0) {
        loaded = true;
        if (SendDriverMessage(driver, DRV_ENABLE) != 0) {
            enabled = true;
            driver->driverId = static_cast<DWORD_PTR>(SendDriverMessage(driver, DRV_OPEN));
        }
    }
    if (driver->driverId == 0) {
        if (enabled) SendDriverMessage(driver, DRV_DISABLE);
        if (loaded) SendDriverMessage(driver, DRV_FREE);
        FreeLibrary(module);
        delete driver;
        return nullptr;
    }
    if (driver->midMessage) driver->inputs = driver->midMessage(0, MIDM_GETNUMDEVS, 0, 0, 0);
    if (driver->modMessage) driver->outputs = driver->modMessage(0, MODM_GETNUMDEVS, 0, 0, 0);
    return driver;
}

void EndDriver(MidiDriver* driver) {
    SendDriverMessage(driver, DRV_CLOSE);
    SendDriverMessage(driver, DRV_DISABLE);
    SendDriverMessage(driver, DRV_FREE);
    FreeLibrary(driver->module);
    delete driver;
}

// Under the lock.
void LoadDriversLocked() {
    Service& service = TheService();
    if (service.loaded) return;
    service.loaded = true;
    for (const std::string& name : ListedDrivers())
        if (MidiDriver* driver = LoadDriver(name)) service.drivers.push_back(driver);
}

}  // namespace

UINT DeviceCount(bool input) {
    ServiceGuard guard;
    LoadDriversLocked();
    UINT count = 0;
    for (const MidiDriver* driver : TheService().drivers)
        count += input ? driver->inputs : driver->outputs;
    return count;
}

bool FindDevice(bool input, UINT deviceId, MidiDevice* device) {
    ServiceGuard guard;
    LoadDriversLocked();
    for (MidiDriver* driver : TheService().drivers) {
        const UINT count = input ? driver->inputs : driver->outputs;
        if (deviceId < count) {
            *device = {driver, deviceId};
            return true;
        }
        deviceId -= count;
    }
    return false;
}

MidiHandle* AddHandle(bool input, const MidiDevice& device) {
    auto* handle = new MidiHandle{input, device, 0};
    ServiceGuard guard;
    TheService().handles.insert(handle);
    return handle;
}

MidiHandle* FindHandle(const void* value, bool input) {
    auto* handle = static_cast<MidiHandle*>(const_cast<void*>(value));
    ServiceGuard guard;
    const auto& handles = TheService().handles;
    if (handles.find(handle) == handles.end() || handle->input != input) return nullptr;
    return handle;
}

void RemoveHandle(MidiHandle* handle) {
    {
        ServiceGuard guard;
        TheService().handles.erase(handle);
    }
    delete handle;
}

}  // namespace win32sim::mm

namespace win32sim {

bool UnloadMultimediaDrivers() {
    mm::ServiceGuard guard;
    mm::Service& service = mm::TheService();
    if (!service.handles.empty()) return false;
    for (mm::MidiDriver* driver : service.drivers) mm::EndDriver(driver);
    service.drivers.clear();
    service.loaded = false;
    return true;
}

}  // namespace win32sim
