// Smoke test of MarlMidiBrindlebox.dll on Windows (run under Wine with no mixer attached): the
// driver loaded by path, the device-control library it imports found beside it by the loader,
// and the driver used only through its exported entry points, the way the multimedia service
// drives a MIDI driver for its clients.
//
//   marl_midi_smoke <MarlMidiBrindlebox.dll> <expected export list>
//
// Every export of the list is found; the driver messages of a load, an open and an unload get
// the driver's answers, and the messages it leaves to the default handler get the system's;
// both ports count one device and describe themselves; ports open and close with every
// notification kind a client can choose, and the notifications reach the client through the
// system's delivery; output accepts short messages and buffers without a mixer; an input port
// queues headers and hands them back at reset; the host-exclusion setting turns the driver
// away; the library unloads together with the device-control library.
#include <windows.h>
// clang-format off
#include <mmsystem.h>
#include <mmddk.h>
// clang-format on

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/windows/smoke_checks.h"

SmokeChecks gChecks;

namespace {

constexpr char kAsioLibrary[] = "MarlAsioBrindlebox.dll";
constexpr char kMidiLibrary[] = "MarlMidiBrindlebox.dll";
constexpr wchar_t kPortName[] = L"Marl Brindlebox";
// The machine-wide setting naming the host program the driver stays out of.
constexpr char kExclusionKey[] = "Software\\Marl\\Brindlebox";
constexpr char kExcludedHostValue[] = "MidiExcludedHost";

using DriverProcFunction = LRESULT(CALLBACK*)(DWORD_PTR, HDRVR, UINT, LPARAM, LPARAM);
using PortMessageFunction = DWORD(APIENTRY*)(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

// An exported function by name, as the type it is called as.
template <typename Function>
Function Export(HMODULE library, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

struct Driver {
    DriverProcFunction driverProc = nullptr;
    PortMessageFunction midMessage = nullptr;
    PortMessageFunction modMessage = nullptr;
};

// The multimedia service's handle of the loaded driver: the driver passes it on, never uses it.
const HDRVR kServiceHandle = reinterpret_cast<HDRVR>(static_cast<UINT_PTR>(0x4D31));

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string ModulePath(HMODULE module) {
    char path[MAX_PATH] = {};
    if (GetModuleFileNameA(module, path, MAX_PATH) == 0) return {};
    return path;
}

std::string Folder(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// ---- The notifications a client receives ----

struct Notification {
    UINT message;
    UINT_PTR device;  // the device handle the client opened with
    DWORD_PTR instance;
    DWORD_PTR param1;
    DWORD_PTR param2;
};

// What the function-kind clients were told. The driver notifies open, close, output-done and
// reset on the calling thread; with no mixer no input arrives from the monitor thread.
std::vector<Notification> gNotifications;

template <typename Item>
unsigned Count(const std::vector<Item>& items) {
    return static_cast<unsigned>(items.size());
}

void CALLBACK ClientCallback(HDRVR device, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                             DWORD_PTR param2) {
    gNotifications.push_back(
        {message, reinterpret_cast<UINT_PTR>(device), instance, param1, param2});
}

// A port opened the way the multimedia service opens one for a client: the description with the
// client's device handle, notification target and instance value, the flags with its kind.
struct OpenPort {
    MIDIOPENDESC description{};
    DWORD_PTR instance = 0;  // the driver's value for the port, given back with every message
};

DWORD Open(const Driver& driver, bool input, OpenPort& port, UINT_PTR device, DWORD_PTR callback,
           DWORD_PTR instance, DWORD kind) {
    port.description = MIDIOPENDESC{};
    port.description.hMidi = reinterpret_cast<HMIDI>(device);
    port.description.dwCallback = callback;
    port.description.dwInstance = instance;
    port.instance = 0;
    const auto entry = input ? driver.midMessage : driver.modMessage;
    return entry(0, input ? MIDM_OPEN : MODM_OPEN, reinterpret_cast<DWORD_PTR>(&port.instance),
                 reinterpret_cast<DWORD_PTR>(&port.description), kind);
}

DWORD Close(const Driver& driver, bool input, const OpenPort& port) {
    const auto entry = input ? driver.midMessage : driver.modMessage;
    return entry(0, input ? MIDM_CLOSE : MODM_CLOSE, port.instance, 0, 0);
}

bool IsNotification(const Notification& n, UINT message, UINT_PTR device, DWORD_PTR instance,
                    DWORD_PTR param1, DWORD_PTR param2) {
    return n.message == message && n.device == device && n.instance == instance &&
           n.param1 == param1 && n.param2 == param2;
}

// ---- Sections ----

void CheckLoaded(HMODULE library) {
    gChecks.Section("load");
    const HMODULE asio = GetModuleHandleA(kAsioLibrary);
    if (!CHECK_MSG(asio != nullptr, "%s was not loaded with the driver", kAsioLibrary)) return;
    const std::string midiFolder = Lower(Folder(ModulePath(library)));
    const std::string asioFolder = Lower(Folder(ModulePath(asio)));
    CHECK_MSG(!midiFolder.empty() && midiFolder == asioFolder,
              "%s came from \"%s\", not from the driver's folder \"%s\"", kAsioLibrary,
              asioFolder.c_str(), midiFolder.c_str());
}

bool CheckExports(HMODULE library, const char* listPath, Driver& driver) {
    CheckExportList(library, listPath);
    driver.driverProc = Export<DriverProcFunction>(library, "DriverProc");
    driver.midMessage = Export<PortMessageFunction>(library, "midMessage");
    driver.modMessage = Export<PortMessageFunction>(library, "modMessage");
    return CHECK(driver.driverProc && driver.midMessage && driver.modMessage);
}

// The service's start of the driver: DRV_LOAD and DRV_ENABLE, then DRV_OPEN, whose answer is the
// driver identifier of every later driver message. Returns that identifier.
DWORD_PTR CheckDriverStart(const Driver& driver) {
    gChecks.Section("driver start");
    CHECK(driver.driverProc(0, kServiceHandle, DRV_LOAD, 0, 0) == 1);
    CHECK(driver.driverProc(0, kServiceHandle, DRV_ENABLE, 0, 0) == 1);
    static const wchar_t kSection[] = L"Drivers32";
    const LRESULT opened =
        driver.driverProc(0, kServiceHandle, DRV_OPEN, reinterpret_cast<LPARAM>(kSection), 0);
    CHECK_MSG(opened == 1, "DRV_OPEN gave %ld", static_cast<long>(opened));
    const auto id = static_cast<DWORD_PTR>(opened);

    struct AnswerCase {
        UINT message;
        LRESULT result;
    };
    for (const AnswerCase& c : {AnswerCase{DRV_QUERYCONFIGURE, 0}, AnswerCase{DRV_CONFIGURE, 0},
                                AnswerCase{DRV_INSTALL, DRVCNF_OK}}) {
        const LRESULT result = driver.driverProc(id, kServiceHandle, c.message, 0, 0);
        CHECK_MSG(result == c.result, "driver message %u gave %ld", c.message,
                  static_cast<long>(result));
    }
    // What the driver does not handle itself gets the system's default answer.
    for (const UINT message :
         {UINT{DRV_REMOVE}, UINT{DRV_EXITSESSION}, UINT{DRV_POWER}, UINT{DRV_USER + 1}}) {
        const LRESULT result = driver.driverProc(id, kServiceHandle, message, 0, 0);
        const LRESULT expected = DefDriverProc(id, kServiceHandle, message, 0, 0);
        CHECK_MSG(result == expected, "driver message %u gave %ld, the default handler %ld",
                  message, static_cast<long>(result), static_cast<long>(expected));
    }
    return id;
}

void CheckCapabilities(const Driver& driver) {
    gChecks.Section("devices");
    CHECK(driver.modMessage(0, MODM_GETNUMDEVS, 0, 0, 0) == 1);
    CHECK(driver.midMessage(0, MIDM_GETNUMDEVS, 0, 0, 0) == 1);

    MIDIOUTCAPSW out;
    std::memset(&out, 0xCD, sizeof out);
    CHECK(driver.modMessage(0, MODM_GETDEVCAPS, 0, reinterpret_cast<DWORD_PTR>(&out), sizeof out) ==
          MMSYSERR_NOERROR);
    CHECK_MSG(out.wMid == 0x00FF && out.wPid == 1 && out.vDriverVersion == 0x0100,
              "output: manufacturer 0x%04x, product %u, version 0x%04x", out.wMid, out.wPid,
              static_cast<unsigned>(out.vDriverVersion));
    CHECK_MSG(std::wcscmp(out.szPname, kPortName) == 0, "output port name \"%ls\"", out.szPname);
    CHECK_MSG(out.wTechnology == MOD_MIDIPORT && out.wVoices == 0 && out.wNotes == 0 &&
                  out.wChannelMask == 0xFFFF && out.dwSupport == 0,
              "output: technology %u, voices %u, notes %u, channels 0x%04x, support 0x%lx",
              out.wTechnology, out.wVoices, out.wNotes, out.wChannelMask,
              static_cast<unsigned long>(out.dwSupport));

    MIDIINCAPSW in;
    std::memset(&in, 0xCD, sizeof in);
    CHECK(driver.midMessage(0, MIDM_GETDEVCAPS, 0, reinterpret_cast<DWORD_PTR>(&in), sizeof in) ==
          MMSYSERR_NOERROR);
    CHECK_MSG(in.wMid == 0x00FF && in.wPid == 1 && in.vDriverVersion == 0x0100 && in.dwSupport == 0,
              "input: manufacturer 0x%04x, product %u, version 0x%04x, support 0x%lx", in.wMid,
              in.wPid, static_cast<unsigned>(in.vDriverVersion),
              static_cast<unsigned long>(in.dwSupport));
    CHECK_MSG(std::wcscmp(in.szPname, kPortName) == 0, "input port name \"%ls\"", in.szPname);

    // A client offering less room than the record gets no more bytes than it offered.
    unsigned char room[sizeof(MIDIOUTCAPSW) + 8];
    std::memset(room, 0xCD, sizeof room);
    const DWORD offered = 6;  // manufacturer, product and the first half of the version
    CHECK(driver.modMessage(0, MODM_GETDEVCAPS, 0, reinterpret_cast<DWORD_PTR>(room), offered) ==
          MMSYSERR_NOERROR);
    bool untouched = true;
    for (std::size_t i = offered; i < sizeof room; ++i) untouched = untouched && room[i] == 0xCD;
    CHECK_MSG(untouched && room[0] == 0xFF && room[1] == 0x00,
              "a %lu-byte buffer was written past its end", static_cast<unsigned long>(offered));
    CHECK(driver.midMessage(0, MIDM_GETDEVCAPS, 0, 0, sizeof in) == MMSYSERR_INVALPARAM);
}

// Opens and closes an output and an input port with each notification kind a client can
// choose; the notifications go through the system's delivery.
void CheckNotificationKinds(const Driver& driver) {
    gChecks.Section("notification kinds");
    MSG queued;
    PeekMessageA(&queued, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // this thread's queue
    const HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!CHECK(event != nullptr)) return;

    for (const bool input : {false, true}) {
        const char* const port = input ? "input" : "output";
        const UINT opened = input ? MIM_OPEN : MOM_OPEN;
        const UINT closed = input ? MIM_CLOSE : MOM_CLOSE;
        const UINT_PTR device = input ? 0x1100 : 0x2200;
        const DWORD_PTR instance = input ? 0xC0DE1 : 0xC0DE2;
        OpenPort p;

        // A function: called with the client's handle, instance value and the message.
        gNotifications.clear();
        CHECK(Open(driver, input, p, device, reinterpret_cast<DWORD_PTR>(&ClientCallback), instance,
                   CALLBACK_FUNCTION) == MMSYSERR_NOERROR);
        CHECK_MSG(p.instance != 0, "the %s open left no instance value", port);
        CHECK_MSG(gNotifications.size() == 1 &&
                      IsNotification(gNotifications[0], opened, device, instance, 0, 0),
                  "%s open: %u notifications, the first 0x%x", port, Count(gNotifications),
                  gNotifications.empty() ? 0u : gNotifications[0].message);
        CHECK(Close(driver, input, p) == MMSYSERR_NOERROR);
        CHECK_MSG(gNotifications.size() == 2 &&
                      IsNotification(gNotifications[1], closed, device, instance, 0, 0),
                  "%s close: %u notifications, the last 0x%x", port, Count(gNotifications),
                  gNotifications.empty() ? 0u : gNotifications.back().message);

        // An event: set at the open and again at the close.
        CHECK(Open(driver, input, p, device, reinterpret_cast<DWORD_PTR>(event), instance,
                   CALLBACK_EVENT) == MMSYSERR_NOERROR);
        CHECK_MSG(WaitForSingleObject(event, 0) == WAIT_OBJECT_0, "%s open set no event", port);
        CHECK(Close(driver, input, p) == MMSYSERR_NOERROR);
        CHECK_MSG(WaitForSingleObject(event, 0) == WAIT_OBJECT_0, "%s close set no event", port);

        // A thread: the message posted to it, with the device handle as its first parameter.
        CHECK(Open(driver, input, p, device, GetCurrentThreadId(), instance, CALLBACK_THREAD) ==
              MMSYSERR_NOERROR);
        CHECK(Close(driver, input, p) == MMSYSERR_NOERROR);
        std::vector<UINT> posted;
        while (PeekMessageA(&queued, nullptr, MM_MIM_OPEN, MM_MOM_DONE, PM_REMOVE)) {
            posted.push_back(queued.message);
            CHECK_MSG(queued.wParam == device, "message 0x%x for device 0x%lx", queued.message,
                      static_cast<unsigned long>(queued.wParam));
        }
        CHECK_MSG(posted.size() == 2 && posted[0] == opened && posted[1] == closed,
                  "%s: %u messages posted to the thread", port, Count(posted));

        // None: the port works all the same.
        gNotifications.clear();
        CHECK(Open(driver, input, p, device, 0, instance, CALLBACK_NULL) == MMSYSERR_NOERROR);
        CHECK(Close(driver, input, p) == MMSYSERR_NOERROR);
        CHECK(gNotifications.empty());
    }
    CloseHandle(event);
}

// Output through the device-control library, which has no mixer to send to.
void CheckOutput(const Driver& driver) {
    gChecks.Section("output");
    OpenPort p;
    const UINT_PTR device = 0x3300;
    const DWORD_PTR instance = 0xF00D;
    if (!CHECK(Open(driver, false, p, device, reinterpret_cast<DWORD_PTR>(&ClientCallback),
                    instance, CALLBACK_FUNCTION) == MMSYSERR_NOERROR))
        return;
    gNotifications.clear();
    const DWORD noteOn = 0x7F3C90;
    CHECK(driver.modMessage(0, MODM_DATA, p.instance, noteOn, 0) == MMSYSERR_NOERROR);

    char bytes[] = {'\xF0', '\x7D', '\x01', '\x02', '\xF7', '\x90', '\x3C', '\x00'};
    MIDIHDR header{};
    header.lpData = bytes;
    header.dwBufferLength = sizeof bytes;
    const auto headerValue = reinterpret_cast<DWORD_PTR>(&header);
    CHECK(driver.modMessage(0, MODM_LONGDATA, p.instance, headerValue, sizeof header) ==
          MIDIERR_UNPREPARED);
    CHECK(gNotifications.empty());

    header.dwFlags = MHDR_DONE | MHDR_INQUEUE;
    CHECK(driver.modMessage(0, MODM_PREPARE, p.instance, headerValue, sizeof header) ==
          MMSYSERR_NOERROR);
    CHECK_MSG(header.dwFlags == MHDR_PREPARED, "prepared header flags 0x%lx",
              static_cast<unsigned long>(header.dwFlags));
    CHECK(driver.modMessage(0, MODM_LONGDATA, p.instance, headerValue, sizeof header) ==
          MMSYSERR_NOERROR);
    CHECK_MSG(header.dwFlags == (MHDR_PREPARED | MHDR_DONE), "sent header flags 0x%lx",
              static_cast<unsigned long>(header.dwFlags));
    CHECK_MSG(gNotifications.size() == 1 &&
                  IsNotification(gNotifications[0], MOM_DONE, device, instance, headerValue, 0),
              "%u notifications for the sent buffer", Count(gNotifications));
    // The service unprepares output headers itself.
    CHECK(driver.modMessage(0, MODM_UNPREPARE, p.instance, headerValue, sizeof header) ==
          MMSYSERR_NOTSUPPORTED);
    CHECK(driver.modMessage(0, MODM_RESET, p.instance, 0, 0) == MMSYSERR_NOERROR);
    CHECK(driver.modMessage(0, MODM_GETVOLUME, p.instance, 0, 0) == MMSYSERR_NOTSUPPORTED);
    CHECK(Close(driver, false, p) == MMSYSERR_NOERROR);
}

// An input port's header queue: headers wait for input, and a reset hands them back.
void CheckInput(const Driver& driver) {
    gChecks.Section("input");
    OpenPort in;
    OpenPort out;
    const UINT_PTR device = 0x4400;
    const DWORD_PTR instance = 0xBEEF;
    if (!CHECK(Open(driver, true, in, device, reinterpret_cast<DWORD_PTR>(&ClientCallback),
                    instance, CALLBACK_FUNCTION) == MMSYSERR_NOERROR))
        return;
    CHECK(Open(driver, false, out, 0x4500, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR);
    gNotifications.clear();

    char bytes[2][64] = {};
    MIDIHDR headers[2]{};
    for (int i = 0; i < 2; ++i) {
        MIDIHDR& header = headers[i];
        header.lpData = bytes[i];
        header.dwBufferLength = sizeof bytes[i];
        header.dwBytesRecorded = 7;
        header.dwFlags = MHDR_DONE;
        header.lpNext = &headers[1 - i];
        const auto value = reinterpret_cast<DWORD_PTR>(&header);
        CHECK(driver.midMessage(0, MIDM_PREPARE, in.instance, value, sizeof header) ==
              MMSYSERR_NOERROR);
        CHECK_MSG(header.dwFlags == MHDR_PREPARED && header.lpNext == nullptr,
                  "prepared input header: flags 0x%lx, link %p",
                  static_cast<unsigned long>(header.dwFlags), static_cast<void*>(header.lpNext));
        CHECK(driver.midMessage(0, MIDM_ADDBUFFER, in.instance, value, sizeof header) ==
              MMSYSERR_NOERROR);
    }
    const auto first = reinterpret_cast<DWORD_PTR>(&headers[0]);
    const auto second = reinterpret_cast<DWORD_PTR>(&headers[1]);
    CHECK(driver.midMessage(0, MIDM_ADDBUFFER, in.instance, second, sizeof headers[1]) ==
          MMSYSERR_ERROR);
    CHECK(driver.midMessage(0, MIDM_ADDBUFFER, out.instance, first, sizeof headers[0]) ==
          MMSYSERR_INVALHANDLE);
    CHECK(driver.midMessage(0, MIDM_START, in.instance, 0, 0) == MMSYSERR_NOERROR);
    CHECK(driver.midMessage(0, MIDM_STOP, in.instance, 0, 0) == MMSYSERR_NOERROR);
    CHECK(gNotifications.empty());

    // The reset hands both back, empty and done, in the order they were queued.
    CHECK(driver.midMessage(0, MIDM_RESET, in.instance, 0, 0) == MMSYSERR_NOERROR);
    CHECK_MSG(gNotifications.size() == 2, "%u headers handed back", Count(gNotifications));
    for (unsigned i = 0; i < gNotifications.size() && i < 2; ++i) {
        const MIDIHDR& header = headers[i];
        CHECK_MSG(IsNotification(gNotifications[i], MIM_LONGDATA, device, instance,
                                 i == 0 ? first : second, gNotifications[i].param2),
                  "notification %u: message 0x%x, header 0x%lx", i, gNotifications[i].message,
                  static_cast<unsigned long>(gNotifications[i].param1));
        CHECK_MSG(
            header.dwBytesRecorded == 0 && (header.dwFlags & MHDR_DONE) && header.lpNext == nullptr,
            "header %u back with %lu bytes, flags 0x%lx", i,
            static_cast<unsigned long>(header.dwBytesRecorded),
            static_cast<unsigned long>(header.dwFlags));
    }
    // Back with the client, so it may be queued again.
    CHECK(driver.midMessage(0, MIDM_ADDBUFFER, in.instance, first, sizeof headers[0]) ==
          MMSYSERR_NOERROR);
    CHECK(driver.midMessage(0, MIDM_UNPREPARE, in.instance, first, sizeof headers[0]) ==
          MMSYSERR_NOERROR);
    CHECK(driver.midMessage(0, MIDM_INIT, 0, 0, 0) == MMSYSERR_NOTSUPPORTED);
    CHECK(Close(driver, false, out) == MMSYSERR_NOERROR);
    CHECK(Close(driver, true, in) == MMSYSERR_NOERROR);
}

// The port sections, with one more port open throughout: the driver binds to the device-control
// library at its open and lets go at its close (without a mixer each takes that library about a
// second), and the ports of the sections come and go in between.
void CheckPorts(const Driver& driver) {
    OpenPort holder;
    if (!CHECK(Open(driver, false, holder, 0x5500, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR))
        return;
    CheckNotificationKinds(driver);
    CheckOutput(driver);
    CheckInput(driver);
    CHECK(Close(driver, false, holder) == MMSYSERR_NOERROR);
}

// The service's end of the driver: DRV_CLOSE with the identifier DRV_OPEN gave, DRV_DISABLE,
// DRV_FREE.
void CheckDriverEnd(const Driver& driver, DWORD_PTR id) {
    gChecks.Section("driver end");
    CHECK(driver.driverProc(id, kServiceHandle, DRV_CLOSE, 0, 0) == 1);
    CHECK(driver.driverProc(0, kServiceHandle, DRV_DISABLE, 0, 0) == 1);
    CHECK(driver.driverProc(0, kServiceHandle, DRV_FREE, 0, 0) == 1);
}

// Names the host program to stay out of; null removes the setting.
bool SetExcludedHost(const char* name) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kExclusionKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    LONG result;
    if (name)
        result =
            RegSetValueExA(key, kExcludedHostValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(name),
                           static_cast<DWORD>(std::strlen(name) + 1));
    else
        result = RegDeleteValueA(key, kExcludedHostValue);
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

// This program's file name, in lower case: the setting is compared without regard to case.
std::string ThisProgram() {
    const std::string path = ModulePath(nullptr);
    const std::size_t slash = path.find_last_of("\\/");
    return Lower(slash == std::string::npos ? path : path.substr(slash + 1));
}

// With this program named as the host to stay out of, the service's start messages are refused.
void CheckExcludedDriverMessages(const Driver& driver) {
    gChecks.Section("host exclusion, loaded");
    if (!CHECK(SetExcludedHost(ThisProgram().c_str()))) return;
    for (const UINT message : {UINT{DRV_LOAD}, UINT{DRV_ENABLE}, UINT{DRV_OPEN}}) {
        const LRESULT result = driver.driverProc(0, kServiceHandle, message, 0, 0);
        CHECK_MSG(result == 0, "driver message %u gave %ld in an excluded host", message,
                  static_cast<long>(result));
    }
    CHECK(SetExcludedHost(nullptr));
    CHECK(driver.driverProc(0, kServiceHandle, DRV_LOAD, 0, 0) == 1);
    CHECK(driver.driverProc(0, kServiceHandle, DRV_FREE, 0, 0) == 1);
}

// With this program named, the library refuses to load; without, it loads again.
void CheckExcludedLoad(const char* path) {
    gChecks.Section("host exclusion, load");
    if (!CHECK(SetExcludedHost(ThisProgram().c_str()))) return;
    HMODULE refused = LoadLibraryA(path);
    const DWORD error = GetLastError();
    CHECK_MSG(refused == nullptr, "the library loaded into an excluded host");
    CHECK_MSG(error == ERROR_DLL_INIT_FAILED, "the refused load failed with %lu",
              static_cast<unsigned long>(error));
    CHECK(GetModuleHandleA(kMidiLibrary) == nullptr);
    if (refused) FreeLibrary(refused);
    // An empty name names no host.
    CHECK(SetExcludedHost(""));
    HMODULE library = LoadLibraryA(path);
    CHECK_MSG(library != nullptr, "the library did not load with an empty host name: %lu",
              static_cast<unsigned long>(GetLastError()));
    if (library) CHECK(FreeLibrary(library) != FALSE);
    CHECK(SetExcludedHost(nullptr));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::printf("usage: %s MarlMidiBrindlebox.dll expected-exports.txt\n", argv[0]);
        return 2;
    }
    std::printf("MarlMidiBrindlebox smoke test, %d-bit\n", static_cast<int>(sizeof(void*) * 8));
    SetExcludedHost(nullptr);
    HMODULE library = LoadLibraryA(argv[1]);
    if (CHECK_MSG(library != nullptr, "LoadLibrary(%s) failed: %lu", argv[1],
                  static_cast<unsigned long>(GetLastError()))) {
        CheckLoaded(library);
        Driver driver;
        if (CheckExports(library, argv[2], driver)) {
            const DWORD_PTR id = CheckDriverStart(driver);
            CheckCapabilities(driver);
            CheckPorts(driver);
            CheckDriverEnd(driver, id);
            CheckExcludedDriverMessages(driver);
        }
        gChecks.Section("unload");
        CHECK(FreeLibrary(library) != FALSE);
        CHECK(GetModuleHandleA(kMidiLibrary) == nullptr);
        CHECK(GetModuleHandleA(kAsioLibrary) == nullptr);
        CheckExcludedLoad(argv[1]);
    }
    return gChecks.Finish();
}
