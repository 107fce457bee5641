// The resource compiler: a resource script (the subset of the system's script language below,
// which the system's compilers also take) read into resources.
//
// Statements, besides the preprocessor's lines (preprocessor.h) and comments:
//   name ICON "file.ico"           an icon group and its images (icon_file.h)
//   name DIALOGEX ...              a dialog template (dialog_resource.h)
//   name TYPE "file"               the file's bytes as a resource of a type of its own, TYPE a
//                                  name ("PNG") or a number
//   LANGUAGE language, sublanguage accepted and ignored: a module has one language here
// A name is a number from 1 to 65535 (often a macro from an included header) or a name of
// letters, digits and underscores, which like type names is kept in upper case. The memory
// options after the type (PRELOAD, LOADONCALL, FIXED, MOVEABLE, DISCARDABLE, PURE, IMPURE,
// SHARED, NONSHARED) are accepted and ignored, as the system ignores them. Files are named
// relative to the script's folder (backslashes or slashes), else found in the include folders.
// Keywords match ignoring case. Anything else fails with the file and line where it is.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/gui/rc/resource.h"

namespace rc {

struct CompileOptions {
    std::string script;
    std::vector<std::string> includeFolders;
};

struct CompileResult {
    std::vector<Resource> resources;
    // The script, the headers it includes and the files it names.
    std::vector<std::string> dependencies;
};

// True with the resources, or false with the message ("file:line: text") in *error.
bool Compile(const CompileOptions& options, CompileResult* result, std::string* error);

}  // namespace rc
