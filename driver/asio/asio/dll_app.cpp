#include "driver/asio/asio/dll_app.h"

#include "driver/asio/control/library_state.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace marlasio {

bool ADllApp::Startup() {
    uLibraryStartup();
    return true;
}

void ADllApp::Shutdown() {
    uLibraryShutdown();
}

bool ADllApp::IsShuttingDown() const {
    return uIsLibraryShuttingDown();
}

ADllApp& TheDllApp() {
    static ADllApp app;
    return app;
}

}  // namespace marlasio

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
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
// unloaded.
__attribute__((constructor)) static void LibraryLoaded() {
    marlasio::TheDllApp().Startup();
}
__attribute__((destructor)) static void LibraryUnloaded() {
    marlasio::TheDllApp().Shutdown();
}
#endif
