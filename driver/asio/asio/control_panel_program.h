// Starting the control-panel program from the folder the installer recorded in "InstallPath".
//
// Only an absolute folder on a drive ("c:\Program Files\Marl") is used: with the value
// missing, empty, relative or too long, the program would be looked for at a drive's root or
// in whatever folder the host runs in, which holds files this system does not control. A
// network folder is not used either: the installer installs on a local drive, and a program
// from another machine is not one it put there.
#pragma once

#include <cstddef>

#include "platform/win32/types.h"

namespace marlasio {

inline constexpr char kControlPanelProgram[] = "\\ControlPanel.exe";

// Why an install folder is not used.
enum class InstallPathFault {
    kNone,
    kEmpty,
    kTooLong,      // the folder and the program's name do not fit in MAX_PATH
    kNotAbsolute,  // not a drive letter, a colon and a backslash first
    kBadCharacter, // a character no folder name holds (a quote would end the quoted path)
};

// The program's path for an install folder (out: MAX_PATH characters), or the fault (out
// left empty).
InstallPathFault ControlPanelProgramPath(const char* installPath, char (&out)[MAX_PATH]);

// Reads "InstallPath", checks it, logs the launch path and starts the program there with its
// path, quoted, as its command line; the process and thread handles are closed at once. A
// folder that is missing or unusable, or a start that fails, is logged, and nothing starts.
void uStartControlPanelProgram();

}  // namespace marlasio
