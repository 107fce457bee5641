// The route from user mode: interfaces, file objects and buffered device controls.
#include "platform/kernel/io_manager.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "platform/kernel/src/pnp_internal.h"

namespace kernel::io {

// One open of a device, shared by its users. The last reference to go runs the destructor, which
// closes the file object; CleanupConnection is a separate, earlier step.
class Connection {
public:
    Connection(wdf::Device* device, wdf::FileObject* file) : device(device), file(file) {}
    ~Connection() {
        // The close: nothing refers to the file object any more.
        if (created && device->init.fileConfig.EvtFileClose)
            device->init.fileConfig.EvtFileClose(reinterpret_cast<WDFFILEOBJECT>(file->handle()));
        // Comes after EvtFileClose, which still needs the file's handle. FileClosed then balances
        // the FileOpening made in OpenInterface.
        wdf::DeleteObject(file);
        pnp::FileClosed(device);
    }
    wdf::Device* const device;
    wdf::FileObject* const file;
    std::mutex lock;
    // Set only once the open has succeeded, so a failed open never reaches EvtFileClose.
    bool created = false;
    bool cleanedUp = false;
};

namespace {

// The caller owns the request and deletes it after WaitForCompletion, when its results have been
// read.
wdf::Request* NewClientRequest(wdf::FileObject* file, WDF_REQUEST_TYPE type) {
    auto* request = new wdf::Request(nullptr, file);
    request->fromClient = true;
    request->type = type;
    request->file = file;
    request->completedEvent = std::make_shared<machine::Event>(true, false);
    return request;
}

NTSTATUS WaitForCompletion(wdf::Request* request, ULONG_PTR* information) {
    // There is no timeout: a request that is never completed blocks the calling thread for good.
    machine::WaitForObject(request->completedEvent.get(), machine::kNever);
    std::lock_guard guard(request->lock);
    if (information) *information = request->information;
    return request->status;
}

}  // namespace

std::vector<std::string> PresentInterfaces(const GUID& interfaceClass) {
    std::vector<std::string> paths;
    // Held for the whole walk; the paths returned are copies and stay usable after it is released.
    std::lock_guard guard(pnp::DevicesLock());
    for (const pnp::DeviceRecord& record : pnp::Devices()) {
        if (!record.present) continue;
        for (const auto& [g, path] : record.interfaces)
            if (g == interfaceClass) paths.push_back(path);
    }
    return paths;
}

NTSTATUS OpenInterface(const std::string& path, std::shared_ptr<Connection>* connection) {
    wdf::Device* device = nullptr;
    {
        std::lock_guard guard(pnp::DevicesLock());
        for (const pnp::DeviceRecord& record : pnp::Devices()) {
            if (!record.present) continue;
            for (const auto& interface : record.interfaces)
                if (strcasecmp(interface.second.c_str(), path.c_str()) == 0) device = record.device;
        }
        if (!device) return STATUS_OBJECT_NAME_NOT_FOUND;
        // Claims the device under the same lock that found it, so no other holder of the lock can
        // come between the two steps.
        if (!pnp::FileOpening(device)) return STATUS_DELETE_PENDING;
    }
    const WDFDEVICE_INIT& init = device->init;
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    if (init.hasFileAttributes) attributes = init.fileAttributes;
    // Clears any parent from the driver's attributes; the Connection deletes the file object
    // itself.
    attributes.ParentObject = nullptr;
    auto* file = new wdf::FileObject(&attributes, device);
    NTSTATUS status = wdf::ApplyContext(file, &attributes);
    // Made before anything else can fail, so that each later return gives back the FileOpening
    // claim through the destructor.
    auto opened = std::make_shared<Connection>(device, file);
    // When the context could not be applied, the driver's callback is skipped and that status is
    // returned.
    if (NT_SUCCESS(status) && init.fileConfig.EvtDeviceFileCreate) {
        wdf::Request* request = NewClientRequest(file, WdfRequestTypeCreate);
        init.fileConfig.EvtDeviceFileCreate(reinterpret_cast<WDFDEVICE>(device->handle()),
                                            reinterpret_cast<WDFREQUEST>(request->handle()),
                                            reinterpret_cast<WDFFILEOBJECT>(file->handle()));
        status = WaitForCompletion(request, nullptr);
        wdf::DeleteObject(request);
    }
    if (!NT_SUCCESS(status)) {
        opened->cleanedUp = true;
        return status;  // the connection's end closes the file object
    }
    opened->created = true;
    *connection = std::move(opened);
    return STATUS_SUCCESS;
}

NTSTATUS DeviceControl(const std::shared_ptr<Connection>& connection, ULONG code, const void* input,
                       ULONG inputLength, void* output, ULONG outputLength, ULONG* bytesReturned) {
    // Cleared first, so a failed request reports 0 bytes.
    if (bytesReturned) *bytesReturned = 0;
    wdf::Device* device = connection->device;
    wdf::Request* request = NewClientRequest(connection->file, WdfRequestTypeDeviceControl);
    request->ioControlCode = code;
    // A null buffer counts as length 0, whatever length the caller passed.
    request->inputLength = input ? inputLength : 0;
    request->outputLength = output ? outputLength : 0;
    // One buffer serves both directions: 12 bytes in and 64 out give 64 zeroed bytes. The minimum
    // of 1 keeps it from being empty when both lengths are 0.
    request->systemBuffer.assign(std::max<size_t>({request->inputLength, request->outputLength, 1}), 0);
    if (request->inputLength) std::memcpy(request->systemBuffer.data(), input, request->inputLength);

    WDFREQUEST handle = reinterpret_cast<WDFREQUEST>(request->handle());
    // A caller-context callback gets the request first, even when the device has a default queue.
    if (device->init.inCallerContext) {
        device->init.inCallerContext(reinterpret_cast<WDFDEVICE>(device->handle()), handle);
    } else if (!device->defaultQueue) {
        wdf::CompleteClientRequest(request, STATUS_INVALID_DEVICE_REQUEST, 0);
    } else {
        NTSTATUS status = device->defaultQueue->Dispatch(request);
        // A request the queue refused is completed here; otherwise the wait below would not end.
        if (!NT_SUCCESS(status)) wdf::CompleteClientRequest(request, status, 0);
    }
    ULONG_PTR information = 0;
    NTSTATUS status = WaitForCompletion(request, &information);
    // As with the system's buffered I/O, output is copied back only when the request did not
    // fail, and never more than the caller's buffer holds.
    if (!NT_ERROR(status) && request->outputLength) {
        // If the driver reports 100 bytes and the caller gave 64, then 64 are copied and reported.
        size_t bytes = std::min<size_t>(information, request->outputLength);
        std::memcpy(output, request->systemBuffer.data(), bytes);
        if (bytesReturned) *bytesReturned = static_cast<ULONG>(bytes);
    }
    // Only now, since the output was copied from the request's own system buffer.
    wdf::DeleteObject(request);
    return status;
}

void CleanupConnection(const std::shared_ptr<Connection>& connection) {
    {
        // The flag makes a second call return at once. The lock is released before the driver's
        // callback, which therefore does not run under it.
        std::lock_guard guard(connection->lock);
        if (connection->cleanedUp) return;
        connection->cleanedUp = true;
    }
    wdf::Device* device = connection->device;
    if (device->init.fileConfig.EvtFileCleanup)
        device->init.fileConfig.EvtFileCleanup(
            reinterpret_cast<WDFFILEOBJECT>(connection->file->handle()));
}

}  // namespace kernel::io
