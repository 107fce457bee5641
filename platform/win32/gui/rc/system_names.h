// The names a script takes from the system's headers (#include <windows.h>): window, dialog
// and control styles, the standard dialog command identifiers and the language identifiers,
// with the system's values. The compiler knows them without reading any header.
#pragma once

#include <cstdint>

namespace rc {

struct SystemName {
    const char* name;
    std::uint32_t value;
};

// All of them, ending with a null name.
const SystemName* SystemNames();

// Whether an #include names one of the system's headers, which the compiler does not read.
bool IsSystemHeader(const char* fileName);

}  // namespace rc
