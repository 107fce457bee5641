// The capability records of the two ports.
#pragma once

#include "platform/win32/mmddk.h"

namespace marlmidi {

inline constexpr WORD kManufacturerId = 0x00FF;
inline constexpr WORD kProductId = 1;
inline constexpr MMVERSION kDriverVersion = 0x0100;  // 1.0
inline constexpr char kPortName[] = "Marl Brindlebox";

MIDIINCAPSW InputCapabilities();
MIDIOUTCAPSW OutputCapabilities();

// Copies a record into the client's buffer, never more than the size it offers.
void CopyCapabilities(const void* record, DWORD recordSize, void* buffer, DWORD bufferSize);

}  // namespace marlmidi
