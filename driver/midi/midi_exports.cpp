// The library's exports: the three entry points of a MIDI driver and the library entry point,
// bound to the device-control library's five functions.
#include "driver/asio/include/mx4.h"
#include "driver/midi/midi_driver.h"

#if defined(_WIN32)
#define MIDI_EXPORT
#else
#define MIDI_EXPORT __attribute__((visibility("default")))
#endif

namespace {

const marlmidi::DeviceControlApi kDeviceControl{
    MX4_open, MX4_close, MX4_set_hidimsg_callback, MX4_send_hidimsg, MX4_get_midi_beat_clock,
};

}  // namespace

extern "C" {

MIDI_EXPORT LRESULT CALLBACK DriverProc(DWORD_PTR driverId, HDRVR driver, UINT message,
                                        LPARAM param1, LPARAM param2) {
    return marlmidi::DriverMessage(driverId, driver, message, param1, param2);
}

MIDI_EXPORT DWORD APIENTRY midMessage(UINT, UINT message, DWORD_PTR user, DWORD_PTR param1,
                                      DWORD_PTR param2) {
    return marlmidi::InputMessage(message, user, param1, param2);
}

MIDI_EXPORT DWORD APIENTRY modMessage(UINT, UINT message, DWORD_PTR user, DWORD_PTR param1,
                                      DWORD_PTR param2) {
    return marlmidi::OutputMessage(message, user, param1, param2);
}

// Called by the loader at process attach and detach (the library's load and unload).
MIDI_EXPORT BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    return marlmidi::LibraryEntry(module, reason, &kDeviceControl);
}

}  // extern "C"
