// The MIDI client functions: checks that belong to the multimedia service, then the message to
// the driver's midMessage or modMessage entry point.
#include <cstddef>
#include <cstring>

#include "platform/win32/mmddk.h"
#include "platform/win32/src/winmm_drivers.h"

using win32sim::mm::MidiDevice;
using win32sim::mm::MidiHandle;

namespace {

// A header is what the client says it is when the size covers it up to its offset field; its
// data must exist when it holds any.
bool IsUsableHeader(const MIDIHDR* header, UINT headerSize) {
    // The null test comes first so that no field of a missing header is read. Measuring only up to
    // dwOffset also admits clients built with the shorter header that lacks the later fields.
    return header && headerSize >= offsetof(MIDIHDR, dwOffset) &&
           (header->lpData || header->dwBufferLength == 0);
}

// Delivers a message with the driver's own device number and the instance value it left at open.
// The entry is not checked for null because Open refuses a device whose driver lacks it.
// FindHandle has already let go of the service lock by the time this runs, so the driver may
// notify a client that calls back into these functions.
DWORD Send(const MidiHandle* handle, UINT message, DWORD_PTR param1 = 0, DWORD_PTR param2 = 0) {
    MIDMESSAGEPROC* entry = win32sim::mm::EntryOf(handle->device, handle->input);
    return entry(handle->device.localId, message, handle->driverUser, param1, param2);
}

// Opens in a fixed order: check the arguments, find the device, register a handle, then ask the
// driver. Only a successful open writes to the caller's variable.
MMRESULT Open(bool input, void* out, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance,
              DWORD flags) {
    if (!out) return MMSYSERR_INVALPARAM;
    switch (flags & CALLBACK_TYPEMASK) {
        case CALLBACK_NULL:
        case CALLBACK_FUNCTION:
        case CALLBACK_EVENT:
            break;
        default:
            return MMSYSERR_INVALFLAG;  // no message queues for windows or threads here
    }
    MidiDevice device;
    // This may load the drivers. It also translates the number: if the first driver has 2 inputs
    // and the second has 3, system input 3 becomes local device 1 of the second driver.
    if (!win32sim::mm::FindDevice(input, deviceId, &device)) return MMSYSERR_BADDEVICEID;
    if (!win32sim::mm::EntryOf(device, input)) return MMSYSERR_NODRIVER;
    // The handle exists before the driver opens: its open notification names it.
    MidiHandle* handle = win32sim::mm::AddHandle(input, device);
    MIDIOPENDESC description{};
    description.hMidi = reinterpret_cast<HMIDI>(handle);
    description.dwCallback = callback;
    description.dwInstance = instance;
    // The entry is called directly rather than through Send because an open passes the address of
    // driverUser, for the driver to fill in, where later messages pass its value.
    const DWORD result =
        win32sim::mm::EntryOf(device, input)(device.localId, input ? MIDM_OPEN : MODM_OPEN,
                                             reinterpret_cast<DWORD_PTR>(&handle->driverUser),
                                             reinterpret_cast<DWORD_PTR>(&description), flags);
    // Taking the handle back matters beyond the memory: a handle left in the set would keep
    // UnloadMultimediaDrivers from ever succeeding.
    if (result != MMSYSERR_NOERROR) {
        win32sim::mm::RemoveHandle(handle);
        return result;
    }
    // The caller's variable is an HMIDIIN or an HMIDIOUT, so the pointer is copied as bytes. A
    // notification sent during the open arrives before this store; the client must take the handle
    // from the notification, not from its variable.
    std::memcpy(out, &handle, sizeof handle);
    return MMSYSERR_NOERROR;
}

MMRESULT Close(bool input, void* value) {
    MidiHandle* handle = win32sim::mm::FindHandle(value, input);
    if (!handle) return MMSYSERR_INVALHANDLE;
    const DWORD result = Send(handle, input ? MIDM_CLOSE : MODM_CLOSE);
    // When the driver refuses to close, the handle stays registered and usable, so the client can
    // put things right and close again.
    if (result != MMSYSERR_NOERROR) return result;
    win32sim::mm::RemoveHandle(handle);
    return MMSYSERR_NOERROR;
}

// A message without parameters to an open handle.
MMRESULT Simple(bool input, void* value, UINT message) {
    // The direction must match as well: an output handle given to an input function is answered as
    // invalid.
    MidiHandle* handle = win32sim::mm::FindHandle(value, input);
    if (!handle) return MMSYSERR_INVALHANDLE;
    return Send(handle, message);
}

// Offers the header to the driver first and does the work here only if the driver answers
// MMSYSERR_NOTSUPPORTED.
MMRESULT Prepare(bool input, void* value, MIDIHDR* header, UINT headerSize) {
    MidiHandle* handle = win32sim::mm::FindHandle(value, input);
    if (!handle) return MMSYSERR_INVALHANDLE;
    if (!IsUsableHeader(header, headerSize)) return MMSYSERR_INVALPARAM;
    const DWORD result = Send(handle, input ? MIDM_PREPARE : MODM_PREPARE,
                              reinterpret_cast<DWORD_PTR>(header), headerSize);
    // Any other answer, success included, is final. A driver that prepares headers itself must
    // therefore set MHDR_PREPARED, or SendHeader will refuse them later.
    if (result != MMSYSERR_NOTSUPPORTED) return result;
    // A driver that leaves preparing to the service.
    header->dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT Unprepare(bool input, void* value, MIDIHDR* header, UINT headerSize) {
    MidiHandle* handle = win32sim::mm::FindHandle(value, input);
    if (!handle) return MMSYSERR_INVALHANDLE;
    if (!IsUsableHeader(header, headerSize)) return MMSYSERR_INVALPARAM;
    // A header that is not prepared counts as done, so unpreparing twice succeeds without
    // troubling the driver.
    if (!(header->dwFlags & MHDR_PREPARED)) return MMSYSERR_NOERROR;
    // The driver still holds a queued header, so its preparation can't be undone yet.
    if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    const DWORD result = Send(handle, input ? MIDM_UNPREPARE : MODM_UNPREPARE,
                              reinterpret_cast<DWORD_PTR>(header), headerSize);
    if (result != MMSYSERR_NOTSUPPORTED) return result;
    // Clears just this one bit; the header's other flags are kept.
    header->dwFlags &= ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

// A prepared header handed to the driver (input buffer or output data).
MMRESULT SendHeader(bool input, void* value, MIDIHDR* header, UINT headerSize, UINT message) {
    MidiHandle* handle = win32sim::mm::FindHandle(value, input);
    if (!handle) return MMSYSERR_INVALHANDLE;
    if (!IsUsableHeader(header, headerSize)) return MMSYSERR_INVALPARAM;
    // Checked here so the driver is never handed an unprepared header through this path.
    if (!(header->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
    return Send(handle, message, reinterpret_cast<DWORD_PTR>(header), headerSize);
}

// The wide capability name in the code page, cut to the record.
void NarrowName(const WCHAR* wide, CHAR* text) {
    // The extra element stays zero, so the string ends even when the driver filled the whole name
    // field without a terminator.
    WCHAR terminated[MAXPNAMELEN + 1] = {};
    std::memcpy(terminated, wide, sizeof(WCHAR) * MAXPNAMELEN);
    // A UTF-16 unit takes at most three bytes in UTF-8, so four per unit also leaves room for the
    // terminator.
    char converted[MAXPNAMELEN * 4] = {};
    if (WideCharToMultiByte(CP_ACP, 0, terminated, -1, converted, sizeof converted, nullptr,
                            nullptr) == 0)
        converted[0] = '\0';
    // Zeroing first and copying at most MAXPNAMELEN - 1 bytes guarantees a terminator. With a
    // 32-byte field, a 40-byte conversion is cut to 31 bytes and a zero.
    std::memset(text, 0, MAXPNAMELEN);
    std::memcpy(text, converted, strnlen(converted, MAXPNAMELEN - 1));
}

MMRESULT QueryCaps(bool input, UINT_PTR deviceId, void* caps, UINT capsSize) {
    if (!caps) return MMSYSERR_INVALPARAM;
    MidiDevice device;
    // The identifier is pointer-sized but devices are numbered with a UINT. Without the range
    // test, 0x100000000 on a 64-bit build would narrow to 0 and describe the first device.
    if (deviceId > UINT32_MAX ||
        !win32sim::mm::FindDevice(input, static_cast<UINT>(deviceId), &device))
        return MMSYSERR_BADDEVICEID;
    MIDMESSAGEPROC* entry = win32sim::mm::EntryOf(device, input);
    if (!entry) return MMSYSERR_NODRIVER;
    // No handle is involved, so the instance value is 0. The caller's size goes to the driver as
    // it is.
    return entry(device.localId, input ? MIDM_GETDEVCAPS : MODM_GETDEVCAPS, 0,
                 reinterpret_cast<DWORD_PTR>(caps), capsSize);
}

}  // namespace

extern "C" {

// ---- MIDI input ----

UINT WINAPI midiInGetNumDevs() {
    // As the first MIDI call of a process, this also loads the drivers.
    return win32sim::mm::DeviceCount(true);
}

MMRESULT WINAPI midiInGetDevCapsW(UINT_PTR deviceId, LPMIDIINCAPSW caps, UINT capsSize) {
    return QueryCaps(true, deviceId, caps, capsSize);
}

MMRESULT WINAPI midiInGetDevCapsA(UINT_PTR deviceId, LPMIDIINCAPSA caps, UINT capsSize) {
    // QueryCaps can't catch this null, since it is given the local wide record instead.
    if (!caps) return MMSYSERR_INVALPARAM;
    MIDIINCAPSW wide{};
    // Drivers are asked only for the wide record, at its full size whatever size the caller gave.
    const MMRESULT result = QueryCaps(true, deviceId, &wide, sizeof wide);
    if (result != MMSYSERR_NOERROR) return result;
    MIDIINCAPSA narrow{};
    narrow.wMid = wide.wMid;
    narrow.wPid = wide.wPid;
    narrow.vDriverVersion = wide.vDriverVersion;
    NarrowName(wide.szPname, narrow.szPname);
    narrow.dwSupport = wide.dwSupport;
    // Copies the smaller of the two sizes: a shorter caller's record gets the leading fields, and
    // a longer one keeps its tail unchanged.
    std::memcpy(caps, &narrow, capsSize < sizeof narrow ? capsSize : sizeof narrow);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiInOpen(LPHMIDIIN handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance,
                           DWORD flags) {
    return Open(true, handle, deviceId, callback, instance, flags);
}

MMRESULT WINAPI midiInClose(HMIDIIN handle) {
    return Close(true, handle);
}

MMRESULT WINAPI midiInPrepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT headerSize) {
    return Prepare(true, handle, header, headerSize);
}

MMRESULT WINAPI midiInUnprepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT headerSize) {
    return Unprepare(true, handle, header, headerSize);
}

MMRESULT WINAPI midiInAddBuffer(HMIDIIN handle, LPMIDIHDR header, UINT headerSize) {
    return SendHeader(true, handle, header, headerSize, MIDM_ADDBUFFER);
}

MMRESULT WINAPI midiInStart(HMIDIIN handle) {
    return Simple(true, handle, MIDM_START);
}
MMRESULT WINAPI midiInStop(HMIDIIN handle) {
    return Simple(true, handle, MIDM_STOP);
}
MMRESULT WINAPI midiInReset(HMIDIIN handle) {
    return Simple(true, handle, MIDM_RESET);
}

// ---- MIDI output ----

UINT WINAPI midiOutGetNumDevs() {
    return win32sim::mm::DeviceCount(false);
}

MMRESULT WINAPI midiOutGetDevCapsW(UINT_PTR deviceId, LPMIDIOUTCAPSW caps, UINT capsSize) {
    return QueryCaps(false, deviceId, caps, capsSize);
}

MMRESULT WINAPI midiOutGetDevCapsA(UINT_PTR deviceId, LPMIDIOUTCAPSA caps, UINT capsSize) {
    if (!caps) return MMSYSERR_INVALPARAM;
    MIDIOUTCAPSW wide{};
    const MMRESULT result = QueryCaps(false, deviceId, &wide, sizeof wide);
    if (result != MMSYSERR_NOERROR) return result;
    MIDIOUTCAPSA narrow{};
    narrow.wMid = wide.wMid;
    narrow.wPid = wide.wPid;
    narrow.vDriverVersion = wide.vDriverVersion;
    NarrowName(wide.szPname, narrow.szPname);
    narrow.wTechnology = wide.wTechnology;
    narrow.wVoices = wide.wVoices;
    narrow.wNotes = wide.wNotes;
    narrow.wChannelMask = wide.wChannelMask;
    narrow.dwSupport = wide.dwSupport;
    std::memcpy(caps, &narrow, capsSize < sizeof narrow ? capsSize : sizeof narrow);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutOpen(LPHMIDIOUT handle, UINT deviceId, DWORD_PTR callback,
                            DWORD_PTR instance, DWORD flags) {
    return Open(false, handle, deviceId, callback, instance, flags);
}

MMRESULT WINAPI midiOutClose(HMIDIOUT handle) {
    return Close(false, handle);
}

MMRESULT WINAPI midiOutPrepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT headerSize) {
    return Prepare(false, handle, header, headerSize);
}

MMRESULT WINAPI midiOutUnprepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT headerSize) {
    return Unprepare(false, handle, header, headerSize);
}

MMRESULT WINAPI midiOutShortMsg(HMIDIOUT value, DWORD message) {
    MidiHandle* handle = win32sim::mm::FindHandle(value, false);
    if (!handle) return MMSYSERR_INVALHANDLE;
    // The short message travels by value in the first parameter, so there is no header to prepare
    // or keep alive.
    return Send(handle, MODM_DATA, message);
}

MMRESULT WINAPI midiOutLongMsg(HMIDIOUT handle, LPMIDIHDR header, UINT headerSize) {
    return SendHeader(false, handle, header, headerSize, MODM_LONGDATA);
}

MMRESULT WINAPI midiOutReset(HMIDIOUT handle) {
    return Simple(false, handle, MODM_RESET);
}

}  // extern "C"
