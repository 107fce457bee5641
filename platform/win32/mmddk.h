// The multimedia services seen by drivers: the messages the multimedia service sends a MIDI
// driver's midMessage and modMessage entry points, the open description they receive, and
// DriverCallback, through which a driver notifies its clients.
#pragma once

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>
// clang-format on
// The multimedia library (winmm) exports DriverCallback, but MinGW's driver header does not
// declare it: declared here the way that header declares the library's other functions.
extern "C" WINMMAPI BOOL WINAPI DriverCallback(DWORD_PTR callback, DWORD flags, HDRVR device,
                                               DWORD message, DWORD_PTR user, DWORD_PTR param1,
                                               DWORD_PTR param2);
#else

#include "platform/win32/mmsystem.h"

// Sent to every entry point of a driver once it is loaded, and before it is unloaded.
#define DRVM_INIT 100u
#define DRVM_EXIT 101u

// MIDI output (modMessage).
#define MODM_GETNUMDEVS 1u
#define MODM_GETDEVCAPS 2u
#define MODM_OPEN 3u
#define MODM_CLOSE 4u
#define MODM_PREPARE 5u
#define MODM_UNPREPARE 6u
#define MODM_DATA 7u
#define MODM_LONGDATA 8u
#define MODM_RESET 9u
#define MODM_GETVOLUME 10u
#define MODM_SETVOLUME 11u
#define MODM_CACHEPATCHES 12u
#define MODM_CACHEDRUMPATCHES 13u

// MIDI input (midMessage).
#define MIDM_GETNUMDEVS 53u
#define MIDM_GETDEVCAPS 54u
#define MIDM_OPEN 55u
#define MIDM_CLOSE 56u
#define MIDM_PREPARE 57u
#define MIDM_UNPREPARE 58u
#define MIDM_ADDBUFFER 59u
#define MIDM_START 60u
#define MIDM_STOP 61u
#define MIDM_RESET 62u

// DriverCallback's kinds (the high word of a client's open flags).
#define DCB_NULL 0x0000u
#define DCB_WINDOW 0x0001u
#define DCB_TASK 0x0002u
#define DCB_FUNCTION 0x0003u
#define DCB_EVENT 0x0005u
#define DCB_TYPEMASK 0x0007u
#define DCB_NOSWITCH 0x0008u

struct MIDIOPENSTRMID {
    DWORD dwStreamID;
    UINT uDeviceID;
};

// What MIDM_OPEN and MODM_OPEN receive as their first parameter.
struct MIDIOPENDESC {
    HMIDI hMidi;           // the client's device handle, for DriverCallback
    DWORD_PTR dwCallback;  // the client's notification target
    DWORD_PTR dwInstance;  // the client's instance value
    DWORD_PTR dnDevNode;
    DWORD cIds;
    MIDIOPENSTRMID rgIds[1];
};
using LPMIDIOPENDESC = MIDIOPENDESC*;

// The entry points of a MIDI driver library.
using MIDMESSAGEPROC = DWORD APIENTRY(UINT deviceId, UINT message, DWORD_PTR user, DWORD_PTR param1,
                                      DWORD_PTR param2);
using MODMESSAGEPROC = MIDMESSAGEPROC;

extern "C" {

// Delivers a notification the way the client chose at open (flags: DCB_ kind): calls the
// function, or sets the event. TRUE when delivered (and for DCB_NULL, which asks for nothing);
// FALSE for a kind this layer does not deliver (DCB_WINDOW, DCB_TASK: no message queues), a
// null function or an event handle that cannot be set.
BOOL APIENTRY DriverCallback(DWORD_PTR callback, DWORD flags, HDRVR device, DWORD message,
                             DWORD_PTR user, DWORD_PTR param1, DWORD_PTR param2);

}  // extern "C"

#endif  // !_WIN32
