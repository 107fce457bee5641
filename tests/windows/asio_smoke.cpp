// Smoke test of MarlAsioBrindlebox.dll on Windows (run under Wine with no mixer attached): the
// library loaded by path and used only through its exports, the way hosts and applications
// use it.
//
//   marl_asio_smoke <MarlAsioBrindlebox.dll> <expected export list>
//
// Every export of the list is found; registration writes the driver's class and its ASIO list
// entry, and registering again keeps the class entries; a host's way to the driver (the ASIO
// list entry, then COM) gives a driver object whose fixed answers are right and whose init fails
// cleanly without a mixer; the device-control functions work without a mixer; unregistering
// removes the entries; the library unloads.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "driver/asio/include/iasio.h"
#include "driver/asio/include/mx4.h"
#include "tests/windows/smoke_checks.h"

// Loads one library for the whole run and puts it through the sections in an order they depend on:
// registration writes the registry entries, the driver object is created from them, and
// unregistration takes them away last. The registry is the state the sections hand to one another,
// and results gather in this object, whose Finish gives the exit code. Exports are looked up by
// name in each section, and a section that lacks one ends early while the later ones still run.
// All COM references must be gone before the final unload check.
SmokeChecks gChecks;

namespace {

// The driver's identity as hosts know it.
// {66CBAC2F-C93D-4D01-9E60-02A3193AD813}
constexpr CLSID kDriverClass{
    0x66cbac2f, 0xc93d, 0x4d01, {0x9e, 0x60, 0x02, 0xa3, 0x19, 0x3a, 0xd8, 0x13}};
// Must spell the same identifier as kDriverClass and the two key paths below: the text is compared
// with the registry value, the binary form with what COM parses from it.
constexpr char kDriverClassText[] = "{66CBAC2F-C93D-4D01-9E60-02A3193AD813}";
constexpr char kDriverName[] = "Marl Brindlebox";
constexpr char kClassKey[] = "CLSID\\{66CBAC2F-C93D-4D01-9E60-02A3193AD813}";
constexpr char kServerKey[] = "CLSID\\{66CBAC2F-C93D-4D01-9E60-02A3193AD813}\\InprocServer32";
constexpr char kAsioEntryKey[] = "SOFTWARE\\ASIO\\Marl Brindlebox";
constexpr char kSettingsKey[] = "SOFTWARE\\Marl\\Brindlebox";
// A value the test adds to tell a kept key from a rewritten one.
constexpr char kMarkerValue[] = "SmokeTestMarker";

using ComFunction = HRESULT(STDAPICALLTYPE*)();

// An exported function by name, as the type it is called as.
template <typename Function>
Function Export(HMODULE library, const char* name) {
    // GetProcAddress gives null for a name the library does not export, and the casts keep it
    // null, so callers test the result before calling. The step through a plain function pointer
    // avoids the compiler warning about casting between unlike function types.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

std::string Lower(std::string text) {
    // Changes the ASCII letters alone, whatever the locale: "C:\Dir" becomes "c:\dir", and other
    // bytes stay as they are.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Any failure to open the key counts as absent, not just a key that does not exist.
bool KeyExists(HKEY root, const char* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// A REG_SZ value written with its terminator; "<missing>" or "<type N, size N>" otherwise.
std::string StringValue(HKEY root, const char* path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return "<missing>";
    char data[512] = {};
    // One byte is held back from the query, so the zero-filled buffer still ends in a terminator
    // whatever the value holds, and strlen below stays inside it. A value over 511 bytes makes the
    // query fail and reads as "<missing>".
    DWORD size = sizeof data - 1;
    DWORD type = 0;
    const LONG result =
        RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return "<missing>";
    // The size is tested before it is used as an index, since an empty value would otherwise read
    // data[-1]. The last test refuses text with a terminator in the middle: "Apartment" must have
    // size 10, its 9 characters and the one terminator.
    if (type != REG_SZ || size == 0 || data[size - 1] != '\0' || std::strlen(data) + 1 != size) {
        char text[64];
        std::snprintf(text, sizeof text, "<type %lu, size %lu>", static_cast<unsigned long>(type),
                      static_cast<unsigned long>(size));
        return text;
    }
    return data;
}

// Opens an existing key and does not create one. Failures are not reported, so a caller that
// relies on the value reads it back.
void SetString(HKEY root, const char* path, const char* name, const char* data) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    // The size counts the terminator, which StringValue insists on: "kept" is stored as 5 bytes.
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                   static_cast<DWORD>(std::strlen(data) + 1));
    RegCloseKey(key);
}

// A null name stands for the key's default value; it is replaced in the message because %s may not
// be given null. A missing or malformed value fails as an ordinary mismatch, with StringValue's
// placeholder shown as the actual text.
void CheckString(HKEY root, const char* path, const char* name, const std::string& expected) {
    const std::string actual = StringValue(root, path, name);
    CHECK_MSG(actual == expected, "%s \\ %s is \"%s\", expected \"%s\"", path,
              name ? name : "(default)", actual.c_str(), expected.c_str());
}

// The layout of a registration: the class with its server entries, and the ASIO list entry.
void CheckRegistered(const std::string& libraryPath) {
    CheckString(HKEY_CLASSES_ROOT, kClassKey, nullptr, kDriverName);
    // The server path is expected in lower case, while the loader may report the path in mixed
    // case, so the expected side is lowered and the stored side is compared exactly.
    CheckString(HKEY_CLASSES_ROOT, kServerKey, nullptr, Lower(libraryPath));
    CheckString(HKEY_CLASSES_ROOT, kServerKey, "ThreadingModel", "Apartment");
    CheckString(HKEY_LOCAL_MACHINE, kAsioEntryKey, "CLSID", kDriverClassText);
    CheckString(HKEY_LOCAL_MACHINE, kAsioEntryKey, "Description", kDriverName);
}

// Leaves the driver registered on return, because CheckDriverObject finds the class through these
// entries.
void CheckRegistration(HMODULE library) {
    gChecks.Section("registration");
    const auto registerServer = Export<ComFunction>(library, "DllRegisterServer");
    if (!CHECK(registerServer != nullptr)) return;
    char path[MAX_PATH] = {};
    CHECK(GetModuleFileNameA(library, path, MAX_PATH) != 0);

    CHECK(registerServer() == S_OK);
    CheckRegistered(path);

    // A second registration from the same file keeps the class entries as they are and writes
    // the ASIO list entry anew.
    SetString(HKEY_CLASSES_ROOT, kServerKey, kMarkerValue, "kept");
    SetString(HKEY_LOCAL_MACHINE, kAsioEntryKey, kMarkerValue, "dropped");
    // Both markers are read back before the second registration. Without this, a marker that was
    // never written would look like one that the registration had dropped.
    CHECK(StringValue(HKEY_CLASSES_ROOT, kServerKey, kMarkerValue) == "kept");
    CHECK(StringValue(HKEY_LOCAL_MACHINE, kAsioEntryKey, kMarkerValue) == "dropped");
    CHECK(registerServer() == S_OK);
    CheckRegistered(path);
    CHECK_MSG(StringValue(HKEY_CLASSES_ROOT, kServerKey, kMarkerValue) == "kept",
              "the second registration replaced the class entries");
    CHECK_MSG(StringValue(HKEY_LOCAL_MACHINE, kAsioEntryKey, kMarkerValue) == "<missing>",
              "the second registration kept the old ASIO list entry");
}

// Stores the setting for the current user, or deletes the value when given null; the key is
// created if absent and stays afterwards. A failure to open it is silent and would show up as a
// wrong size in the caller's checks.
void SetBufferSizeSetting(const DWORD* millisecs) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    if (millisecs)
        RegSetValueExA(key, "BufferSizeMillisecs", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(millisecs), sizeof *millisecs);
    else
        RegDeleteValueA(key, "BufferSizeMillisecs");
    RegCloseKey(key);
}

// Runs on an object that has not been initialised, so the answers up to the init call must not
// depend on a mixer.
void CheckDriverAnswers(IASIO* driver) {
    char name[64] = {};
    driver->getDriverName(name);
    CHECK_MSG(std::strcmp(name, kDriverName) == 0, "driver name \"%s\"", name);
    CHECK(driver->getDriverVersion() == 1);

    // Starts from values no right answer has, so an output the driver leaves unwritten fails the
    // check.
    AsioLong inputs = -1;
    AsioLong outputs = -1;
    CHECK(driver->getChannels(&inputs, &outputs) == ASE_OK);
    CHECK_MSG(inputs == 12 && outputs == 10, "channels %ld in, %ld out", static_cast<long>(inputs),
              static_cast<long>(outputs));

    struct ChannelCase {
        ASIOBool isInput;
        AsioLong channel;
        ASIOError result;
        const char* name;
    };
    // Indexes count from 0 and names from 1, so index 11 is "Brindlebox Input 12". With 12 inputs
    // and 10 outputs, the cases take the first and last valid index of each direction and the one
    // just past the end, plus a negative one.
    const ChannelCase channels[] = {
        {ASIOTrue, 0, ASE_OK, "Brindlebox Input 1"},
        {ASIOTrue, 11, ASE_OK, "Brindlebox Input 12"},
        {ASIOTrue, 12, ASE_InvalidParameter, nullptr},
        {ASIOTrue, -1, ASE_InvalidParameter, nullptr},
        {ASIOFalse, 0, ASE_OK, "Brindlebox Output 1"},
        {ASIOFalse, 9, ASE_OK, "Brindlebox Output 10"},
        {ASIOFalse, 10, ASE_InvalidParameter, nullptr},
    };
    for (const ChannelCase& c : channels) {
        ASIOChannelInfo info{};
        info.channel = c.channel;
        info.isInput = c.isInput;
        // These fields are filled with -1 because two of the expected answers, group 0 and
        // inactive, are zero and would match a zeroed structure the driver had not touched.
        info.isActive = -1;
        info.channelGroup = -1;
        info.type = -1;
        const ASIOError result = driver->getChannelInfo(&info);
        CHECK_MSG(result == c.result, "getChannelInfo(%s %ld) gave %ld",
                  c.isInput ? "input" : "output", static_cast<long>(c.channel),
                  static_cast<long>(result));
        // A refused channel has no expected name, and its result code is all that is checked.
        if (!c.name) continue;
        CHECK_MSG(std::strcmp(info.name, c.name) == 0 && info.type == ASIOSTFloat32LSB &&
                      info.channelGroup == 0 && info.isActive == ASIOFalse,
                  "channel \"%s\": name \"%s\", type %ld, group %ld, active %ld", c.name, info.name,
                  static_cast<long>(info.type), static_cast<long>(info.channelGroup),
                  static_cast<long>(info.isActive));
    }

    struct RateCase {
        double rate;
        ASIOError result;
    };
    // The rate must match exactly: 47999.5 is refused, so a driver that rounded to the nearest
    // whole rate would fail here.
    for (const RateCase& c : {RateCase{48000.0, ASE_OK}, RateCase{44100.0, ASE_NoClock},
                              RateCase{96000.0, ASE_NoClock}, RateCase{47999.5, ASE_NoClock}}) {
        const ASIOError result = driver->canSampleRate(c.rate);
        CHECK_MSG(result == c.result, "canSampleRate(%.1f) gave %ld", c.rate,
                  static_cast<long>(result));
    }

    // The size comes from the stored buffer-size setting, read at each call.
    struct SizeCase {
        bool stored;
        DWORD millisecs;
        AsioLong samples;
    };
    // The expected sizes are not a plain conversion of the setting: at 48000 Hz, 12 ms is 576
    // samples, yet 192 is expected. The smallest setting, 1 ms, gives 48, and with no value stored
    // the size is 96.
    for (const SizeCase& c : {SizeCase{false, 0, 96}, SizeCase{true, 12, 192},
                              SizeCase{true, 50, 768}, SizeCase{true, 1, 48}}) {
        SetBufferSizeSetting(c.stored ? &c.millisecs : nullptr);
        AsioLong minimum = -1, maximum = -1, preferred = -1, granularity = -1;
        const ASIOError result =
            driver->getBufferSize(&minimum, &maximum, &preferred, &granularity);
        // Minimum, maximum and preferred must agree, so a host is offered a single size.
        CHECK_MSG(result == ASE_OK && minimum == c.samples && maximum == c.samples &&
                      preferred == c.samples && granularity == 1,
                  "setting %lu ms: getBufferSize gave %ld: %ld, %ld, %ld, %ld",
                  static_cast<unsigned long>(c.millisecs), static_cast<long>(result),
                  static_cast<long>(minimum), static_cast<long>(maximum),
                  static_cast<long>(preferred), static_cast<long>(granularity));
    }
    // Leaves no stored value behind, so the next run does not start from the last case's 1 ms.
    SetBufferSizeSetting(nullptr);

    // No mixer: init gives up after its retries, and the object stays usable.
    CHECK(driver->init(nullptr) == ASIOFalse);
    // Cleared so that the comparison below cannot pass on the text left by the first call.
    name[0] = '\0';
    driver->getDriverName(name);
    CHECK(std::strcmp(name, kDriverName) == 0);
}

// A host's way to the driver: the class identifier from the ASIO list entry, then COM.
void CheckDriverObject(HMODULE library) {
    gChecks.Section("driver object");
    // Makes this thread a single-threaded apartment, which suits the "Apartment" threading model
    // registered for the class, so COM can hand out the object directly without a proxy. S_FALSE,
    // for a thread already initialised, also passes and also needs the CoUninitialize below.
    const HRESULT initialized = CoInitialize(nullptr);
    if (!CHECK(SUCCEEDED(initialized))) return;

    const std::string classText = StringValue(HKEY_LOCAL_MACHINE, kAsioEntryKey, "CLSID");
    WCHAR wide[64] = {};
    // The length of -1 converts the terminator too, which CLSIDFromString needs.
    MultiByteToWideChar(CP_ACP, 0, classText.c_str(), -1, wide, 64);
    CLSID clsid{};
    CHECK(CLSIDFromString(wide, &clsid) == S_OK);
    CHECK(IsEqualGUID(clsid, kDriverClass));

    IASIO* driver = nullptr;
    // The class identifier is passed as the interface identifier as well: that is the ASIO
    // convention, as IASIO has no identifier of its own.
    const HRESULT created = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid,
                                             reinterpret_cast<void**>(&driver));
    CHECK_MSG(created == S_OK && driver != nullptr, "CoCreateInstance gave 0x%08lx",
              static_cast<unsigned long>(created));
    if (driver) {
        IUnknown* unknown = nullptr;
        CHECK(driver->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)) == S_OK);
        // Gives back the reference QueryInterface added; otherwise the final Release could not
        // reach 0.
        if (unknown) unknown->Release();
        CheckDriverAnswers(driver);
        // A count of 0 means this was the last reference, and the driver may not be used after it.
        CHECK(driver->Release() == 0);
    }
    // Asked after the release, since a live object would be a reason for the library to refuse
    // unloading. The code stays mapped meanwhile because main holds its own load.
    const auto canUnloadNow = Export<ComFunction>(library, "DllCanUnloadNow");
    CHECK(canUnloadNow != nullptr && canUnloadNow() == S_OK);
    // Balances CoInitialize and lets COM drop its own hold on the library, without which the
    // module would still be loaded after main's FreeLibrary.
    CoUninitialize();
}

// Callbacks that must never run here (no mixer).
int gCallbackCalls = 0;
void MX4_CALLBACK BridgePacketCallback(MX4_bridgepacket_data_t*) {
    ++gCallbackCalls;
}
void MX4_CALLBACK PortStatusCallback(const MX4_usb_port_status_t*) {
    ++gCallbackCalls;
}

void CheckDeviceControl(HMODULE library) {
    gChecks.Section("device control");
    // decltype takes the type from the header's declaration without using the function, so the
    // program needs no import library and the signatures cannot drift from the header.
    const auto open = Export<decltype(&MX4_open)>(library, "MX4_open");
    const auto close = Export<decltype(&MX4_close)>(library, "MX4_close");
    const auto portStatus =
        Export<decltype(&MX4_get_usb_port_status)>(library, "MX4_get_usb_port_status");
    const auto setPortStatusCallback = Export<decltype(&MX4_set_usb_port_status_callback)>(
        library, "MX4_set_usb_port_status_callback");
    const auto isAvailable =
        Export<decltype(&MX4_get_is_device_available)>(library, "MX4_get_is_device_available");
    const auto anyDevice =
        Export<decltype(&uMarlAudioIsDeviceAvailable)>(library, "uMarlAudioIsDeviceAvailable");
    const auto apiVersion = Export<decltype(&MX4_get_api_version)>(library, "MX4_get_api_version");
    // The three known by their decorated names, called with the parameter types those encode.
    const char* const bridgeName =
        sizeof(void*) == 4 ? "?MX4_send_bridge_packet@@YAHPAXPAUMX4_bridgepacket_data_t@@@Z"
                           : "?MX4_send_bridge_packet@@YAHPEAXPEAUMX4_bridgepacket_data_t@@@Z";
    // In these names a 64-bit pointer carries an extra E, so PAX becomes PEAX; the pointer size of
    // this build picks the form to look up.
    const char* const altName = sizeof(void*) == 4 ? "?MX4_set_alt_product_id@@YAHPAX@Z"
                                                   : "?MX4_set_alt_product_id@@YAHPEAX@Z";
    // The callback's calling convention is part of the name too: P6G is stdcall in the 32-bit
    // form, P6A the single convention of the 64-bit one.
    const char* const bridgeCallbackName =
        sizeof(void*) == 4
            ? "?MX4_set_bridgepacket_callback@@YAHPAXP6GXPAUMX4_bridgepacket_data_t@@@Z@Z"
            : "?MX4_set_bridgepacket_callback@@YAHPEAXP6AXPEAUMX4_bridgepacket_data_t@@@Z@Z";
    const auto sendBridge = Export<decltype(&MX4_send_bridge_packet)>(library, bridgeName);
    const auto setAlt = Export<decltype(&MX4_set_alt_product_id)>(library, altName);
    const auto setBridgeCallback =
        Export<decltype(&MX4_set_bridgepacket_callback)>(library, bridgeCallbackName);
    // Nothing is called until every function has been found, so one missing export ends the
    // section without a call through null.
    if (!CHECK(open && close && portStatus && setPortStatusCallback && isAvailable && anyDevice &&
               apiVersion && sendBridge && setAlt && setBridgeCallback))
        return;

    // Filled with nines because three of the four expected parts are 0.
    MX4_version_t version{9, 9, 9, 9};
    CHECK(apiVersion(&version) == MX4_SUCCESS && version.major == 0 && version.minor == 17 &&
          version.patch == 0 && version.build == 0);
    CHECK(anyDevice() == 0);

    MX4_handle_t handle = open();
    if (!CHECK_MSG(handle != nullptr, "MX4_open gave no handle without a mixer")) return;
    // All bits set, so the two zeros expected below must have been written by the call.
    MX4_usb_port_status_t status{0xFFFFFFFFu, 0xFFFFFFFFu};
    CHECK(portStatus(handle, &status) == MX4_SUCCESS);
    CHECK_MSG(status.port == 0 && status.other_port == 0, "port status {%lu, %lu}",
              static_cast<unsigned long>(status.port),
              static_cast<unsigned long>(status.other_port));
    CHECK(portStatus(handle, nullptr) == MX4_INVALID_PARAMETER);
    std::int32_t available = -1;
    // The absence of a device is an answer, not an error: the call succeeds and writes 0.
    CHECK(isAvailable(handle, &available) == MX4_SUCCESS && available == 0);
    CHECK(setPortStatusCallback(handle, PortStatusCallback) == MX4_SUCCESS);

    MX4_bridgepacket_data_t packet{};
    // A null packet is reported as a bad parameter, while the valid but empty one below gets as
    // far as failing for want of a mixer.
    CHECK(sendBridge(handle, nullptr) == MX4_INVALID_PARAMETER);
    CHECK(sendBridge(handle, &packet) == MX4_FAILURE);
    CHECK(setAlt(handle) == MX4_FAILURE);
    CHECK(setBridgeCallback(handle, BridgePacketCallback) == MX4_SUCCESS);
    // A null handle gives the general failure code here, unlike the null pointers above, which
    // give MX4_INVALID_PARAMETER.
    CHECK(setBridgeCallback(nullptr, BridgePacketCallback) == MX4_FAILURE);

    CHECK(close(handle) == MX4_SUCCESS);
    // Read after the close, so a callback made while closing would be counted as well.
    CHECK(gCallbackCalls == 0);
}

// Runs after the driver object is gone, as creating it needs the entries removed here.
void CheckUnregistration(HMODULE library) {
    gChecks.Section("unregistration");
    const auto unregisterServer = Export<ComFunction>(library, "DllUnregisterServer");
    if (!CHECK(unregisterServer != nullptr)) return;
    CHECK(unregisterServer() == S_OK);
    CHECK_MSG(!KeyExists(HKEY_CLASSES_ROOT, kClassKey), "the class key is still there");
    CHECK_MSG(!KeyExists(HKEY_LOCAL_MACHINE, kAsioEntryKey), "the ASIO list entry is still there");
    // Nothing registered: still a success.
    CHECK(unregisterServer() == S_OK);
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong call exits with 2 before anything is loaded or written to the registry.
    if (argc != 3) {
        std::printf("usage: %s MarlAsioBrindlebox.dll expected-exports.txt\n", argv[0]);
        return 2;
    }
    std::printf("MarlAsioBrindlebox smoke test, %d-bit\n", static_cast<int>(sizeof(void*) * 8));
    HMODULE library = LoadLibraryA(argv[1]);
    if (CHECK_MSG(library != nullptr, "LoadLibrary(%s) failed: %lu", argv[1],
                  static_cast<unsigned long>(GetLastError()))) {
        CheckExportList(library, argv[2]);
        CheckRegistration(library);
        CheckDriverObject(library);
        CheckDeviceControl(library);
        CheckUnregistration(library);
        gChecks.Section("unload");
        CHECK(FreeLibrary(library) != FALSE);
        // FreeLibrary succeeds even when it merely lowers the load count, so this lookup is what
        // shows that no reference is left.
        CHECK(GetModuleHandleA("MarlAsioBrindlebox.dll") == nullptr);
    }
    return gChecks.Finish();
}
