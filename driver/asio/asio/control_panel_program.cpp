#include "driver/asio/asio/control_panel_program.h"

#include <cstdio>
#include <cstring>

#include "driver/asio/control/diag_log.h"
#include "driver/asio/control/settings.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/win32/windows.h"
#endif

namespace marlasio {
namespace {

bool IsDriveLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Characters Windows forbids in file and folder names (the drive's colon aside).
bool IsForbidden(unsigned char c) {
    return c < 0x20 || c == '"' || c == '<' || c == '>' || c == '|' || c == '?' || c == '*' ||
           c == ':';
}

}  // namespace

InstallPathFault ControlPanelProgramPath(const char* installPath, char (&out)[MAX_PATH]) {
    out[0] = '\0';
    const std::size_t length = installPath ? std::strlen(installPath) : 0;
    if (length == 0) return InstallPathFault::kEmpty;
    if (length + sizeof kControlPanelProgram > MAX_PATH) return InstallPathFault::kTooLong;
    if (length < 3 || !IsDriveLetter(installPath[0]) || installPath[1] != ':' ||
        (installPath[2] != '\\' && installPath[2] != '/'))
        return InstallPathFault::kNotAbsolute;
    for (std::size_t i = 2; i < length; ++i)
        if (IsForbidden(static_cast<unsigned char>(installPath[i])))
            return InstallPathFault::kBadCharacter;
    std::memcpy(out, installPath, length);
    std::memcpy(out + length, kControlPanelProgram, sizeof kControlPanelProgram);
    return InstallPathFault::kNone;
}

void uStartControlPanelProgram() {
    char folder[MAX_PATH] = {};
    const LONG read = uGetInstallPath(folder, sizeof folder);
    if (read == ERROR_FILE_NOT_FOUND) {
        uDebugLog(1, "Control panel not started: no \"InstallPath\"");
        return;
    }
    if (read == ERROR_MORE_DATA) {
        uDebugLog(1, "Control panel not started: \"InstallPath\" is too long");
        return;
    }
    if (read != ERROR_SUCCESS) {
        uDebugLog(1, "Control panel not started: \"InstallPath\" not readable (error %ld)",
                  static_cast<long>(read));
        return;
    }
    char program[MAX_PATH];
    switch (ControlPanelProgramPath(folder, program)) {
        case InstallPathFault::kNone:
            break;
        case InstallPathFault::kEmpty:
            uDebugLog(1, "Control panel not started: \"InstallPath\" is empty");
            return;
        case InstallPathFault::kTooLong:
            uDebugLog(1, "Control panel not started: \"InstallPath\" is too long");
            return;
        case InstallPathFault::kNotAbsolute:
            uDebugLog(1, "Control panel not started: \"InstallPath\" is not an absolute path: %s",
                      folder);
            return;
        case InstallPathFault::kBadCharacter:
            uDebugLog(1, "Control panel not started: \"InstallPath\" holds a character no folder "
                         "name has: %s",
                      folder);
            return;
    }
    uDebugLog(2, "CP launch path: %s", program);
    // Quoted, so that a folder with blanks in its name stays one argument.
    char commandLine[MAX_PATH + 2];
    std::snprintf(commandLine, sizeof commandLine, "\"%s\"", program);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(program, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        uDebugLog(1, "Control panel did not start (error %lu)",
                  static_cast<unsigned long>(GetLastError()));
        return;
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
}

}  // namespace marlasio
