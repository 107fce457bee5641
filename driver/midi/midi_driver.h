// The MIDI driver's entry points as the library exports them, over the driver's process-wide
// state: one input and one output port of the mixer, any number of opens of each (up to 100 in
// all), and the binding to the device-control interface while any is open.
#pragma once

#include "driver/midi/device_control_api.h"
#include "driver/midi/midi_input.h"
#include "platform/win32/mmddk.h"

namespace marlmidi {

// Process attach: creates the driver's locks and keeps the device-control functions to use.
void DriverAttach(const DeviceControlApi* api);
// Process detach: deletes the locks. Open instances and the binding are left as they are.
void DriverDetach();

// The library's entry point (DllMain) for one reason; FALSE in an excluded host process.
BOOL LibraryEntry(HINSTANCE module, DWORD reason, const DeviceControlApi* api);
// DriverProc.
LRESULT DriverMessage(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM param1, LPARAM param2);
// midMessage and modMessage (the device number is not consulted: one device of each kind).
DWORD InputMessage(UINT message, DWORD_PTR user, DWORD_PTR param1, DWORD_PTR param2);
DWORD OutputMessage(UINT message, DWORD_PTR user, DWORD_PTR param1, DWORD_PTR param2);

// Receives every HIDI input record while the driver is bound (on the device-control layer's
// status-monitor thread, one record at a time).
void MX4_CALLBACK HandleHidiMsg(const HidiInputRecord* record);

// The unfinished system-exclusive end kept between records (only HandleHidiMsg touches it).
MidiCarryOver& CarryOver();

}  // namespace marlmidi
