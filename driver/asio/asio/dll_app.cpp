#include "driver/asio/asio/dll_app.h"

#include "driver/asio/control/diag_log.h"
#include "driver/asio/control/library_state.h"

#include <new>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace marlasio {

bool ADllApp::Startup() {
    uLibraryStartup();
#if !defined(_WIN32)
    // Version 1, no debug callback, no background thread of the runtime (the hook is called
    // here instead), external codecs allowed.
    Gdiplus::GdiplusStartupInput input(nullptr, TRUE, FALSE);
    Gdiplus::GdiplusStartupOutput output{};
    const Gdiplus::Status status = Gdiplus::GdiplusStartup(&gdiplusToken_, &input, &output);
    if (status != Gdiplus::Ok) {
        uDebugLog(1, "GDI plus did not start (status %d)", static_cast<int>(status));
        return true;
    }
    gdiplusStarted_ = true;
    gdiplusUnhook_ = output.NotificationUnhook;
    if (output.NotificationHook) {
        const Gdiplus::Status hooked = output.NotificationHook(&gdiplusHookToken_);
        if (hooked != Gdiplus::Ok) {
            uDebugLog(1, "GDI plus notification hook failed (status %d)", static_cast<int>(hooked));
            gdiplusUnhook_ = nullptr;
        }
    }
#endif
    return true;
}

void ADllApp::Shutdown() {
    uLibraryShutdown();
#if !defined(_WIN32)
    if (!gdiplusStarted_) return;
    uDebugLog(1, "Before shut down GDI plus");
    if (gdiplusUnhook_) gdiplusUnhook_(gdiplusHookToken_);
    Gdiplus::GdiplusShutdown(gdiplusToken_);
    gdiplusUnhook_ = nullptr;
    gdiplusStarted_ = false;
    uDebugLog(1, "After shut down GDI plus");
#endif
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
// Under the loader lock: no GDI+ here (the system forbids starting or stopping it from a
// library's entry), which this build does not carry the panel for.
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
