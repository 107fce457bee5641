#include "tools/brindlebox/settings_table.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>

#include "driver/asio/control/settings.h"
#include "platform/win32/machine_root.h"
#include "platform/win32/registry.h"

namespace brindlebox {
namespace {

std::string RegistryError(const char* what, LSTATUS status) {
    return Format("cannot %s the registry value (error %ld)", what, static_cast<long>(status));
}

std::string Padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

const std::vector<SettingInfo>& Settings() {
    static const std::vector<SettingInfo> settings = {
        {kBufferSizeMillisecsValue, kDefaultBufferSizeMillisecs, kMinBufferSizeMillisecs,
         kMaxBufferSizeMillisecs, Setter::kBufferSize,
         "audio buffer in ms: blocks of 16 x (the value down to a multiple of 3) frames"},
        {kIsRealTimeEnabledValue, 1, 0, 1, Setter::kRegistry,
         "1: the streaming thread asks for real-time priority"},
        {kMidiInChannelValue, kDefaultMidiChannel, 1, 16, Setter::kRegistry,
         "published to the drivers' clients; MIDI input passes every channel"},
        {kMidiOutChannelValue, kDefaultMidiChannel, 1, 16, Setter::kRegistry,
         "published to the drivers' clients; MIDI output passes every channel"},
        {kBeatClockPassThroughReceiveValue, 1, 0, 1, Setter::kRegistry,
         "1: beat clock from MIDI output clients goes on to the mixer"},
        {kBeatClockPassThroughSendValue, 0, 0, 1, Setter::kRegistry,
         "1: the mixer's beat clock goes on to MIDI input clients"},
    };
    return settings;
}

const SettingInfo* FindSetting(const std::string& name) {
    for (const SettingInfo& s : Settings())
        if (::strcasecmp(name.c_str(), s.name) == 0) return &s;
    return nullptr;
}

std::string SettingNames() {
    std::string names;
    for (const SettingInfo& s : Settings())
        names += (names.empty() ? "" : ", ") + std::string(s.name);
    return names;
}

std::string AllowedValues(const SettingInfo& s) {
    if (s.maximum == s.minimum + 1)
        return Format("%lu or %lu", static_cast<unsigned long>(s.minimum),
                      static_cast<unsigned long>(s.maximum));
    return Format("%lu to %lu", static_cast<unsigned long>(s.minimum),
                  static_cast<unsigned long>(s.maximum));
}

void UseMachineRoot(const std::string& root) {
    if (!root.empty()) win32sim::SetMachineRoot(root);
}

std::optional<DWORD> StoredValue(const SettingInfo& s) {
    DWORD data = 0;
    DWORD size = sizeof data;
    if (RegGetValueA(HKEY_CURRENT_USER, kSettingsKeyPath, s.name, RRF_RT_DWORD, nullptr, &data,
                     &size) != ERROR_SUCCESS ||
        size != sizeof data)
        return std::nullopt;
    return data;
}

DWORD ValueInEffect(const SettingInfo& s) {
    const std::optional<DWORD> stored = StoredValue(s);
    if (!stored) return s.fallback;
    if (s.setter == Setter::kBufferSize) {
        // Signed milliseconds, as the drivers read them: 0xFFFFFFFF is -1, below the range.
        const auto value = static_cast<std::int32_t>(*stored);
        return static_cast<DWORD>(std::clamp(value, static_cast<std::int32_t>(s.minimum),
                                             static_cast<std::int32_t>(s.maximum)));
    }
    if (s.maximum == 1) return *stored != 0 ? 1 : 0;
    return *stored;
}

bool StoreInRegistry(const SettingInfo& s, DWORD value, std::string* error) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKeyPath, 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        *error = RegistryError("create the key of", status);
        return false;
    }
    status = RegSetValueExA(key, s.name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                            sizeof value);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        *error = RegistryError("write", status);
        return false;
    }
    return true;
}

bool DeleteStored(const SettingInfo& s, std::string* error) {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKeyPath, 0, KEY_SET_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND) return true;  // no key: nothing is stored
    if (status != ERROR_SUCCESS) {
        *error = RegistryError("open the key of", status);
        return false;
    }
    status = RegDeleteValueA(key, s.name);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        *error = RegistryError("delete", status);
        return false;
    }
    return true;
}

void ReportSettings(Report& report, const std::vector<const SettingInfo*>& settings) {
    // The name column is as wide as the longest name of all, so the columns stay in line
    // whichever settings are shown.
    std::size_t nameWidth = std::string("setting").size();
    for (const SettingInfo& s : Settings())
        nameWidth = std::max(nameWidth, std::string(s.name).size());
    nameWidth += 2;
    constexpr std::size_t kValueWidth = 7;
    constexpr std::size_t kRangeWidth = 9;
    constexpr std::size_t kFromWidth = 9;
    report.Text(Padded("setting", nameWidth) + Padded("value", kValueWidth) +
                Padded("range", kRangeWidth) + Padded("from", kFromWidth) + "what it does");
    Json& json = report.json()["settings"];
    json = Json::object();
    for (const SettingInfo* s : settings) {
        const bool stored = StoredValue(*s).has_value();
        const DWORD value = ValueInEffect(*s);
        const std::string range = s->maximum == s->minimum + 1
                                      ? Format("%lu/%lu", static_cast<unsigned long>(s->minimum),
                                               static_cast<unsigned long>(s->maximum))
                                      : Format("%lu-%lu", static_cast<unsigned long>(s->minimum),
                                               static_cast<unsigned long>(s->maximum));
        report.Text(Padded(s->name, nameWidth) +
                    Padded(Format("%lu", static_cast<unsigned long>(value)), kValueWidth) +
                    Padded(range, kRangeWidth) + Padded(stored ? "stored" : "default", kFromWidth) +
                    s->meaning);
        json[s->name] = {{"value", value},        {"stored", stored},      {"default", s->fallback},
                         {"minimum", s->minimum}, {"maximum", s->maximum}, {"meaning", s->meaning}};
    }
}

}  // namespace brindlebox
