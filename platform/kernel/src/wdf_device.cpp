// Drivers, device objects and their initialisation, queues and file objects.
#include <atomic>
#include <cstdio>

#include "platform/kernel/src/irql.h"
#include "platform/kernel/src/wdf_internal.h"

namespace kernel::wdf {

namespace {
std::atomic<int> gNextInstance{1};
// Per thread, so a create call on one thread is not reported to a hook set on another.
thread_local Driver** tDriverCreated = nullptr;
thread_local Device** tDeviceCreated = nullptr;
}  // namespace

// The pointer is kept until the next call on this thread. Pass null before the variable it points
// to goes out of scope, or a later create would write through it.
void SetDriverCreatedHook(Driver** created) { tDriverCreated = created; }
void SetDeviceCreatedHook(Device** created) { tDeviceCreated = created; }

// Keeps its own copy of the init structure, so later changes to the caller's structure do not
// reach the device. The driver named there is passed on as the parent object.
Device::Device(const WDF_OBJECT_ATTRIBUTES* attributes, const WDFDEVICE_INIT& deviceInit)
    : Object(kKind, attributes, deviceInit.driver), init(deviceInit) {
    char name[32];
    // The atomic counter gives each device a different third-to-last field: the first gets
    // 5&1001&0&1, the next 5&1002&0&1.
    std::snprintf(name, sizeof name, "%d&%04x&0&%d", 5, 0x1000 + gNextInstance.fetch_add(1), 1);
    instanceName = name;
}

// The status tells who completes the request. On failure it has not been completed here, so that
// is left to the caller; on success it was either handed to the driver or already completed as
// cancelled, and the caller must not complete it again. The call can block for as long as the
// device stays out of D0.
NTSTATUS Queue::Dispatch(Request* request) {
    // Anything but an explicit WdfFalse counts as power-managed, including WdfUseDefault.
    if (config.PowerManaged != WdfFalse) {
        // A removed device's queue is purged: it takes nothing more.
        if (device->gone->IsSignaled()) return STATUS_WDF_BUSY;
        // While the device is not in D0 the queue holds the request; if the device goes
        // meanwhile, the purge cancels it.
        machine::Waitable* waits[2] = {device->inD0.get(), device->gone.get()};
        machine::WaitResult r = machine::WaitForObjects(waits, 2, false, machine::kNever);
        // Index 1 is the gone event, the second in the array; index 0 means D0 was reached.
        if (r.index == 1) {
            CompleteClientRequest(request, STATUS_CANCELLED, 0);
            return STATUS_SUCCESS;
        }
    }
    if (!config.EvtIoDeviceControl || request->type != WdfRequestTypeDeviceControl)
        return STATUS_INVALID_DEVICE_REQUEST;
    config.EvtIoDeviceControl(reinterpret_cast<WDFQUEUE>(handle()),
                              reinterpret_cast<WDFREQUEST>(request->handle()),
                              request->outputLength, request->inputLength, request->ioControlCode);
    return STATUS_SUCCESS;
}

}  // namespace kernel::wdf

using namespace kernel;
using namespace kernel::wdf;

extern "C" {

// Makes the driver object with a copy of the config. The hook and the optional output handle are
// written only after the context was applied, so neither sees an object that was deleted on
// failure.
NTSTATUS WdfDriverCreate(PDRIVER_OBJECT, PCUNICODE_STRING, PWDF_OBJECT_ATTRIBUTES attributes,
                         PWDF_DRIVER_CONFIG config, WDFDRIVER* driver) {
    if (!config || !config->EvtDriverDeviceAdd) return STATUS_INVALID_PARAMETER;
    auto* object = new Driver(attributes, *config);
    NTSTATUS status = ApplyContext(object, attributes);
    if (!NT_SUCCESS(status)) {
        DeleteObject(object);
        return status;
    }
    if (tDriverCreated) *tDriverCreated = object;
    if (driver) *driver = reinterpret_cast<WDFDRIVER>(object->handle());
    return STATUS_SUCCESS;
}

void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT init,
                                            PWDF_PNPPOWER_EVENT_CALLBACKS callbacks) {
    init->pnp = *callbacks;
}

void WdfDeviceInitSetIoInCallerContextCallback(PWDFDEVICE_INIT init,
                                               PFN_WDF_IO_IN_CALLER_CONTEXT callback) {
    init->inCallerContext = callback;
}

void WdfDeviceInitSetFileObjectConfig(PWDFDEVICE_INIT init, PWDF_FILEOBJECT_CONFIG config,
                                      PWDF_OBJECT_ATTRIBUTES attributes) {
    init->fileConfig = *config;
    // Null attributes leave fileAttributes as it was, so this flag must be checked before using
    // it. The copy is shallow: what the attributes point to must stay valid.
    init->hasFileAttributes = attributes != nullptr;
    if (attributes) init->fileAttributes = *attributes;
}

void WdfDeviceInitSetIoType(PWDFDEVICE_INIT init, WDF_DEVICE_IO_TYPE ioType) {
    init->ioType = ioType;
}

// Must be called at PASSIVE_LEVEL. The caller's init pointer is cleared only on success; after a
// failure it is unchanged.
NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* deviceInit, PWDF_OBJECT_ATTRIBUTES attributes,
                         WDFDEVICE* device) {
    if (!CheckIrql(PASSIVE_LEVEL, "WdfDeviceCreate")) return STATUS_INVALID_DEVICE_STATE;
    if (!deviceInit || !*deviceInit) return STATUS_INVALID_PARAMETER;
    auto* object = new Device(attributes, **deviceInit);
    NTSTATUS status = ApplyContext(object, attributes);
    if (!NT_SUCCESS(status)) {
        DeleteObject(object);
        return status;
    }
    // Made before the handle is given out, so WdfDeviceGetIoTarget can use defaultTarget without a
    // null check.
    object->defaultTarget = new IoTarget(object, TargetKind::DeviceDefault, object);
    *deviceInit = nullptr;  // the framework owns it now
    if (tDeviceCreated) *tDeviceCreated = object;
    *device = reinterpret_cast<WDFDEVICE>(object->handle());
    return STATUS_SUCCESS;
}

// Only records the class on the device; no interface path is made here. Registering the same class
// twice adds two entries.
NTSTATUS WdfDeviceCreateDeviceInterface(WDFDEVICE handle, const GUID* interfaceClass,
                                        PCUNICODE_STRING) {
    Device* device = As<Device>(handle, "WdfDeviceCreateDeviceInterface");
    if (!device || !interfaceClass) return STATUS_INVALID_PARAMETER;
    std::lock_guard guard(device->stateLock);
    device->interfaces.push_back(*interfaceClass);
    return STATUS_SUCCESS;
}

void WdfDeviceSetPnpCapabilities(WDFDEVICE handle, PWDF_DEVICE_PNP_CAPABILITIES capabilities) {
    if (Device* device = As<Device>(handle, "WdfDeviceSetPnpCapabilities"))
        device->capabilities = *capabilities;
}

WDFIOTARGET WdfDeviceGetIoTarget(WDFDEVICE handle) {
    Device* device = As<Device>(handle, "WdfDeviceGetIoTarget");
    return device ? reinterpret_cast<WDFIOTARGET>(device->defaultTarget->handle()) : nullptr;
}

WDFDRIVER WdfDeviceGetDriver(WDFDEVICE handle) {
    Device* device = As<Device>(handle, "WdfDeviceGetDriver");
    return device ? reinterpret_cast<WDFDRIVER>(device->init.driver->handle()) : nullptr;
}

// Null both for a bad handle and for a device that has no default queue yet.
WDFQUEUE WdfDeviceGetDefaultQueue(WDFDEVICE handle) {
    Device* device = As<Device>(handle, "WdfDeviceGetDefaultQueue");
    return device && device->defaultQueue ? reinterpret_cast<WDFQUEUE>(device->defaultQueue->handle())
                                          : nullptr;
}

NTSTATUS WdfIoQueueCreate(WDFDEVICE handle, PWDF_IO_QUEUE_CONFIG config,
                          PWDF_OBJECT_ATTRIBUTES attributes, WDFQUEUE* queue) {
    Device* device = As<Device>(handle, "WdfIoQueueCreate");
    if (!device || !config) return STATUS_INVALID_PARAMETER;
    if (config->DispatchType != WdfIoQueueDispatchParallel)
        return STATUS_NOT_SUPPORTED;  // the machine's drivers use parallel queues only
    // A device has at most one default queue; a second is refused before anything is allocated.
    if (config->DefaultQueue && device->defaultQueue) return STATUS_INVALID_DEVICE_STATE;
    auto* object = new Queue(attributes, device, *config);
    NTSTATUS status = ApplyContext(object, attributes);
    if (!NT_SUCCESS(status)) {
        DeleteObject(object);
        return status;
    }
    // Set only once the context is in place, so a queue deleted on the failure path is never left
    // as the default. Other queues are known to the driver by handle alone.
    if (config->DefaultQueue) device->defaultQueue = object;
    if (queue) *queue = reinterpret_cast<WDFQUEUE>(object->handle());
    return STATUS_SUCCESS;
}

WDFDEVICE WdfIoQueueGetDevice(WDFQUEUE handle) {
    Queue* queue = As<Queue>(handle, "WdfIoQueueGetDevice");
    return queue ? reinterpret_cast<WDFDEVICE>(queue->device->handle()) : nullptr;
}

WDFDEVICE WdfFileObjectGetDevice(WDFFILEOBJECT handle) {
    FileObject* file = As<FileObject>(handle, "WdfFileObjectGetDevice");
    return file ? reinterpret_cast<WDFDEVICE>(file->device->handle()) : nullptr;
}

}  // extern "C"
