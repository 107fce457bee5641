// The library's application object: its start-up when the library is loaded into a process
// and its shut-down when it is unloaded. Both run under the system's loader lock, so they
// create and delete only the wrapper list's lock and start no threads (the control panel starts
// GDI+ itself, on the thread that shows it).
#pragma once

#include "platform/win32/gui/classlib/win_app.h"

namespace marlasio {

class ADllApp : public CWinApp {
public:
    // Creates the wrapper list's lock. False when the library cannot run (the load fails).
    bool Startup();
    // Sets the shutting-down flag (the status monitor ends when it sees it), waits for the
    // monitor and deletes the lock.
    void Shutdown();
    bool IsShuttingDown() const;
};

ADllApp& TheDllApp();

}  // namespace marlasio
