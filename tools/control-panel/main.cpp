// ControlPanel.exe: the mixer's control panel as a program of its own, the one the driver
// object's controlPanel starts from the installation folder when its host did not ask for the
// panel inside the host.
//
// It loads the installed driver library as a host does (its entry in the ASIO list, its class's
// in-process server), makes a driver object, asks it for the in-process panel through the
// private selector and calls controlPanel, which shows the panel modally on this thread. When
// the panel has closed it releases the object and the library.
//
// Exit status: 0 when the panel ran; 1 when the driver could not be found, loaded or made, or
// would not show the panel, or (on the simulated machine) the library's threads did not end; 2 when
// the machine did not start; 3 when asked to close while its panel never showed.
//
// To end it from outside, close its window (on Windows another process may post WM_CLOSE to it).
// On the simulated machine no other process reaches its windows, so a SIGTERM (or SIGINT) stands
// in for that: the program presses its panel's close box, and the panel closes as it does for
// the user.
#include <cstdio>
#include <string>

#include "driver/asio/include/iasio.h"
#include "tools/asio-host/driver_library.h"
#if !defined(_WIN32)
#include "tools/control-panel/machine_session.h"
#endif

namespace {

constexpr char kDriverName[] = "Marl Brindlebox";
constexpr AsioLong kShowInProcessPanelSelector = static_cast<AsioLong>(0xD7286892u);

// Shows the panel through a new driver object of the loaded library; false with the reason.
bool ShowPanel(const asiohost::DriverLibrary& library, std::string* error) {
    IASIO* driver = library.CreateDriver(error);
    if (!driver) return false;
    bool shown = false;
    if (driver->future(kShowInProcessPanelSelector, nullptr) != ASE_SUCCESS) {
        *error = "the driver does not show its panel in this process";
    } else {
        shown = driver->controlPanel() == ASE_OK;
        if (!shown) *error = "controlPanel failed";
    }
    driver->Release();
    return shown;
}

}  // namespace

int main() {
#if !defined(_WIN32)
    controlpanel::MachineSession machine;
    std::string machineError;
    if (!machine.Start(&machineError)) {
        std::fprintf(stderr, "ControlPanel: %s\n", machineError.c_str());
        return 2;
    }
#endif
    int status = 0;
    {
        asiohost::DriverLibrary library;
        std::string error;
        if (!library.Load(kDriverName, &error)) {
            std::fprintf(stderr, "ControlPanel: %s\n", error.c_str());
            status = 1;
        } else {
            if (!ShowPanel(library, &error)) {
                std::fprintf(stderr, "ControlPanel: %s\n", error.c_str());
                status = 1;
            }
        }
        library.Unload();
    }
#if !defined(_WIN32)
    // The library's threads end once nothing uses it (no driver object, no panel).
    if (!machine.Stop() && status == 0) status = 1;
#endif
    return status;
}
