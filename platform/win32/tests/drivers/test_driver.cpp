// A MIDI driver for the tests of the loader and the multimedia service: two input devices and
// one output device, which tell the test program what they are asked (TestDriverEvent, exported
// by the program). HKEY_LOCAL_MACHINE "Software\Test\Driver" "Refuse" names what it refuses:
// "attach" (its entry point answers FALSE) or "load" (DRV_LOAD answers 0).
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/mmddk.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/sync.h"

extern "C" void TestDriverEvent(const char* event);
extern "C" int TestImportedValue();

namespace {

bool Refuses(const char* what) {
    char text[32] = {};
    DWORD size = sizeof text;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, "Software\\Test\\Driver", "Refuse", RRF_RT_REG_SZ, nullptr,
                     text, &size) != ERROR_SUCCESS)
        return false;
    return std::strcmp(text, what) == 0;
}

void Event(const char* format, unsigned a = 0, unsigned b = 0) {
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    TestDriverEvent(text);
}

DWORD Open(bool input, UINT device, DWORD_PTR user, DWORD_PTR param1, DWORD_PTR param2) {
    const auto* description = reinterpret_cast<const MIDIOPENDESC*>(param1);
    *reinterpret_cast<DWORD_PTR*>(user) = 100 + device;
    Event(input ? "in open %u flags %x" : "out open %u flags %x", device,
          static_cast<unsigned>(param2));
    DriverCallback(description->dwCallback, HIWORD(param2),
                   reinterpret_cast<HDRVR>(description->hMidi), input ? MIM_OPEN : MOM_OPEN,
                   description->dwInstance, 0, 0);
    return MMSYSERR_NOERROR;
}

// A thread of the library that waits for the event named in its parameter and drops the
// reference on the library it was started with as it ends.
HMODULE gThreadsReference = nullptr;

DWORD WINAPI SelfReleasingThread(LPVOID eventName) {
    HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, static_cast<const char*>(eventName));
    WaitForSingleObject(go, INFINITE);
    CloseHandle(go);
    Event("thread ends");
    FreeLibraryAndExitThread(gThreadsReference, 42);
}

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    Event(reason == DLL_PROCESS_ATTACH ? "attach" : reason == DLL_PROCESS_DETACH ? "detach" : "?");
    return reason == DLL_PROCESS_ATTACH && Refuses("attach") ? FALSE : TRUE;
}

EXPORT LRESULT CALLBACK DriverProc(DWORD_PTR id, HDRVR driver, UINT message, LPARAM p1, LPARAM p2) {
    Event("DriverProc %u id %x", message, static_cast<unsigned>(id));
    if (message == DRV_LOAD && Refuses("load")) return 0;
    if (message == DRV_OPEN) return 0x55;
    return DefDriverProc(id, driver, message, p1, p2);
}

EXPORT DWORD APIENTRY midMessage(UINT device, UINT message, DWORD_PTR user, DWORD_PTR p1,
                                 DWORD_PTR p2) {
    switch (message) {
        case MIDM_GETNUMDEVS:
            return TestImportedValue() == 42 ? 2 : 0;
        case MIDM_OPEN:
            return Open(true, device, user, p1, p2);
        case MIDM_PREPARE:
        case MIDM_UNPREPARE:
            return MMSYSERR_NOTSUPPORTED;  // left to the service
        default:
            Event("in %u user %u", message, static_cast<unsigned>(user));
            return MMSYSERR_NOERROR;
    }
}

EXPORT DWORD APIENTRY modMessage(UINT device, UINT message, DWORD_PTR user, DWORD_PTR p1,
                                 DWORD_PTR p2) {
    switch (message) {
        case MODM_GETNUMDEVS:
            return 1;
        case MODM_OPEN:
            return Open(false, device, user, p1, p2);
        case MODM_DATA:
            Event("out data %x user %u", static_cast<unsigned>(p1), static_cast<unsigned>(user));
            return MMSYSERR_NOERROR;
        default:
            Event("out %u user %u", message, static_cast<unsigned>(user));
            return MMSYSERR_NOERROR;
    }
}

// Takes a reference on the library and starts SelfReleasingThread with it; its handle, or null.
EXPORT HANDLE StartSelfReleasingThread(const char* eventName) {
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCSTR>(&SelfReleasingThread), &gThreadsReference))
        return nullptr;
    return CreateThread(nullptr, 0, SelfReleasingThread, const_cast<char*>(eventName), 0, nullptr);
}
