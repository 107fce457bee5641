#include "driver/asio/control/library_state.h"

#include <atomic>

#include "driver/asio/control/diag_log.h"
#include "driver/asio/control/monitor.h"
#include "driver/asio/control/wrapper_list.h"
#include "platform/win32/sync.h"

namespace {

constexpr DWORD kShutdownPollMs = 10;
std::atomic<bool> gShuttingDown{false};

}  // namespace

void uLibraryStartup() {
    gShuttingDown.store(false, std::memory_order_release);
    uDebugLog(1, "Creating critical section");
    uCreateWrapperListLock();
}

void uLibraryShutdown() {
    gShuttingDown.store(true, std::memory_order_release);
    // The monitor polls the flag at every pass. Deleting the lock under a monitor that is still
    // running would pull it from under its last steps, so a monitor that does not end in time
    // keeps the lock (it is never deleted then).
    for (DWORD waited = 0; uRunningMonitorThreads() != 0; waited += kShutdownPollMs) {
        if (waited >= kShutdownMonitorWaitMs) {
            uDebugLog(1, "Status monitor still running at shut-down; keeping its lock");
            return;
        }
        Sleep(kShutdownPollMs);
    }
    uDebugLog(1, "Deleting critical section");
    uDeleteWrapperListLock();
}

bool uIsLibraryShuttingDown() {
    return gShuttingDown.load(std::memory_order_acquire);
}
