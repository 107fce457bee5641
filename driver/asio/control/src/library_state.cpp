#include "driver/asio/control/library_state.h"

#include <atomic>

#include "driver/asio/control/diag_log.h"
#include "driver/asio/control/hidi_output_queue.h"
#include "driver/asio/control/library_thread.h"
#include "driver/asio/control/panel_decoder.h"
#include "driver/asio/control/statistics_report.h"
#include "driver/asio/control/wrapper_list.h"

namespace {

std::atomic<bool> gShuttingDown{false};

}  // namespace

void uLibraryStartup() {
    gShuttingDown.store(false, std::memory_order_release);
    uDebugLog(1, "Creating critical section");
    uCreateWrapperListLock();
}

bool uLibraryShutdown() {
    gShuttingDown.store(true, std::memory_order_release);
    // Every thread of the library holds the library loaded until its last step, so an unload
    // finds none of them running. One that still runs here is being ended with the process: its
    // state stays for it, and nothing waits for it under the loader's lock.
    if (const int running = uRunningLibraryThreads(); running != 0) {
        uDebugLog(1, "%d library threads still running at shut-down; keeping their state",
                  running);
        return false;
    }
    uDebugLog(1, "Deleting critical section");
    uDeleteWrapperListLock();
    uFreeHidiOutputQueue();
    uFreeProcessStatisticsState();
    uFreeControlPanelHidiState();
    return true;
}

bool uIsLibraryShuttingDown() {
    return gShuttingDown.load(std::memory_order_acquire);
}
