#include "driver/asio/control/settings.h"

#include <cstdint>

#include "driver/asio/control/diag_log.h"
#include "platform/win32/registry.h"

namespace {

// Reads a 32-bit setting: a REG_DWORD, or a REG_BINARY of exactly 4 bytes.
bool ReadSetting(const char* name, DWORD* value) {
    DWORD data = 0;
    DWORD size = sizeof(data);
    if (RegGetValueA(HKEY_CURRENT_USER, kSettingsKeyPath, name, RRF_RT_DWORD, nullptr, &data,
                     &size) != ERROR_SUCCESS ||
        size != sizeof(data))
        return false;
    *value = data;
    return true;
}

DWORD ReadSettingOr(const char* name, DWORD fallback) {
    DWORD value = 0;
    return ReadSetting(name, &value) ? value : fallback;
}

}  // namespace

DWORD uGetBufferSizeMillisecs() {
    // A stored value is a signed number of milliseconds: 0xFFFFFFFF is -1, below the range.
    const auto value = static_cast<std::int32_t>(
        ReadSettingOr(kBufferSizeMillisecsValue, kDefaultBufferSizeMillisecs));
    if (value < static_cast<std::int32_t>(kMinBufferSizeMillisecs)) return kMinBufferSizeMillisecs;
    if (value > static_cast<std::int32_t>(kMaxBufferSizeMillisecs)) return kMaxBufferSizeMillisecs;
    return static_cast<DWORD>(value);
}

bool uIsRealTimeEnabled() {
    return ReadSettingOr(kIsRealTimeEnabledValue, 1) != 0;
}

DWORD uGetMidiInChannel() {
    return ReadSettingOr(kMidiInChannelValue, kDefaultMidiChannel);
}

DWORD uGetMidiOutChannel() {
    return ReadSettingOr(kMidiOutChannelValue, kDefaultMidiChannel);
}

bool uGetBeatClockPassThroughReceive() {
    return ReadSettingOr(kBeatClockPassThroughReceiveValue, 1) != 0;
}

bool uGetBeatClockPassThroughSend() {
    return ReadSettingOr(kBeatClockPassThroughSendValue, 0) != 0;
}

void uWriteSettingValue(const char* name, DWORD value) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKeyPath, 0, KEY_WRITE, &key) != ERROR_SUCCESS &&
        RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        uDebugLog(1, "Failed to create registry key level 1");
        return;
    }
    const DWORD data = value;
    if (RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                       sizeof(data)) != ERROR_SUCCESS)
        uDebugLog(1, "Failed to write to registry key");
    RegCloseKey(key);
}

void uSetBufferSizeMillisecs(DWORD millisecs) {
    uWriteSettingValue(kBufferSizeMillisecsValue, millisecs);
}

void uSetBeatClockPassThroughReceive(bool enabled) {
    uWriteSettingValue(kBeatClockPassThroughReceiveValue, enabled ? 1 : 0);
}

void uSetBeatClockPassThroughSend(bool enabled) {
    uWriteSettingValue(kBeatClockPassThroughSendValue, enabled ? 1 : 0);
}

LONG uGetInstallPath(char* out, DWORD size) {
    if (!out || size == 0) return ERROR_INVALID_PARAMETER;
    DWORD bytes = size;
    const LONG result = RegGetValueA(HKEY_LOCAL_MACHINE, kInstallKeyPath, kInstallPathValue,
                                     RRF_RT_REG_SZ, nullptr, out, &bytes);
    if (result != ERROR_SUCCESS) out[0] = '\0';
    return result;
}
