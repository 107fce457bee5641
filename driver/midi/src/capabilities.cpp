/*
 * Builds each port's record from a zeroed structure, with one template filling the fields both
 * kinds share.
 */
#include "driver/midi/capabilities.h"

#include <cstring>

namespace marlmidi {
namespace {

template <typename Caps>
void FillCommon(Caps* caps) {
    caps->wMid = kManufacturerId;
    caps->wPid = kProductId;
    caps->vDriverVersion = kDriverVersion;
    // Both bounds stop one element short, so the zero from the caller's caps{} ends the name: its
    // 15 characters take indexes 0 to 14.
    for (std::size_t i = 0; i + 1 < sizeof kPortName && i + 1 < MAXPNAMELEN; ++i)
        caps->szPname[i] = static_cast<WCHAR>(kPortName[i]);
    caps->dwSupport = 0;
}

}  // namespace

MIDIINCAPSW InputCapabilities() {
    MIDIINCAPSW caps{};
    FillCommon(&caps);
    return caps;
}

MIDIOUTCAPSW OutputCapabilities() {
    MIDIOUTCAPSW caps{};
    FillCommon(&caps);
    caps.wTechnology = MOD_MIDIPORT;
    caps.wVoices = 0;
    caps.wNotes = 0;
    caps.wChannelMask = 0xFFFF;
    return caps;
}

void CopyCapabilities(const void* record, DWORD recordSize, void* buffer, DWORD bufferSize) {
    std::memcpy(buffer, record, bufferSize < recordSize ? bufferSize : recordSize);
}

}  // namespace marlmidi
