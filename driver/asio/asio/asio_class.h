// The driver class's fixed identity: its class identifier (also the interface identifier
// under which a driver object answers as IASIO) and its names.
#pragma once

#if defined(_WIN32)
#include <objbase.h>
#else
#include "platform/win32/com.h"
#endif

namespace marlasio {

// {66CBAC2F-C93D-4D01-9E60-02A3193AD813}
inline constexpr CLSID kMarlAsioClassId{
    0x66cbac2f, 0xc93d, 0x4d01, {0x9e, 0x60, 0x02, 0xa3, 0x19, 0x3a, 0xd8, 0x13}};

inline constexpr char kDriverName[] = "Marl Brindlebox";
inline constexpr char kLibraryFileName[] = "MarlAsioBrindlebox.dll";
inline constexpr char kRegistrationName[] = "Marl Brindlebox";
inline constexpr char kDriverDescription[] = "Marl Brindlebox";
inline constexpr char kThreadingModel[] = "Apartment";
inline constexpr char kObjectDebugName[] = "MARLASIO";

}  // namespace marlasio
