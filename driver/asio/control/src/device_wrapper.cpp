#include "driver/asio/control/device_wrapper.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "driver/asio/control/diag_log.h"
#include "driver/shared/device_messages.h"
#include "platform/win32/errors.h"
#include "platform/win32/files.h"
#include "platform/win32/last_error.h"
#include "platform/win32/setupapi.h"

namespace {

// The enumeration gives up after this many interface indices even when the set-up service
// keeps reporting errors other than "no more items".
constexpr DWORD kMaxInterfaceIndex = 256;
constexpr int kIoCtlAttempts = 4;
constexpr int kReopenAttempt = 2;
constexpr DWORD kRetryPauseMs = 100;
constexpr DWORD kReopenPauseMs = 20;

bool IsValid(HANDLE handle) {
    return handle != INVALID_HANDLE_VALUE && handle != nullptr;
}

// The trace name of a control code.
const char* TraceName(DWORD code) {
    switch (code) {
        case isopump::kIoCtlGetClientId:
            return "kIoCtlGetClientId";
        case isopump::kIoCtlInitBuffers:
            return "kIoCtlInitBuffers";
        case isopump::kIoCtlGetAsioInfo:
            return "kIoCtlGetAsioInfo";
        case isopump::kIoCtlDisposeOfBuffers:
            return "kIoCtlDisposeOfBuffers";
        default:
            return "UnknownIoCtl";
    }
}

// The short label of a control code in failure lines.
const char* FailureLabel(DWORD code) {
    switch (code) {
        case isopump::kIoCtlGetClientId:
            return "get client id";
        case isopump::kIoCtlInitBuffers:
            return "init buffers";
        case isopump::kIoCtlGetAsioInfo:
            return "get asio info";
        case isopump::kIoCtlDisposeOfBuffers:
            return "dispose of buffers";
        case isopump::kIoCtlSendDeviceMessage:
            return "message";
        default:
            return "unknown";
    }
}

void TraceControl(DWORD code, const void* input, DWORD inputSize) {
    if (code != isopump::kIoCtlSendDeviceMessage) {
        uDebugLogBare(2, "%s", TraceName(code));
        return;
    }
    std::uint32_t messageId = 0;
    std::uint32_t mode = 0;
    if (input && inputSize >= 2 * sizeof(std::uint32_t)) {
        std::memcpy(&messageId, input, sizeof messageId);
        std::memcpy(&mode, static_cast<const std::uint8_t*>(input) + 4, sizeof mode);
    }
    uDebugLogBare(2, "%s %d", mode != 0 ? "SET" : "GET", static_cast<int>(messageId));
}

// Replaces the wrapper's handle (under its lock) and forgets the old block. The block is
// forgotten before the readers are counted (ReleaseHandle): sequentially consistent, against a
// reader that counts itself before it loads the block.
HANDLE SwapHandle(DeviceWrapper* wrapper, HANDLE replacement) {
    wrapper->cachedAsioInfo.store(nullptr, std::memory_order_seq_cst);
    HANDLE old = wrapper->handle.exchange(replacement, std::memory_order_acq_rel);
    if (IsValid(replacement)) wrapper->openCount.fetch_add(1, std::memory_order_acq_rel);
    return old;
}

using RetiredHandle = DeviceWrapper::RetiredHandle;

// Puts a chain of retired handles (first to last) on the wrapper's list.
void PushRetired(DeviceWrapper* wrapper, RetiredHandle* first, RetiredHandle* last) {
    RetiredHandle* head = wrapper->retiredHandles.load(std::memory_order_seq_cst);
    do {
        last->next = head;
    } while (!wrapper->retiredHandles.compare_exchange_weak(head, first, std::memory_order_seq_cst,
                                                            std::memory_order_seq_cst));
}

void CloseRetired(RetiredHandle* list) {
    while (list) {
        RetiredHandle* next = list->next;
        CloseHandle(list->handle);
        delete list;
        list = next;
    }
}

// Closes the retired handles once no reader is inside. A reader that held a view of a retired
// handle counted itself before that handle's block was forgotten, and the handle was retired
// after that: no reader counted after the handles were taken off the list means none of them
// is still in use. Otherwise they go back, and whoever sees the count reach zero after that
// (this call, or the last reader out) closes them.
void ReapRetiredHandles(DeviceWrapper* wrapper) {
    for (;;) {
        RetiredHandle* list = wrapper->retiredHandles.exchange(nullptr, std::memory_order_seq_cst);
        if (!list) return;
        if (wrapper->viewReaders.load(std::memory_order_seq_cst) == 0) {
            CloseRetired(list);
            continue;  // more may have been retired meanwhile
        }
        RetiredHandle* last = list;
        while (last->next) last = last->next;
        PushRetired(wrapper, list, last);
        if (wrapper->viewReaders.load(std::memory_order_seq_cst) != 0) return;
    }
}

// Closes a handle the wrapper has just let go of (its block already forgotten), or retires it
// while readers may still hold its view: closing it would unmap the view under them.
void ReleaseHandle(DeviceWrapper* wrapper, HANDLE old) {
    if (!IsValid(old)) return;
    if (wrapper->viewReaders.load(std::memory_order_seq_cst) == 0) {
        CloseHandle(old);
        return;
    }
    auto* retired = new (std::nothrow) RetiredHandle{old, nullptr};
    if (!retired) {
        // Leaving the connection open is the safe way out: its view stays mapped.
        uDebugLog(1, "No memory to retire device handle 0x%x; it stays open",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(old)));
        return;
    }
    PushRetired(wrapper, retired, retired);
    if (wrapper->viewReaders.load(std::memory_order_seq_cst) == 0) ReapRetiredHandles(wrapper);
}

// Opens the interface at one enumeration index of an open device list; invalid when that
// interface cannot be opened.
HANDLE OpenInterface(HDEVINFO list, SP_DEVICE_INTERFACE_DATA* interfaceData) {
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailA(list, interfaceData, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        uDebugLog(3, "Failed to get device interface detail");
        return INVALID_HANDLE_VALUE;
    }
    auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(std::calloc(1, required));
    if (!detail) {
        uDebugLog(3, "Failed to allocate function class device data");
        return INVALID_HANDLE_VALUE;
    }
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (!SetupDiGetDeviceInterfaceDetailA(list, interfaceData, detail, required, nullptr,
                                          nullptr)) {
        uDebugLog(3, "Failed to get device interface detail");
    } else {
        char path[MAX_PATH];
        std::strncpy(path, detail->DevicePath, sizeof(path) - 1);
        path[sizeof(path) - 1] = '\0';
        handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
        if (!IsValid(handle)) {
            uDebugLog(3, "FAILED to open %s\n", path);
            handle = INVALID_HANDLE_VALUE;
        }
    }
    std::free(detail);
    return handle;
}

}  // namespace

HANDLE OpenUsbDevice(const GUID& interfaceClass, bool probeOnly) {
    HDEVINFO list = SetupDiGetClassDevsA(&interfaceClass, nullptr, nullptr,
                                         DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE || list == nullptr) {
        uDebugLog(1, "Unable to get class devices for GUID");
        return INVALID_HANDLE_VALUE;
    }
    for (DWORD index = 0; index < kMaxInterfaceIndex; ++index) {
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof interfaceData;
        if (!SetupDiEnumDeviceInterfaces(list, nullptr, &interfaceClass, index, &interfaceData)) {
            if (GetLastError() == ERROR_NO_MORE_ITEMS) {
                uDebugLog(2, "OpenUsbDevice -- no more items");
                SetupDiDestroyDeviceInfoList(list);
                return INVALID_HANDLE_VALUE;
            }
            continue;  // a member that cannot be listed: try the next
        }
        if (probeOnly) {
            SetupDiDestroyDeviceInfoList(list);
            return nullptr;  // 0: present
        }
        HANDLE handle = OpenInterface(list, &interfaceData);
        if (IsValid(handle)) {
            SetupDiDestroyDeviceInfoList(list);
            return handle;
        }
    }
    uDebugLog(1, "OpenUsbDevice -- giving up after %u interfaces",
              static_cast<unsigned>(kMaxInterfaceIndex));
    SetupDiDestroyDeviceInfoList(list);
    return INVALID_HANDLE_VALUE;
}

DeviceWrapper* uAllocateDeviceWrapper() {
    auto* wrapper = new (std::nothrow) DeviceWrapper();
    if (!wrapper) return nullptr;
    SwapHandle(wrapper, OpenUsbDevice(kMarlDeviceInterfaceGuid, false));
    InitializeCriticalSection(&wrapper->lock);
    return wrapper;
}

void uFreeDeviceWrapper(DeviceWrapper* wrapper) {
    if (!wrapper) return;
    const std::uint32_t readers = wrapper->viewReaders.load(std::memory_order_seq_cst);
    if (readers != 0)
        uDebugLog(1, "Deleting device wrapper while %u readers hold its status block",
                  static_cast<unsigned>(readers));
    DeleteCriticalSection(&wrapper->lock);
    HANDLE handle = SwapHandle(wrapper, INVALID_HANDLE_VALUE);
    if (IsValid(handle)) CloseHandle(handle);
    CloseRetired(wrapper->retiredHandles.exchange(nullptr, std::memory_order_seq_cst));
    delete wrapper;
}

bool uWrapperHoldsDevice(const DeviceWrapper* wrapper) {
    return wrapper && IsValid(wrapper->handle.load(std::memory_order_acquire));
}

namespace {

void LogControlFailure(DWORD code, DWORD error) {
    uDebugLog(1, "IOCTL 0x%lx (%s) failed, last error 0x%lx", static_cast<unsigned long>(code),
              FailureLabel(code), static_cast<unsigned long>(error));
}

}  // namespace

bool WrappedDeviceIoControl(DeviceWrapper* wrapper, DWORD code, void* input, DWORD inputSize,
                            void* output, DWORD outputSize) {
    if (!wrapper) {
        uDebugLog(1, "No handle in wrapped device IOCTL");
        return false;
    }
    for (int attempt = 0; attempt < kIoCtlAttempts; ++attempt) {
        if (!wrapper->isClosing.load(std::memory_order_acquire)) {
            EnterCriticalSection(&wrapper->lock);
            TraceControl(code, input, inputSize);
            HANDLE handle = wrapper->handle.load(std::memory_order_acquire);
            const bool handleWasValid = IsValid(handle);
            if (handleWasValid) {
                DWORD returned = 0;
                if (DeviceIoControl(handle, code, input, inputSize, output, outputSize, &returned,
                                    nullptr)) {
                    LeaveCriticalSection(&wrapper->lock);
                    return true;
                }
            } else {
                uDebugLog(2, "Short-circuited failure of IOCTL due to INVALID_HANDLE_VALUE");
                SetLastError(ERROR_INVALID_HANDLE);
            }
            const DWORD error = GetLastError();
            if (!wrapper->noReopen.load(std::memory_order_acquire) &&
                (attempt == kReopenAttempt || error == ERROR_BAD_COMMAND || error == ERROR_BUSY ||
                 !handleWasValid)) {
                uDebugLog(1, "Device handle became invalid; trying to re-open.");
                ReopenDeviceHandle(wrapper);
            } else {
                LogControlFailure(code, error);
            }
            LeaveCriticalSection(&wrapper->lock);
        }
        Sleep(kRetryPauseMs);
    }
    return false;
}

void ReopenDeviceHandle(DeviceWrapper* wrapper) {
    if (!wrapper) return;
    EnterCriticalSection(&wrapper->lock);
    ReleaseHandle(wrapper, SwapHandle(wrapper, INVALID_HANDLE_VALUE));
    HANDLE fresh = OpenUsbDevice(kMarlDeviceInterfaceGuid, false);
    SwapHandle(wrapper, fresh);
    if (!IsValid(fresh)) {
        uDebugLog(2, "Failed to re-create device handle; pausing");
        Sleep(kReopenPauseMs);
    }
    LeaveCriticalSection(&wrapper->lock);
}

void CloseDeviceHandle(DeviceWrapper* wrapper) {
    if (!wrapper) return;
    EnterCriticalSection(&wrapper->lock);
    ReleaseHandle(wrapper, SwapHandle(wrapper, INVALID_HANDLE_VALUE));
    LeaveCriticalSection(&wrapper->lock);
}

bool SendDeviceMessage(DeviceWrapper* wrapper, std::uint32_t messageId, std::uint32_t mode,
                       const std::uint8_t* payload, std::uint8_t* reply) {
    isopump::SendDeviceMessageInput request{};
    request.messageId = messageId;
    request.mode = mode;
    if (payload) std::memcpy(request.payload, payload, sizeof request.payload);
    isopump::SendDeviceMessageOutput answer{};
    if (!WrappedDeviceIoControl(wrapper, isopump::kIoCtlSendDeviceMessage, &request, sizeof request,
                                &answer, sizeof answer)) {
        uDebugLog(1, "IOCTL failed in SendDeviceMessage\n");
        return false;
    }
    if (reply) std::memcpy(reply, answer.reply, sizeof answer.reply);
    return true;
}

bool SendValueMessage(DeviceWrapper* wrapper, std::uint32_t valueId, std::uint32_t mode,
                      std::uint32_t value, std::uint32_t* reply) {
    std::uint8_t payload[isopump::kDeviceMessagePayloadBytes] = {};
    std::memcpy(payload, &value, sizeof value);
    std::uint8_t answer[isopump::kDeviceMessageReplyBytes] = {};
    if (!SendDeviceMessage(wrapper, valueId, mode, payload, answer)) {
        const char* action = mode == isopump::kModeGet   ? "get"
                             : mode == isopump::kModeSet ? "set"
                                                         : "reset";
        uDebugLog(1, "Error: IOCTL failed to %s value %d", action, static_cast<int>(valueId));
        return false;
    }
    if (reply) std::memcpy(reply, answer, sizeof *reply);
    return true;
}

namespace {

// kIoCtlGetAsioInfo: the block's address in this process, or null.
isopump::AsioInfo* QueryAsioInfo(DeviceWrapper* wrapper) {
    isopump::GetAsioInfoOutput answer{};
    if (!WrappedDeviceIoControl(wrapper, isopump::kIoCtlGetAsioInfo, nullptr, 0, &answer,
                                sizeof answer))
        return nullptr;
    // A success without an address is no block either.
    return reinterpret_cast<isopump::AsioInfo*>(static_cast<std::uintptr_t>(answer.asioInfo));
}

}  // namespace

void AsioInfoView::reset() {
    DeviceWrapper* wrapper = std::exchange(wrapper_, nullptr);
    info_ = nullptr;
    if (!wrapper) return;
    // The last reader out closes what was retired while it was inside (rare: a handle replaced
    // under a reader). Sequentially consistent against ReleaseHandle's retire-then-count.
    if (wrapper->viewReaders.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
        wrapper->retiredHandles.load(std::memory_order_seq_cst) != nullptr)
        ReapRetiredHandles(wrapper);
}

AsioInfoView CachedAsioInfo(DeviceWrapper* wrapper) {
    if (!wrapper) return {};
    // The reader counts itself before it loads the cached block: a handle whose block it may
    // load is then either not yet forgotten, or is retired instead of closed.
    wrapper->viewReaders.fetch_add(1, std::memory_order_seq_cst);
    AsioInfoView held(wrapper, wrapper->cachedAsioInfo.load(std::memory_order_seq_cst));
    if (held && SharedView(held)->isStale == 0) return held;
    return {};
}

AsioInfoView GetAsioInfo(DeviceWrapper* wrapper) {
    if (!wrapper) return {};
    if (AsioInfoView held = CachedAsioInfo(wrapper)) return held;

    // Under the lock nothing closes the handle: the block found here is counted before the
    // lock is left.
    EnterCriticalSection(&wrapper->lock);
    isopump::AsioInfo* info = QueryAsioInfo(wrapper);
    if (!info) {
        uDebugLog(1, "Bad result from get asio info IOCTL");
        LeaveCriticalSection(&wrapper->lock);
        return {};
    }
    if (SharedView(info)->isStale != 0) {
        // The handle belongs to a device instance that is gone: drop it; the invalid handle
        // makes the next request re-open (unless noReopen is set).
        ReleaseHandle(wrapper, SwapHandle(wrapper, INVALID_HANDLE_VALUE));
        info = QueryAsioInfo(wrapper);
        if (!info) {
            uDebugLog(1, "Second attempt -- bad result from get asio info IOCTL");
            LeaveCriticalSection(&wrapper->lock);
            return {};
        }
    }
    wrapper->cachedAsioInfo.store(info, std::memory_order_seq_cst);
    wrapper->viewReaders.fetch_add(1, std::memory_order_seq_cst);
    LeaveCriticalSection(&wrapper->lock);
    return AsioInfoView(wrapper, info);
}

namespace {

// Whether the wrapper's connection (valid, with the wrapper's lock held, so nothing closes it)
// leads to a device instance that is still there: its status block is not stale. Looks the
// block up once when none is cached; the kernel answers that in the caller's context, also
// while the device is powered down.
bool ConnectionAlive(DeviceWrapper* wrapper) {
    isopump::AsioInfo* info = wrapper->cachedAsioInfo.load(std::memory_order_seq_cst);
    if (info) return SharedView(info)->isStale == 0;
    TraceControl(isopump::kIoCtlGetAsioInfo, nullptr, 0);
    isopump::GetAsioInfoOutput answer{};
    DWORD returned = 0;
    if (!DeviceIoControl(wrapper->handle.load(std::memory_order_acquire),
                         isopump::kIoCtlGetAsioInfo, nullptr, 0, &answer, sizeof answer, &returned,
                         nullptr)) {
        LogControlFailure(isopump::kIoCtlGetAsioInfo, GetLastError());
        return false;
    }
    info = reinterpret_cast<isopump::AsioInfo*>(static_cast<std::uintptr_t>(answer.asioInfo));
    if (!info || SharedView(info)->isStale != 0) return false;
    wrapper->cachedAsioInfo.store(info, std::memory_order_seq_cst);
    return true;
}

}  // namespace

bool uCheckDeviceConnection(DeviceWrapper* wrapper) {
    if (!wrapper || wrapper->isClosing.load(std::memory_order_acquire)) return false;
    if (CachedAsioInfo(wrapper)) return true;
    EnterCriticalSection(&wrapper->lock);
    bool alive = false;
    // The connection held, then (when it has gone or there is none) one freshly opened.
    for (int look = 0; look < 2; ++look) {
        if (IsValid(wrapper->handle.load(std::memory_order_acquire))) {
            alive = ConnectionAlive(wrapper);
            if (alive) break;
            uDebugLog(1, "Device handle leads to a device that has gone; closing it.");
            ReleaseHandle(wrapper, SwapHandle(wrapper, INVALID_HANDLE_VALUE));
        }
        if (look == 1 || wrapper->noReopen.load(std::memory_order_acquire)) break;
        HANDLE fresh = OpenUsbDevice(kMarlDeviceInterfaceGuid, false);
        if (!IsValid(fresh)) break;
        SwapHandle(wrapper, fresh);
    }
    LeaveCriticalSection(&wrapper->lock);
    return alive;
}
