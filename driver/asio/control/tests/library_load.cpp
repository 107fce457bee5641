// The test programs carry the device-control layer inside them: they run the library's
// start-up when they load and its shut-down when they end, as the library does.
#include "driver/asio/control/diag_log.h"
#include "driver/asio/control/library_state.h"

__attribute__((constructor)) static void LibraryLoaded() {
    uLibraryStartup();
}
__attribute__((destructor)) static void LibraryUnloaded() {
    if (uLibraryShutdown()) uCloseProcessDiagnosticLog();
}
