#include "driver/asio/asio/dll_app.h"

#include "driver/asio/control/diag_log.h"
#include "driver/asio/control/library_state.h"
#include "driver/asio/panel/panel_shared.h"
#include "driver/asio/panel/panel_thread.h"

#include <new>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace marlasio {

bool ADllApp::Startup() {
    uLibraryStartup();
    return true;
}

void ADllApp::Shutdown() {
    if (!uLibraryShutdown()) return;  // the process ends with a thread of the library running
    uFreePanelSharedState();
    uFreePanelThreadState();
    AfxWinTerm();
    uCloseProcessDiagnosticLog();
}

bool ADllApp::IsShuttingDown() const {
    return uIsLibraryShuttingDown();
}

ADllApp& TheDllApp() {
    // Never destroyed: the library's exit runs Shutdown after the static objects' destructors
    // have run, and Shutdown must still find the application whole.
    alignas(ADllApp) static unsigned char storage[sizeof(ADllApp)];
    static ADllApp* const app = new (storage) ADllApp();
    return *app;
}

}  // namespace marlasio

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            AfxWinInit(instance);
            if (!marlasio::TheDllApp().Startup()) {
                marlasio::TheDllApp().Shutdown();
                return FALSE;
            }
            return TRUE;
        case DLL_PROCESS_DETACH:
            marlasio::TheDllApp().Shutdown();
            return TRUE;
        default:
            return TRUE;
    }
}
#elif defined(__GNUC__)
// The library's entry and exit on a system without DLL entry points: when it is loaded and
// unloaded. The library's module handle is found when the panel first needs it (it is not
// known to the loader yet while the library's constructors run).
__attribute__((constructor)) static void LibraryLoaded() {
    marlasio::TheDllApp().Startup();
}
__attribute__((destructor)) static void LibraryUnloaded() {
    marlasio::TheDllApp().Shutdown();
}
#endif
