// The multimedia services drivers call: notifying a client, and the default answers to the
// installable-driver messages.
#include "platform/win32/mmddk.h"

extern "C" {

BOOL APIENTRY DriverCallback(DWORD_PTR callback, DWORD flags, HDRVR device, DWORD message,
                             DWORD_PTR user, DWORD_PTR param1, DWORD_PTR param2) {
    switch (flags & DCB_TYPEMASK) {
        case DCB_NULL:
            return TRUE;
        case DCB_FUNCTION: {
            if (!callback) return FALSE;
            auto* function = reinterpret_cast<LPDRVCALLBACK>(callback);
            function(device, message, user, param1, param2);
            return TRUE;
        }
        case DCB_EVENT:
            // The event is the whole notification: the client looks at its headers when woken.
            return SetEvent(reinterpret_cast<HANDLE>(callback));
        default:
            // Windows and threads would be posted the message; this layer has no message
            // queues to post it to.
            return FALSE;
    }
}

LRESULT WINAPI DefDriverProc(DWORD_PTR, HDRVR, UINT message, LPARAM, LPARAM) {
    switch (message) {
        case DRV_LOAD:
        case DRV_FREE:
        case DRV_ENABLE:
        case DRV_DISABLE:
            return 1;
        case DRV_INSTALL:
        case DRV_REMOVE:
            return DRVCNF_OK;
        default:
            return 0;
    }
}

}  // extern "C"
