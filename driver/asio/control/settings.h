// The settings store: the user's audio and MIDI settings as 32-bit registry values under one
// per-user key, shared by every process that loads the library.
//
// Every reader goes to the registry each time (nothing is cached); a value that is missing or
// unreadable (not a REG_DWORD or a 4-byte REG_BINARY) gives the reader's default, then the
// value's limits apply. Writers store REG_DWORD values; their failures are logged, never
// returned.
#pragma once

#include "platform/win32/types.h"

inline constexpr char kSettingsKeyPath[] = "SOFTWARE\\Marl\\Brindlebox";
inline constexpr char kBufferSizeMillisecsValue[] = "BufferSizeMillisecs";
inline constexpr char kIsRealTimeEnabledValue[] = "IsRealTimeEnabled";
inline constexpr char kMidiInChannelValue[] = "MidiInChannel";
inline constexpr char kMidiOutChannelValue[] = "MidiOutChannel";
inline constexpr char kBeatClockPassThroughReceiveValue[] = "BeatClockPassThroughReceive";
inline constexpr char kBeatClockPassThroughSendValue[] = "BeatClockPassThroughSend";

// The machine-wide key where the installer records the control-panel program's folder.
inline constexpr char kInstallKeyPath[] = "Software\\Marl\\Brindlebox";
inline constexpr char kInstallPathValue[] = "InstallPath";

inline constexpr DWORD kDefaultBufferSizeMillisecs = 8;
inline constexpr DWORD kMinBufferSizeMillisecs = 1;
inline constexpr DWORD kMaxBufferSizeMillisecs = 50;
inline constexpr DWORD kDefaultMidiChannel = 1;

// "BufferSizeMillisecs": 8 by default, limited to 1..50 (the stored number is unsigned).
DWORD uGetBufferSizeMillisecs();
// "IsRealTimeEnabled": true by default; false only when stored as 0.
bool uIsRealTimeEnabled();
// "MidiInChannel" and "MidiOutChannel": 1 by default, else the stored number unchanged.
DWORD uGetMidiInChannel();
DWORD uGetMidiOutChannel();
// "BeatClockPassThroughReceive": true by default; "BeatClockPassThroughSend": false by
// default; else whether the stored number is non-zero.
bool uGetBeatClockPassThroughReceive();
bool uGetBeatClockPassThroughSend();

// Stores a value as REG_DWORD under the settings key, creating the key if needed.
void uWriteSettingValue(const char* name, DWORD value);
void uSetBufferSizeMillisecs(DWORD millisecs);
void uSetBeatClockPassThroughReceive(bool enabled);
void uSetBeatClockPassThroughSend(bool enabled);

// The REG_SZ "InstallPath" under HKEY_LOCAL_MACHINE "Software\Marl\Brindlebox" into out (size
// characters). ERROR_SUCCESS, or the registry's reason with out left empty: ERROR_FILE_NOT_FOUND
// (no key or no value), ERROR_UNSUPPORTED_TYPE (not text), ERROR_MORE_DATA (too long for out).
LONG uGetInstallPath(char* out, DWORD size);
