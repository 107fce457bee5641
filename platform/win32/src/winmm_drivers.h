// The MIDI drivers of the multimedia service: loaded from the registry's list at the first MIDI
// call of the process, numbered in list order, and the client handles open on them.
#pragma once

#include <cstddef>

#include "platform/win32/mmddk.h"

namespace win32sim::mm {

inline constexpr char kDriversKeyPath[] =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";
inline constexpr char kSystemFolder[] = "c:\\windows\\system32\\";
// "midi", then "midi1" to "midi9".
inline constexpr int kMidiAliases = 10;

// One loaded driver library.
struct MidiDriver {
    HMODULE module = nullptr;
    DRIVERPROC* driverProc = nullptr;
    MIDMESSAGEPROC* midMessage = nullptr;
    MIDMESSAGEPROC* modMessage = nullptr;
    DWORD_PTR driverId = 0;  // DRV_OPEN's answer
    UINT inputs = 0;
    UINT outputs = 0;
};

// A device in the system's numbering: its driver and its number within that driver.
struct MidiDevice {
    MidiDriver* driver = nullptr;
    UINT localId = 0;
};

// A client's open device (what an HMIDIIN or HMIDIOUT points at).
struct MidiHandle {
    bool input = false;
    MidiDevice device;
    DWORD_PTR driverUser = 0;  // the driver's per-instance value, left by its open
};

// Devices of either direction over every driver (the drivers are loaded if they are not).
UINT DeviceCount(bool input);
// The device with the system number; false when there is none.
bool FindDevice(bool input, UINT deviceId, MidiDevice* device);

// A new handle for a device, counted as open (it keeps the drivers loaded).
MidiHandle* AddHandle(bool input, const MidiDevice& device);
// Whether the value names an open handle of that direction.
MidiHandle* FindHandle(const void* handle, bool input);
// Forgets and frees a handle.
void RemoveHandle(MidiHandle* handle);

// The entry point that serves a handle's direction.
inline MIDMESSAGEPROC* EntryOf(const MidiDevice& device, bool input) {
    return input ? device.driver->midMessage : device.driver->modMessage;
}

}  // namespace win32sim::mm
