// The library's application object: its start-up when the library is loaded into a process
// and its shut-down when it is unloaded. Both run under the system's loader lock, so they
// create and delete only the wrapper list's lock and the graphics runtime the control panel
// paints with, and start no threads.
#pragma once

#include "platform/win32/gui/classlib/win_app.h"
#include "platform/win32/gui/gdiplus.h"

namespace marlasio {

class ADllApp : public CWinApp {
public:
    // Creates the wrapper list's lock and starts GDI+. False when the library cannot run (the
    // load fails); a GDI+ that does not start is logged and leaves the panel without pictures.
    bool Startup();
    // Sets the shutting-down flag (the status monitor ends when it sees it), waits for the
    // monitor, deletes the lock and shuts GDI+ down.
    void Shutdown();
    bool IsShuttingDown() const;

private:
    ULONG_PTR gdiplusToken_ = 0;
    Gdiplus::NotificationUnhookProc gdiplusUnhook_ = nullptr;
    ULONG_PTR gdiplusHookToken_ = 0;
    bool gdiplusStarted_ = false;
};

ADllApp& TheDllApp();

}  // namespace marlasio
