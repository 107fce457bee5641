// The library's application object: its start-up when the library is loaded into a process
// and its shut-down when it is unloaded. Both run under the system's loader lock, so they
// create and delete only the library's own state and start no threads (the control panel starts
// GDI+ itself, on the thread that shows it).
#pragma once

#include "platform/win32/gui/classlib/win_app.h"

namespace marlasio {

class ADllApp : public CWinApp {
public:
    // Creates the wrapper list's lock. False when the library cannot run (the load fails).
    bool Startup();
    // Sets the shutting-down flag and frees the library's state: the wrapper list's lock, the
    // HIDI queue, the statistics and panel state, and last the diagnostic log. It waits for
    // nothing: the library's threads hold it loaded while they run, so none runs at an unload
    // (one that does is ending with the process, and its state is left to it).
    void Shutdown();
    bool IsShuttingDown() const;
};

ADllApp& TheDllApp();

}  // namespace marlasio
