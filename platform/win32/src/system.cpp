// Process identity, module paths, message boxes and the system version.
#include "platform/win32/system.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/last_error.h"
#include "platform/win32/machine_root.h"
#include "platform/win32/sync.h"

namespace {

std::string ExecutablePath() {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return {};
    return std::string(path, static_cast<std::size_t>(n));
}

// The host file of a module: the executable for none, else the library holding the address.
bool ModuleHostPath(HMODULE module, std::string* path) {
    if (!module) {
        *path = ExecutablePath();
        return !path->empty();
    }
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(module), &info) == 0 || !info.dli_fname ||
        info.dli_fname[0] == '\0')
        return false;
    // The main program is named as it was started (argv[0]), which need not lead to it now.
    if (std::strcmp(info.dli_fname, program_invocation_name) == 0) {
        *path = ExecutablePath();
        return !path->empty();
    }
    char resolved[PATH_MAX];
    *path = ::realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
    return true;
}

std::string AsWindowsPath(const std::string& host) {
    std::string windows;
    if (win32sim::HostToWindowsPath(host, &windows)) return windows;
    std::size_t slash = host.rfind('/');
    return "c:\\" + (slash == std::string::npos ? host : host.substr(slash + 1));
}

}  // namespace

extern "C" {

DWORD WINAPI GetCurrentProcessId() {
    return static_cast<DWORD>(::getpid());
}

BOOL WINAPI GetProcessTimes(HANDLE process, LPFILETIME creationTime, LPFILETIME exitTime,
                            LPFILETIME kernelTime, LPFILETIME userTime) {
    if (process != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!creationTime || !exitTime || !kernelTime || !userTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The host gives the start in scheduler ticks since boot (the 22nd field of the process's
    // status line, after the command's name in parentheses) and the processor times in ticks.
    unsigned long long startTicks = 0, userTicks = 0, kernelTicks = 0;
    bool parsed = false;
    if (FILE* stat = std::fopen("/proc/self/stat", "r")) {
        char line[1024];
        if (std::fgets(line, sizeof line, stat)) {
            if (const char* close = std::strrchr(line, ')'))
                parsed = std::sscanf(close + 1,
                                     " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu"
                                     " %*d %*d %*d %*d %*d %*d %llu",
                                     &userTicks, &kernelTicks, &startTicks) == 3;
        }
        std::fclose(stat);
    }
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    timespec now{}, sinceBoot{};
    if (!parsed || ticksPerSecond <= 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0 ||
        ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    // 100-nanosecond intervals: since 1601-01-01 for the creation, of processor time for the rest.
    constexpr long long kUnixEpoch = 116444736000000000ll;
    const auto intervals = [](const timespec& t) {
        return static_cast<long long>(t.tv_sec) * 10000000ll + t.tv_nsec / 100;
    };
    const long long perTick = 10000000ll / ticksPerSecond;
    const long long started = kUnixEpoch + intervals(now) - intervals(sinceBoot) +
                              static_cast<long long>(startTicks) * perTick;
    const auto put = [](LPFILETIME time, long long value) {
        const auto bits = static_cast<unsigned long long>(value);
        *time = FILETIME{static_cast<DWORD>(bits), static_cast<DWORD>(bits >> 32)};
    };
    put(creationTime, started);
    put(exitTime, 0);
    put(kernelTime, static_cast<long long>(kernelTicks) * perTick);
    put(userTime, static_cast<long long>(userTicks) * perTick);
    return TRUE;
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    if (!fileName && size > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string host;
    if (!ModuleHostPath(module, &host)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    const std::string path = AsWindowsPath(host);
    if (path.size() + 1 > size) {
        // Truncated to the buffer, terminator included, and the buffer's size returned.
        if (size > 0) {
            std::memcpy(fileName, path.data(), size - 1);
            fileName[size - 1] = '\0';
        }
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(fileName, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

int WINAPI MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    // The buttons of each box kind, in order; the default button answers.
    static const int kButtons[][3] = {
        {IDOK, 0, 0},                        // MB_OK
        {IDOK, IDCANCEL, 0},                 // MB_OKCANCEL
        {IDABORT, IDRETRY, IDIGNORE},        // MB_ABORTRETRYIGNORE
        {IDYES, IDNO, IDCANCEL},             // MB_YESNOCANCEL
        {IDYES, IDNO, 0},                    // MB_YESNO
        {IDRETRY, IDCANCEL, 0},              // MB_RETRYCANCEL
        {IDCANCEL, IDTRYAGAIN, IDCONTINUE},  // MB_CANCELTRYCONTINUE
    };
    const UINT kind = type & 0xFu;
    if (kind >= sizeof(kButtons) / sizeof(kButtons[0])) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "Error", text ? text : "");
    std::fflush(stderr);
    const UINT defaultButton = (type >> 8) & 0xFu;
    const int answer = defaultButton < 3 ? kButtons[kind][defaultButton] : 0;
    return answer != 0 ? answer : kButtons[kind][0];
}

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA versionInfo) {
    if (!versionInfo) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD size = versionInfo->dwOSVersionInfoSize;
    if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    versionInfo->dwMajorVersion = 10;
    versionInfo->dwMinorVersion = 0;
    versionInfo->dwBuildNumber = 19045;
    versionInfo->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::memset(versionInfo->szCSDVersion, 0, sizeof(versionInfo->szCSDVersion));
    if (size == sizeof(OSVERSIONINFOEXA)) {
        auto* ex = reinterpret_cast<LPOSVERSIONINFOEXA>(versionInfo);
        ex->wServicePackMajor = 0;
        ex->wServicePackMinor = 0;
        ex->wSuiteMask = 0;
        ex->wProductType = VER_NT_WORKSTATION;
        ex->wReserved = 0;
    }
    return TRUE;
}

}  // extern "C"
