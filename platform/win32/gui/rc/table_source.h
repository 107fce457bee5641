// The compiler's output: a C++ source file holding a module's resource table, which registers
// the table with the window system when the module is loaded (src/resource_table.h), and the
// make-style dependency file that names what the table was made from.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/gui/rc/resource.h"

namespace rc {

std::string TableSource(const std::string& scriptName, const std::vector<Resource>& resources);

// "output: dependency ..." with the characters make and ninja treat specially escaped; false
// for a path no dependency file can hold (a line break in it).
bool DependencyFile(const std::string& output, const std::vector<std::string>& dependencies,
                    std::string* text);

}  // namespace rc
