// The driver messages of DriverProc and the library's entry point.
#include "driver/midi/host_exclusion.h"
#include "driver/midi/midi_driver.h"
#include "driver/midi/midi_log.h"
#include "platform/win32/module.h"

namespace marlmidi {

// The messages that begin the driver's use (load, enable, open) each repeat the host test, and 0
// refuses them. Close, disable and free return 1 untested, so teardown is not held up by the
// host's name.
LRESULT DriverMessage(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM param1,
                      LPARAM param2) {
    switch (message) {
        case DRV_LOAD:
            MIDI_LOG(2, "MarlMidi DriverProc: DRV_LOAD");
            return IsHostExcluded() ? 0 : 1;
        case DRV_ENABLE:
            MIDI_LOG(2, "MarlMidi DriverProc: DRV_ENABLE");
            return IsHostExcluded() ? 0 : 1;
        case DRV_OPEN:
            MIDI_LOG(2, "MarlMidi DriverProc: DRV_OPEN");
            return IsHostExcluded() ? 0 : 1;
        case DRV_CLOSE:
            MIDI_LOG(2, "MarlMidi DriverProc: DRV_CLOSE");
            return 1;
        case DRV_DISABLE:
            MIDI_LOG(2, "MarlMidi DriverProc: DRV_DISABLE");
            return 1;
        case DRV_FREE:
            MIDI_LOG(2, "MarlMidi DriverProc: DRV_FREE");
            return 1;
        case DRV_CONFIGURE:
            MIDI_LOG(2, "MarlMidi DriverProc: DRV_CONFIGURE");
            return 0;
        case DRV_QUERYCONFIGURE:
            MIDI_LOG(2, "MarlMidi DriverProc: DRV_QUERYCONFIGURE");
            return 0;  // no configuration dialog
        case DRV_INSTALL:
            MIDI_LOG(2, "MarlMidi DriverProc: DRV_INSTALL");
            return DRVCNF_OK;  // the installation lists the driver, not the driver itself
        default:
            MIDI_LOG(2, "MarlMidi DriverProc: DRV_????");
            return DefDriverProc(driverId, driver, message, param1, param2);
    }
}

BOOL LibraryEntry(HINSTANCE module, DWORD reason, const DeviceControlApi* api) {
    // Tested for every reason and ahead of the switch: an excluded process gets no locks at
    // attach, so its detach must not reach DriverDetach, which would delete locks that were not
    // initialized.
    if (IsHostExcluded()) {
        // Refused, but the log file the test opened goes with the library all the same.
        if (reason == DLL_PROCESS_DETACH) CloseLog();
        // At attach this makes the load fail; for the other reasons the loader ignores the value.
        return FALSE;
    }
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            MIDI_LOG(2, "MarlMidi DllMain: attach");
            // Without this, each thread that starts or ends would enter here and repeat the host
            // test with its registry read.
            DisableThreadLibraryCalls(module);
            // Must be done before input arrives, since HandleHidiMsg enters the driver lock
            // without checking that it exists.
            DriverAttach(api);
            return TRUE;
        case DLL_PROCESS_DETACH:
            MIDI_LOG(2, "MarlMidi DllMain: detach");
            DriverDetach();
            // Follows the detach line above, which needs the log still open.
            CloseLog();
            return TRUE;
        default:
            MIDI_LOG(2, "MarlMidi DllMain: (unknown reason)");
            return TRUE;
    }
}

}  // namespace marlmidi
