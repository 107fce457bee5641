// Plug and Play: driver bindings, device arrival and removal, sleep and resume.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/kernel/pnp.h"
#include "platform/kernel/src/pnp_internal.h"

namespace kernel {
namespace pnp {

std::mutex& DevicesLock() {
    static auto* lock = new std::mutex;  // lives until the process ends
    return *lock;
}

std::vector<DeviceRecord>& Devices() {
    static auto* devices = new std::vector<DeviceRecord>;
    return *devices;
}

}  // namespace pnp

namespace {

using wdf::Device;

struct Binding {
    DriverEntryFunction entry = nullptr;
    wdf::Driver* driver = nullptr;  // once its entry has run
};

std::mutex gBindingsLock;
std::map<std::uint32_t, Binding>& Bindings() {
    static auto* bindings = new std::map<std::uint32_t, Binding>;
    return *bindings;
}

std::uint32_t Key(std::uint16_t vendor, std::uint16_t product) {
    return (std::uint32_t{vendor} << 16) | product;
}

// PnP runs on one thread at a time (the bus's plug-and-play thread, or a test's thread for
// sleep and resume); this serialises them.
std::mutex gPnpLock;

std::string GuidText(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

wdf::Driver* LoadDriver(Binding& binding) {
    if (binding.driver) return binding.driver;
    static DRIVER_OBJECT* const driverObject = reinterpret_cast<DRIVER_OBJECT*>(&gBindingsLock);
    wdf::Driver* created = nullptr;
    wdf::SetDriverCreatedHook(&created);
    NTSTATUS status = binding.entry(driverObject, nullptr);
    wdf::SetDriverCreatedHook(nullptr);
    if (!NT_SUCCESS(status) || !created) {
        std::fprintf(stderr, "pnp: driver entry failed (0x%08x)\n", static_cast<unsigned>(status));
        if (created) wdf::DeleteObject(created);
        return nullptr;
    }
    binding.driver = created;
    return created;
}

void DeleteDevice(Device* device) { wdf::DeleteObject(device); }

// A device that goes away has its local I/O target stopped and closed by the framework: what
// was sent through it is cancelled and has completed when this returns, and later sends fail
// at once. Nothing sent through it can then still be in flight when the device's objects are
// deleted (at the last close of a file, which may come right after the removal).
void CloseLocalTarget(Device* device) {
    wdf::IoTarget* target = device->defaultTarget;
    if (!target) return;
    {
        std::lock_guard guard(target->lock);
        target->started = false;
    }
    wdf::CancelSentIo(target);
}

// Tears down a device that failed to start: it never had a file object.
void AbandonDevice(Device* device) {
    {
        std::lock_guard guard(pnp::DevicesLock());
        auto& devices = pnp::Devices();
        devices.erase(std::remove_if(devices.begin(), devices.end(),
                                     [device](const pnp::DeviceRecord& r) { return r.device == device; }),
                      devices.end());
    }
    device->gone->Set();
    DeleteDevice(device);
}

class Listener final : public usb::BusListener {
public:
    void DeviceArrived(std::shared_ptr<usb::BusDevice> bus) override {
        std::lock_guard pnpGuard(gPnpLock);
        USB_DEVICE_DESCRIPTOR descriptor{};
        if (!NT_SUCCESS(bus->GetDeviceDescriptor(&descriptor))) return;
        wdf::Driver* driver;
        {
            std::lock_guard guard(gBindingsLock);
            auto it = Bindings().find(Key(descriptor.idVendor, descriptor.idProduct));
            if (it == Bindings().end()) return;  // no driver for this device
            driver = LoadDriver(it->second);
        }
        if (!driver) return;

        WDFDEVICE_INIT init;
        init.driver = driver;
        init.bus = bus;
        Device* device = nullptr;
        wdf::SetDeviceCreatedHook(&device);
        NTSTATUS status = driver->config.EvtDriverDeviceAdd(
            reinterpret_cast<WDFDRIVER>(driver->handle()), &init);
        wdf::SetDeviceCreatedHook(nullptr);
        if (!device) return;
        {
            std::lock_guard guard(pnp::DevicesLock());
            pnp::Devices().push_back(pnp::DeviceRecord{device, bus.get(), {}, false});
        }
        if (!NT_SUCCESS(status)) {
            AbandonDevice(device);
            return;
        }
        WDFDEVICE handle = reinterpret_cast<WDFDEVICE>(device->handle());
        const auto& pnp = device->init.pnp;
        if (pnp.EvtDevicePrepareHardware) status = pnp.EvtDevicePrepareHardware(handle, nullptr, nullptr);
        if (NT_SUCCESS(status) && pnp.EvtDeviceD0Entry) {
            status = pnp.EvtDeviceD0Entry(handle, WdfPowerDeviceD3Final);
            if (!NT_SUCCESS(status) && pnp.EvtDeviceD0Exit) pnp.EvtDeviceD0Exit(handle, WdfPowerDeviceD3Final);
        }
        if (!NT_SUCCESS(status)) {
            if (pnp.EvtDeviceReleaseHardware) pnp.EvtDeviceReleaseHardware(handle, nullptr);
            AbandonDevice(device);
            return;
        }
        {
            std::lock_guard stateGuard(device->stateLock);
            device->state = wdf::PowerState::D0;
        }
        device->inD0->Set();
        std::lock_guard guard(pnp::DevicesLock());
        for (pnp::DeviceRecord& record : pnp::Devices()) {
            if (record.device != device) continue;
            for (const GUID& g : device->interfaces) {
                char path[160];
                std::snprintf(path, sizeof path, "\\\\?\\usb#vid_%04x&pid_%04x#%s#%s",
                              descriptor.idVendor, descriptor.idProduct,
                              device->instanceName.c_str(), GuidText(g).c_str());
                record.interfaces.emplace_back(g, path);
            }
            record.present = true;
        }
    }

    void DeviceRemoved(usb::BusDevice* bus, bool surprise) override {
        std::lock_guard pnpGuard(gPnpLock);
        Device* device = nullptr;
        {
            std::lock_guard guard(pnp::DevicesLock());
            for (pnp::DeviceRecord& record : pnp::Devices())
                if (record.bus == bus && record.present) {
                    record.present = false;  // no new opens from now on
                    device = record.device;
                }
        }
        if (!device) return;
        WDFDEVICE handle = reinterpret_cast<WDFDEVICE>(device->handle());
        const auto& pnp = device->init.pnp;
        bool wasInD0;
        {
            std::lock_guard stateGuard(device->stateLock);
            wasInD0 = device->state == wdf::PowerState::D0;
        }
        if (wasInD0) {
            device->inD0->Reset();
            if (pnp.EvtDeviceD0Exit) pnp.EvtDeviceD0Exit(handle, WdfPowerDeviceD3Final);
        }
        if (surprise && pnp.EvtDeviceSurpriseRemoval) pnp.EvtDeviceSurpriseRemoval(handle);
        CloseLocalTarget(device);
        if (pnp.EvtDeviceReleaseHardware) pnp.EvtDeviceReleaseHardware(handle, nullptr);
        bool deleteNow;
        {
            std::lock_guard stateGuard(device->stateLock);
            device->state = wdf::PowerState::Removed;
            deleteNow = device->openFiles == 0;
            device->deleteWhenClosed = !deleteNow;
        }
        device->gone->Set();
        if (deleteNow) {
            {
                std::lock_guard guard(pnp::DevicesLock());
                auto& devices = pnp::Devices();
                devices.erase(std::remove_if(devices.begin(), devices.end(),
                                             [device](const pnp::DeviceRecord& r) {
                                                 return r.device == device;
                                             }),
                              devices.end());
            }
            DeleteDevice(device);
        }
    }
};

std::vector<Device*> StartedDevices() {
    std::vector<Device*> devices;
    std::lock_guard guard(pnp::DevicesLock());
    for (const pnp::DeviceRecord& record : pnp::Devices())
        if (record.present) devices.push_back(record.device);
    return devices;
}

}  // namespace

namespace pnp {

bool FileOpening(wdf::Device* device) {
    std::lock_guard stateGuard(device->stateLock);
    if (device->state == wdf::PowerState::Removed) return false;
    ++device->openFiles;
    return true;
}

void FileClosed(wdf::Device* device) {
    bool deleteNow;
    {
        std::lock_guard stateGuard(device->stateLock);
        --device->openFiles;
        deleteNow = device->openFiles == 0 && device->deleteWhenClosed;
        if (deleteNow) device->deleteWhenClosed = false;
    }
    if (!deleteNow) return;
    {
        std::lock_guard guard(DevicesLock());
        auto& devices = Devices();
        devices.erase(std::remove_if(devices.begin(), devices.end(),
                                     [device](const DeviceRecord& r) { return r.device == device; }),
                      devices.end());
    }
    DeleteDevice(device);
}

}  // namespace pnp

void RegisterUsbDriver(std::uint16_t vendorId, std::uint16_t productId, DriverEntryFunction entry) {
    std::lock_guard guard(gBindingsLock);
    Bindings()[Key(vendorId, productId)] = Binding{entry, nullptr};
}

bool RegisterUsbDriverLibrary(std::uint16_t vendorId, std::uint16_t productId,
                              const std::string& path, std::string* error) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        if (error) *error = dlerror();
        return false;
    }
    auto entry = reinterpret_cast<DriverEntryFunction>(dlsym(library, "DriverEntry"));
    if (!entry) {
        if (error) *error = path + " does not export DriverEntry";
        return false;
    }
    RegisterUsbDriver(vendorId, productId, entry);
    return true;
}

usb::BusListener& PnpBusListener() {
    static auto* listener = new Listener;
    return *listener;
}

void SystemSleep() {
    std::lock_guard pnpGuard(gPnpLock);
    for (Device* device : StartedDevices()) {
        {
            std::lock_guard stateGuard(device->stateLock);
            if (device->state != wdf::PowerState::D0) continue;
            device->state = wdf::PowerState::LowPower;
        }
        device->inD0->Reset();
        if (device->init.pnp.EvtDeviceD0Exit)
            device->init.pnp.EvtDeviceD0Exit(reinterpret_cast<WDFDEVICE>(device->handle()),
                                             WdfPowerDeviceD3);
    }
}

void SystemResume() {
    std::lock_guard pnpGuard(gPnpLock);
    for (Device* device : StartedDevices()) {
        {
            std::lock_guard stateGuard(device->stateLock);
            if (device->state != wdf::PowerState::LowPower) continue;
        }
        if (device->init.pnp.EvtDeviceD0Entry)
            device->init.pnp.EvtDeviceD0Entry(reinterpret_cast<WDFDEVICE>(device->handle()),
                                              WdfPowerDeviceD3);
        {
            std::lock_guard stateGuard(device->stateLock);
            device->state = wdf::PowerState::D0;
        }
        device->inD0->Set();
    }
}

void UnloadDrivers() {
    std::lock_guard pnpGuard(gPnpLock);
    std::lock_guard guard(gBindingsLock);
    if (DeviceObjectCount() != 0) {
        ReportFault("drivers were unloaded while device objects still exist");
        Bindings().clear();
        return;
    }
    for (auto& [key, binding] : Bindings()) {
        if (!binding.driver) continue;
        if (binding.driver->config.EvtDriverUnload)
            binding.driver->config.EvtDriverUnload(reinterpret_cast<WDFDRIVER>(binding.driver->handle()));
        wdf::DeleteObject(binding.driver);
    }
    Bindings().clear();
}

std::size_t DeviceObjectCount() {
    std::lock_guard guard(pnp::DevicesLock());
    return pnp::Devices().size();
}

}  // namespace kernel
