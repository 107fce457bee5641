#include "driver/asio/panel/panel_show.h"

#include "driver/asio/control/diag_log.h"
#include "driver/asio/panel/panel_dialog.h"
#include "driver/asio/panel/panel_gdiplus.h"
#include "driver/asio/panel/panel_shared.h"
#include "platform/win32/gui/classlib/win_app.h"
#include "platform/win32/module.h"

namespace {

std::atomic<bool> gPanelShowing{false};

// The module whose resources the panel uses: the library's own. On Windows its entry hands the
// class library the handle; elsewhere the library finds itself by name once it is loaded, and
// a program that carries the panel inside it (a test) finds its own resources (null).
HMODULE PanelModule() {
    HMODULE module = AfxGetResourceHandle();
#if !defined(_WIN32)
    if (!module) {
        module = ::GetModuleHandleA("MarlAsioBrindlebox.dll");
        AfxWinInit(module);
    }
#endif
    return module;
}

}  // namespace

BOOL uShowPanelInProcess(std::atomic<LONG>* liveObjects) {
    if (gPanelShowing.exchange(true, std::memory_order_acq_rel)) {
        uDebugLog(2, "Control panel already open in this process");
        return FALSE;
    }
    // The open panel is a live object of the library from before its window is made until
    // its last member is gone, beside the panel thread, which counts itself: the library's
    // code runs that long, whatever the host has released meanwhile.
    if (liveObjects) liveObjects->fetch_add(1);
    BOOL shown = TRUE;
    {
        // GDI+ outlives the window, its images and its thread (the window's closing waits for
        // the thread).
        PanelGdiplusSession gdiplus;
        AAsioSetupDialog dialog(PanelModule(), liveObjects);
        if (dialog.DoModal() == -1) {
            uDebugLog(1, "Control panel window could not be made");
            shown = FALSE;
        }
    }
    // The device handle goes with the panel (its thread has ended): kept open, it would hold a
    // registered wrapper, the status monitor and a kernel handle for as long as the library
    // stays loaded. The next panel opens it again.
    uReleasePanelDeviceHandle();
    gPanelShowing.store(false, std::memory_order_release);
    if (liveObjects) liveObjects->fetch_sub(1);
    return shown;
}

bool uIsPanelShowing() {
    return gPanelShowing.load(std::memory_order_acquire);
}
