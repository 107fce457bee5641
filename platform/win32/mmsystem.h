// The multimedia services seen by applications: result codes, MIDI headers and capability
// records, notifications, the MIDI client functions, and the installable-driver messages with
// their default handler.
//
// The client functions reach the MIDI drivers the multimedia service loads: every driver
// library listed under HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\Windows NT\CurrentVersion\Drivers32"
// as "midi", "midi1" ... "midi9" (a bare file name lies in c:\windows\system32). The drivers are
// loaded by the first MIDI call of the process (DRV_LOAD, DRV_ENABLE, DRV_OPEN to DriverProc; a
// driver that answers 0 to one of them is not used) and numbered in that order: the devices of
// the first driver come first. Of the notification kinds, CALLBACK_NULL, CALLBACK_FUNCTION and
// CALLBACK_EVENT are offered; this layer has no message queues, so an open asking for a window
// or thread answers MMSYSERR_INVALFLAG.
#pragma once

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on
#else

#include "platform/win32/com.h"
#include "platform/win32/sync.h"
#include "platform/win32/types.h"

// ---- Result codes ----
#define MMSYSERR_BASE 0u
#define MMSYSERR_NOERROR 0u
#define MMSYSERR_ERROR 1u
#define MMSYSERR_BADDEVICEID 2u
#define MMSYSERR_NOTENABLED 3u
#define MMSYSERR_ALLOCATED 4u
#define MMSYSERR_INVALHANDLE 5u
#define MMSYSERR_NODRIVER 6u
#define MMSYSERR_NOMEM 7u
#define MMSYSERR_NOTSUPPORTED 8u
#define MMSYSERR_BADERRNUM 9u
#define MMSYSERR_INVALFLAG 10u
#define MMSYSERR_INVALPARAM 11u
#define MMSYSERR_HANDLEBUSY 12u
#define MMSYSERR_NODRIVERCB 20u
#define MMSYSERR_MOREDATA 21u

#define MIDIERR_BASE 64u
#define MIDIERR_UNPREPARED 64u
#define MIDIERR_STILLPLAYING 65u
#define MIDIERR_NOMAP 66u
#define MIDIERR_NOTREADY 67u
#define MIDIERR_NODEVICE 68u
#define MIDIERR_INVALIDSETUP 69u
#define MIDIERR_BADOPENMODE 70u
#define MIDIERR_DONT_CONTINUE 71u

// ---- Handles ----
struct HDRVR__;
using HDRVR = HDRVR__*;
struct HMIDI__;
using HMIDI = HMIDI__*;
struct HMIDIIN__;
using HMIDIIN = HMIDIIN__*;
using LPHMIDIIN = HMIDIIN*;
struct HMIDIOUT__;
using HMIDIOUT = HMIDIOUT__*;
using LPHMIDIOUT = HMIDIOUT*;

using MMVERSION = UINT;

// ---- Notifications ----
#define CALLBACK_TYPEMASK 0x00070000u
#define CALLBACK_NULL 0x00000000u
#define CALLBACK_WINDOW 0x00010000u
#define CALLBACK_TASK 0x00020000u
#define CALLBACK_FUNCTION 0x00030000u
#define CALLBACK_THREAD CALLBACK_TASK
#define CALLBACK_EVENT 0x00050000u
#define MIDI_IO_STATUS 0x00000020u

#define MM_MIM_OPEN 0x3C1u
#define MM_MIM_CLOSE 0x3C2u
#define MM_MIM_DATA 0x3C3u
#define MM_MIM_LONGDATA 0x3C4u
#define MM_MIM_ERROR 0x3C5u
#define MM_MIM_LONGERROR 0x3C6u
#define MM_MOM_OPEN 0x3C7u
#define MM_MOM_CLOSE 0x3C8u
#define MM_MOM_DONE 0x3C9u
#define MM_MIM_MOREDATA 0x3CCu
#define MIM_OPEN MM_MIM_OPEN
#define MIM_CLOSE MM_MIM_CLOSE
#define MIM_DATA MM_MIM_DATA
#define MIM_LONGDATA MM_MIM_LONGDATA
#define MIM_ERROR MM_MIM_ERROR
#define MIM_LONGERROR MM_MIM_LONGERROR
#define MIM_MOREDATA MM_MIM_MOREDATA
#define MOM_OPEN MM_MOM_OPEN
#define MOM_CLOSE MM_MOM_CLOSE
#define MOM_DONE MM_MOM_DONE

// A client's notification function (CALLBACK_FUNCTION): the device handle, the message, the
// client's instance value and the message's two parameters.
using DRVCALLBACK = void CALLBACK(HDRVR device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                  DWORD_PTR param2);
using LPDRVCALLBACK = DRVCALLBACK*;
using MIDICALLBACK = DRVCALLBACK;
using LPMIDICALLBACK = MIDICALLBACK*;

// ---- MIDI headers ----
#define MHDR_DONE 0x00000001u
#define MHDR_PREPARED 0x00000002u
#define MHDR_INQUEUE 0x00000004u
#define MHDR_ISSTRM 0x00000008u

struct MIDIHDR {
    LPSTR lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    MIDIHDR* lpNext;
    DWORD_PTR reserved;
    DWORD dwOffset;
    DWORD_PTR dwReserved[8];
};
using PMIDIHDR = MIDIHDR*;
using LPMIDIHDR = MIDIHDR*;

// ---- Capabilities ----
#define MAXPNAMELEN 32
#define MIDI_MAPPER (static_cast<UINT>(-1))

#define MOD_MIDIPORT 1
#define MOD_SYNTH 2
#define MOD_SQSYNTH 3
#define MOD_FMSYNTH 4
#define MOD_MAPPER 5
#define MOD_WAVETABLE 6
#define MOD_SWSYNTH 7

struct MIDIINCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    CHAR szPname[MAXPNAMELEN];
    DWORD dwSupport;
};
struct MIDIINCAPSW {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    WCHAR szPname[MAXPNAMELEN];
    DWORD dwSupport;
};
struct MIDIOUTCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    CHAR szPname[MAXPNAMELEN];
    WORD wTechnology;
    WORD wVoices;
    WORD wNotes;
    WORD wChannelMask;
    DWORD dwSupport;
};
struct MIDIOUTCAPSW {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    WCHAR szPname[MAXPNAMELEN];
    WORD wTechnology;
    WORD wVoices;
    WORD wNotes;
    WORD wChannelMask;
    DWORD dwSupport;
};
using LPMIDIINCAPSA = MIDIINCAPSA*;
using LPMIDIINCAPSW = MIDIINCAPSW*;
using LPMIDIOUTCAPSA = MIDIOUTCAPSA*;
using LPMIDIOUTCAPSW = MIDIOUTCAPSW*;

// ---- Installable drivers ----
#define DRV_LOAD 0x0001u
#define DRV_ENABLE 0x0002u
#define DRV_OPEN 0x0003u
#define DRV_CLOSE 0x0004u
#define DRV_DISABLE 0x0005u
#define DRV_FREE 0x0006u
#define DRV_CONFIGURE 0x0007u
#define DRV_QUERYCONFIGURE 0x0008u
#define DRV_INSTALL 0x0009u
#define DRV_REMOVE 0x000Au
#define DRV_EXITSESSION 0x000Bu
#define DRV_POWER 0x000Fu
#define DRV_RESERVED 0x0800u
#define DRV_USER 0x4000u

#define DRVCNF_CANCEL 0x0000
#define DRVCNF_OK 0x0001
#define DRVCNF_RESTART 0x0002

using DRIVERPROC = LRESULT CALLBACK(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM param1,
                                    LPARAM param2);

extern "C" {

// The answer a driver gives to the messages it does not handle itself: 1 to DRV_LOAD, DRV_FREE,
// DRV_ENABLE and DRV_DISABLE, DRVCNF_OK to DRV_INSTALL and DRV_REMOVE, 0 to anything else.
LRESULT WINAPI DefDriverProc(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM param1,
                             LPARAM param2);

// ---- MIDI input ----
UINT WINAPI midiInGetNumDevs();
MMRESULT WINAPI midiInGetDevCapsA(UINT_PTR deviceId, LPMIDIINCAPSA caps, UINT capsSize);
MMRESULT WINAPI midiInGetDevCapsW(UINT_PTR deviceId, LPMIDIINCAPSW caps, UINT capsSize);
MMRESULT WINAPI midiInOpen(LPHMIDIIN handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance,
                           DWORD flags);
MMRESULT WINAPI midiInClose(HMIDIIN handle);
MMRESULT WINAPI midiInPrepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT headerSize);
MMRESULT WINAPI midiInUnprepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT headerSize);
MMRESULT WINAPI midiInAddBuffer(HMIDIIN handle, LPMIDIHDR header, UINT headerSize);
MMRESULT WINAPI midiInStart(HMIDIIN handle);
MMRESULT WINAPI midiInStop(HMIDIIN handle);
MMRESULT WINAPI midiInReset(HMIDIIN handle);

// ---- MIDI output ----
UINT WINAPI midiOutGetNumDevs();
MMRESULT WINAPI midiOutGetDevCapsA(UINT_PTR deviceId, LPMIDIOUTCAPSA caps, UINT capsSize);
MMRESULT WINAPI midiOutGetDevCapsW(UINT_PTR deviceId, LPMIDIOUTCAPSW caps, UINT capsSize);
MMRESULT WINAPI midiOutOpen(LPHMIDIOUT handle, UINT deviceId, DWORD_PTR callback,
                            DWORD_PTR instance, DWORD flags);
MMRESULT WINAPI midiOutClose(HMIDIOUT handle);
MMRESULT WINAPI midiOutPrepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT headerSize);
MMRESULT WINAPI midiOutUnprepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT headerSize);
MMRESULT WINAPI midiOutShortMsg(HMIDIOUT handle, DWORD message);
MMRESULT WINAPI midiOutLongMsg(HMIDIOUT handle, LPMIDIHDR header, UINT headerSize);
MMRESULT WINAPI midiOutReset(HMIDIOUT handle);

}  // extern "C"

#define midiInGetDevCaps midiInGetDevCapsA
#define midiOutGetDevCaps midiOutGetDevCapsA
using MIDIINCAPS = MIDIINCAPSA;
using MIDIOUTCAPS = MIDIOUTCAPSA;

#endif  // !_WIN32
