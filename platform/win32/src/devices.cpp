// Device interfaces and device handles: the set-up service's enumeration, CreateFile on an
// interface path, DeviceIoControl, and the cleanup when the last handle closes.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/io_manager.h"
#include "platform/win32/errors.h"
#include "platform/win32/files.h"
#include "platform/win32/setupapi.h"
#include "platform/win32/src/devices.h"
#include "platform/win32/src/handles.h"

namespace win32sim {
namespace {

constexpr std::uint32_t kInfoSetMagic = 0x44494E46;

struct DeviceInfoSet {
    std::uint32_t magic = kInfoSetMagic;
    GUID interfaceClass{};
    std::vector<std::string> paths;  // the interfaces present when the set was made
};

DeviceInfoSet* InfoSet(HDEVINFO handle) {
    auto* set = static_cast<DeviceInfoSet*>(handle);
    if (!set || handle == INVALID_HANDLE_VALUE || set->magic != kInfoSetMagic) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return set;
}

// An open handle on a device: one kernel connection.
class DeviceFile final : public machine::Object {
public:
    explicit DeviceFile(std::shared_ptr<kernel::io::Connection> connection)
        : machine::Object(machine::ObjectType::Device), connection(std::move(connection)) {}
    void OnLastHandleClosed() override { kernel::io::CleanupConnection(connection); }
    const std::shared_ptr<kernel::io::Connection> connection;
};

}  // namespace

HANDLE OpenDevicePath(const char* path, DWORD desiredAccess) {
    std::shared_ptr<kernel::io::Connection> connection;
    NTSTATUS status = kernel::io::OpenInterface(path, &connection);
    if (!NT_SUCCESS(status)) {
        SetLastError(NtStatusToWin32Error(status));
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = InsertObject(std::make_shared<DeviceFile>(std::move(connection)), desiredAccess);
    if (!handle) return INVALID_HANDLE_VALUE;
    SetLastError(ERROR_SUCCESS);
    return handle;
}

}  // namespace win32sim

using namespace win32sim;

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* classGuid, PCSTR, HWND, DWORD flags) {
    // Only what the libraries ask for: the present interfaces of one class.
    if (!classGuid || !(flags & DIGCF_DEVICEINTERFACE) || (flags & DIGCF_ALLCLASSES)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto* set = new DeviceInfoSet;
    set->interfaceClass = *classGuid;
    set->paths = kernel::io::PresentInterfaces(*classGuid);
    SetLastError(ERROR_SUCCESS);
    return set;
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA, const GUID* interfaceClass,
                                        DWORD memberIndex, PSP_DEVICE_INTERFACE_DATA data) {
    DeviceInfoSet* set = InfoSet(handle);
    if (!set) return FALSE;
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) || !interfaceClass) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (!(*interfaceClass == set->interfaceClass) || memberIndex >= set->paths.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    data->InterfaceClassGuid = set->interfaceClass;
    data->Flags = SPINT_ACTIVE;
    data->Reserved = memberIndex + 1;
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA data,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail,
                                             DWORD detailSize, PDWORD requiredSize,
                                             PSP_DEVINFO_DATA) {
    DeviceInfoSet* set = InfoSet(handle);
    if (!set) return FALSE;
    if (!data || data->Reserved == 0 || data->Reserved > set->paths.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string& path = set->paths[data->Reserved - 1];
    DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) +
                                      path.size() + 1);
    if (requiredSize) *requiredSize = needed;
    if (!detail) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (detailSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
    return TRUE;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
    DeviceInfoSet* set = InfoSet(handle);
    if (!set) return FALSE;
    set->magic = 0;
    delete set;
    return TRUE;
}

BOOL WINAPI DeviceIoControl(HANDLE device, DWORD code, LPVOID input, DWORD inputSize,
                            LPVOID output, DWORD outputSize, LPDWORD bytesReturned,
                            LPOVERLAPPED overlapped) {
    if (bytesReturned) *bytesReturned = 0;
    if (overlapped) {  // handles are opened for synchronous I/O only
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    machine::ObjectRef object = ObjectFromHandle(device);
    if (!object || object->type() != machine::ObjectType::Device) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto file = std::static_pointer_cast<DeviceFile>(object);
    ULONG returned = 0;
    NTSTATUS status = kernel::io::DeviceControl(file->connection, code, input, inputSize, output,
                                                outputSize, &returned);
    if (bytesReturned) *bytesReturned = returned;
    if (!NT_SUCCESS(status)) {
        SetLastError(NtStatusToWin32Error(status));
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
