// The libraries a library file imports (its dynamic section's needed entries), so that the
// loader can find them among the machine's files first, as the system finds a library's
// imports in the folder it was loaded from and in the system folder.
#pragma once

#include <string>
#include <vector>

namespace win32sim {

// The needed entries of a shared object file of this machine's native class, in file order;
// empty when the file cannot be read or is not such a file.
std::vector<std::string> NeededLibraries(const std::string& hostPath);

// The machine file name of an import: "libName.so" (with or without a version) is
// "Name.dll"; any other name stays as it is.
std::string ImportFileName(const std::string& needed);

}  // namespace win32sim
