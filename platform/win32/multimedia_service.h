// The multimedia service's own life on the simulated machine: what the system does when a
// session ends, offered to tests and tools that run several sessions in one process.
#pragma once

#if !defined(_WIN32)

namespace win32sim {

// Ends the MIDI drivers the multimedia service loaded (DRV_CLOSE, DRV_DISABLE and DRV_FREE to
// each DriverProc, then the library is freed); the next MIDI call loads the drivers listed in
// the registry afresh. False, and nothing ended, while a MIDI device of any driver is open.
bool UnloadMultimediaDrivers();

}  // namespace win32sim

#endif  // !_WIN32
