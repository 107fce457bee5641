// Where the registry lives on the host: one text file per hive below the machine root,
// <root>/registry/HKEY_CURRENT_USER.reg and so on, with a lock file beside each that
// serializes the processes changing that hive. For tools and tests that inspect the store.
#pragma once

#include <string>

#include "platform/win32/types.h"

namespace win32sim {

// The store file of a predefined hive key; empty for any other key.
std::string RegistryHiveFile(HKEY hive);
// The lock file of a predefined hive key; empty for any other key.
std::string RegistryHiveLockFile(HKEY hive);

}  // namespace win32sim
