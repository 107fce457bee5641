#include "driver/asio/panel/panel_gdiplus.h"

#include "driver/asio/control/diag_log.h"

PanelGdiplusSession::PanelGdiplusSession() {
    Gdiplus::GdiplusStartupInput input(nullptr, TRUE, FALSE);
    Gdiplus::GdiplusStartupOutput output{};
    const Gdiplus::Status status = Gdiplus::GdiplusStartup(&token_, &input, &output);
    if (status != Gdiplus::Ok) {
        uDebugLog(1, "GDI plus did not start (status %d)", static_cast<int>(status));
        return;
    }
    started_ = true;
    unhook_ = output.NotificationUnhook;
    if (output.NotificationHook) {
        const Gdiplus::Status hooked = output.NotificationHook(&hookToken_);
        if (hooked != Gdiplus::Ok) {
            uDebugLog(1, "GDI plus notification hook failed (status %d)", static_cast<int>(hooked));
            unhook_ = nullptr;
        }
    }
}

PanelGdiplusSession::~PanelGdiplusSession() {
    if (!started_) return;
    uDebugLog(1, "Before shut down GDI plus");
    if (unhook_) unhook_(hookToken_);
    Gdiplus::GdiplusShutdown(token_);
    uDebugLog(1, "After shut down GDI plus");
}
