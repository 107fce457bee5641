/*
 * Holds the single state object that the driver's files share, manages the life of its two locks,
 * and passes notifications to clients. The locks are usable only between DriverAttach and
 * DriverDetach, although the object itself appears at the first State() call.
 */
#include "driver/midi/src/driver_state.h"

#include "driver/midi/midi_driver.h"
#include "driver/midi/midi_log.h"

namespace marlmidi {

DriverState& State() {
    // Built once, on first use, even if several threads arrive together.
    static DriverState state;
    return state;
}

MidiCarryOver& CarryOver() {
    return State().carry;
}

void DriverAttach(const DeviceControlApi* api) {
    DriverState& state = State();
    state.api = api;
    InitializeCriticalSection(&state.lock);
    InitializeCriticalSection(&state.bindingLock);
}

void DriverDetach() {
    DriverState& state = State();
    DeleteCriticalSection(&state.bindingLock);
    DeleteCriticalSection(&state.lock);
}

void DoDriverCallback(const PortInstance& instance, UINT message, DWORD_PTR param1,
                      DWORD_PTR param2) {
    if (!instance.callback) {
        MIDI_LOG(3, "Callback failed, no dwCallback value");
        return;
    }
    MIDI_LOG(3,
             "(DoDriverCallback: dwCallback=%08x;dwFlags=%08x;hDevice=%08x;msg=%08x;dwUser=%08x;"
             "dwParam1=%08x;dwParam2=%08x)",
             static_cast<unsigned>(instance.callback), static_cast<unsigned>(instance.openFlags),
             static_cast<unsigned>(reinterpret_cast<DWORD_PTR>(instance.handle)),
             static_cast<unsigned>(message), static_cast<unsigned>(instance.instance),
             static_cast<unsigned>(param1), static_cast<unsigned>(param2));
    // The high word moves the open flags' kind to where DriverCallback expects it:
    // CALLBACK_FUNCTION, 0x00030000, becomes 3, DCB_FUNCTION. A failed delivery is only logged, so
    // callers never learn of it.
    const BOOL delivered = DriverCallback(instance.callback, HIWORD(instance.openFlags),
                                          reinterpret_cast<HDRVR>(instance.handle), message,
                                          instance.instance, param1, param2);
    MIDI_LOG(3, "(DoDriverCallback done; success=%d)", delivered ? 1 : 0);
}

}  // namespace marlmidi
