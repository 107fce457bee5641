// GDI+ for one showing of the panel: started on the thread that shows it, before the window and
// its images are made, and shut down after the window is gone and its thread has ended. Never
// from the library's entry: the system does not allow GDI+ to start or stop under the loader
// lock.
#pragma once

#include "platform/win32/gui/gdiplus.h"

class PanelGdiplusSession {
public:
    // Version 1, no debug callback, the runtime's background thread suppressed (its hook is
    // called instead), external codecs allowed. A start that fails is logged; the panel then
    // draws without pictures.
    PanelGdiplusSession();
    // "Before shut down GDI plus", the unhook, the shut-down, "After shut down GDI plus".
    ~PanelGdiplusSession();
    PanelGdiplusSession(const PanelGdiplusSession&) = delete;
    PanelGdiplusSession& operator=(const PanelGdiplusSession&) = delete;

    bool Started() const { return started_; }

private:
    ULONG_PTR token_ = 0;
    Gdiplus::NotificationUnhookProc unhook_ = nullptr;
    ULONG_PTR hookToken_ = 0;
    bool started_ = false;
};
