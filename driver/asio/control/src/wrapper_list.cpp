#include "driver/asio/control/wrapper_list.h"

#include <atomic>

#include "driver/asio/control/diag_log.h"
#include "driver/asio/control/library_thread.h"
#include "driver/asio/control/monitor.h"
#include "platform/win32/errors.h"

CRITICAL_SECTION wrapperListLock;

namespace {

struct WrapperList {
    DeviceWrapper* wrappers[kMaxRegisteredWrappers] = {};
    std::atomic<int> count{0};
    // The monitor thread; the identifier is 0 when no monitor should run (its stop request).
    HANDLE monitorThread = nullptr;
    std::atomic<DWORD> monitorThreadId{0};
    // Raised at every change of the list, so that a dispatch notices changes its visits made.
    std::uint32_t modifications = 0;
    std::uint32_t round = 0;
};

WrapperList wrapperList;
std::atomic<bool> gLockExists{false};

void StartMonitorLocked() {
    MonitorReady.store(false, std::memory_order_release);
    DWORD id = 0;
    HANDLE thread = uCreateLibraryThread(uMonitorDriverStatusThreadProc, nullptr, &id);
    if (!thread) {
        uDebugLog(1, "Failed to start status monitor thread, error %u",
                  static_cast<unsigned>(GetLastError()));
        return;  // the next registration tries again
    }
    wrapperList.monitorThread = thread;
    wrapperList.monitorThreadId.store(id, std::memory_order_release);
}

int FindLocked(const DeviceWrapper* wrapper) {
    const int count = wrapperList.count.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i)
        if (wrapperList.wrappers[i] == wrapper) return i;
    return -1;
}

void WaitForMonitorReady() {
    for (int poll = 0; poll < kMonitorReadyPolls; ++poll) {
        if (MonitorReady.load(std::memory_order_acquire)) return;
        Sleep(kMonitorReadyPollMs);
    }
}

}  // namespace

void uCreateWrapperListLock() {
    InitializeCriticalSection(&wrapperListLock);
    gLockExists.store(true, std::memory_order_release);
}

void uDeleteWrapperListLock() {
    gLockExists.store(false, std::memory_order_release);
    DeleteCriticalSection(&wrapperListLock);
}

bool uWrapperListLockExists() {
    return gLockExists.load(std::memory_order_acquire);
}

DeviceWrapper* uCreateMarlAudioDeviceInterfaceWrapper(bool registerWrapper) {
    uDebugLog(1, "Creating device wrapper");
    if (!uWrapperListLockExists()) return nullptr;  // outside the library's lifetime

    // The device is opened outside the list lock, which the monitor holds while it dispatches.
    if (uRegisteredWrapperCount() >= kMaxRegisteredWrappers) return nullptr;
    DeviceWrapper* wrapper = uAllocateDeviceWrapper();
    if (!wrapper) return nullptr;

    EnterCriticalSection(&wrapperListLock);
    const int count = wrapperList.count.load(std::memory_order_relaxed);
    if (count >= kMaxRegisteredWrappers) {
        LeaveCriticalSection(&wrapperListLock);
        uFreeDeviceWrapper(wrapper);
        return nullptr;
    }
    if (registerWrapper) {
        wrapperList.wrappers[count] = wrapper;
        wrapperList.count.store(count + 1, std::memory_order_release);
        ++wrapperList.modifications;
        if (wrapperList.monitorThreadId.load(std::memory_order_relaxed) == 0) StartMonitorLocked();
    }
    LeaveCriticalSection(&wrapperListLock);

    if (registerWrapper) WaitForMonitorReady();
    return wrapper;
}

void DeleteDeviceWrapper(DeviceWrapper* wrapper) {
    uDebugLog(1, "Deleting device wrapper");
    if (!wrapper) return;
    wrapper->isClosing.store(true, std::memory_order_release);

    HANDLE stoppedMonitor = nullptr;
    DWORD stoppedMonitorId = 0;
    if (uWrapperListLockExists()) {
        EnterCriticalSection(&wrapperListLock);
        const int index = FindLocked(wrapper);
        if (index >= 0) {
            const int count = wrapperList.count.load(std::memory_order_relaxed);
            for (int i = index; i + 1 < count; ++i)
                wrapperList.wrappers[i] = wrapperList.wrappers[i + 1];
            wrapperList.wrappers[count - 1] = nullptr;
            wrapperList.count.store(count - 1, std::memory_order_release);
            ++wrapperList.modifications;
            if (count - 1 == 0 && wrapperList.monitorThread) {
                stoppedMonitor = wrapperList.monitorThread;
                stoppedMonitorId = wrapperList.monitorThreadId.load(std::memory_order_relaxed);
                wrapperList.monitorThread = nullptr;
                wrapperList.monitorThreadId.store(0, std::memory_order_release);
            }
        }
        LeaveCriticalSection(&wrapperListLock);
    }

    // Out of the list, no callback can reach the wrapper any more: release it without holding
    // the list lock (closing a device handle runs the kernel's cleanup of the connection).
    uFreeDeviceWrapper(wrapper);

    if (stoppedMonitor) {
        if (GetCurrentThreadId() != stoppedMonitorId &&
            WaitForSingleObject(stoppedMonitor, kMonitorStopWaitMs) != WAIT_OBJECT_0) {
            uDebugLog(1, "Failed to wait for status monitor thread (0x%x) to close.",
                      static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(stoppedMonitor)));
        }
        CloseHandle(stoppedMonitor);
    }
}

void ForEachRegisteredWrapper(WrapperVisitor visit, void* user) {
    EnterCriticalSection(&wrapperListLock);
    std::uint32_t round = ++wrapperList.round;
    if (round == 0) round = ++wrapperList.round;  // 0 marks a wrapper never visited
    int i = 0;
    while (i < wrapperList.count.load(std::memory_order_relaxed)) {
        DeviceWrapper* wrapper = wrapperList.wrappers[i];
        if (wrapper->dispatchRound == round) {
            ++i;
            continue;
        }
        wrapper->dispatchRound = round;
        const std::uint32_t before = wrapperList.modifications;
        visit(wrapper, user);
        // The visit changed the list (it may have released this very wrapper): look again
        // from the start; the round marks keep visited wrappers from a second visit.
        i = wrapperList.modifications == before ? i + 1 : 0;
    }
    LeaveCriticalSection(&wrapperListLock);
}

int uRegisteredWrapperCount() {
    return wrapperList.count.load(std::memory_order_acquire);
}

DWORD uRecordedMonitorThreadId() {
    return wrapperList.monitorThreadId.load(std::memory_order_acquire);
}

DWORD uRecordedMonitorThreadIdLocked() {
    EnterCriticalSection(&wrapperListLock);
    DWORD id = wrapperList.monitorThreadId.load(std::memory_order_relaxed);
    LeaveCriticalSection(&wrapperListLock);
    return id;
}
