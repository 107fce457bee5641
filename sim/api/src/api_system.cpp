// The machine's system: its files below the machine root, its threads, and the multimedia
// service's drivers.
#include <cstring>
#include <string>

#include "platform/clock/clock.h"
#include "platform/win32/errors.h"
#include "platform/win32/machine_root.h"
#include "platform/win32/multimedia_service.h"
#include "sim/api/src/api_internal.h"

using bbsim::Fail;
using bbsim::Ok;

namespace {

// Hands a path back as the header describes.
int CopyPath(const std::string& text, char* path, size_t capacity, size_t* length) {
    if (!length || (!path && capacity != 0))
        return Fail(BBSIM_E_INVALID, "no place for the path or its length");
    *length = text.size();
    if (!path) return Ok();
    if (capacity <= text.size())
        return Fail(BBSIM_E_INVALID, "the path needs " + std::to_string(text.size() + 1) +
                                         " bytes, " + std::to_string(capacity) + " given");
    std::memcpy(path, text.c_str(), text.size() + 1);
    return Ok();
}

}  // namespace

extern "C" {

int bbsim_machine_unload_midi_drivers(bbsim_machine* machine) {
    if (!machine) return Fail(BBSIM_E_INVALID, "no machine");
    if (!win32sim::UnloadMultimediaDrivers())
        return Fail(BBSIM_E_STATE, "a MIDI device is still open");
    return Ok();
}

int bbsim_machine_thread_count(void) {
    return machine::MachineThreadCount();
}

int bbsim_machine_root(char* path, size_t capacity, size_t* length) {
    return CopyPath(win32sim::MachineRoot(), path, capacity, length);
}

int bbsim_map_windows_path(const char* windowsPath, char* path, size_t capacity, size_t* length) {
    if (!windowsPath) return Fail(BBSIM_E_INVALID, "no Windows path");
    win32sim::HostPath mapped;
    const DWORD error = win32sim::MapWindowsPath(windowsPath, &mapped);
    if (error == ERROR_INVALID_NAME)
        return Fail(BBSIM_E_INVALID,
                    std::string("a character Windows forbids in file names: ") + windowsPath);
    if (error != ERROR_SUCCESS)
        return Fail(BBSIM_E_INVALID,
                    std::string("no such drive or not a local path: ") + windowsPath);
    return CopyPath(mapped.path, path, capacity, length);
}

}  // extern "C"
