// brindlebox settings [NAME [VALUE]]: the user's stored audio and MIDI settings, as the
// drivers read them from the machine's registry (the machine root keeps them between runs).
//
// The buffer size and the beat-clock switches are changed through the device-control
// interface, as the control panel changes them (the kernel takes the new block size, every
// process hears of the switches); the other values are written to the registry.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "driver/asio/control/settings.h"
#include "platform/win32/registry.h"
#include "tools/brindlebox/commands.h"

namespace brindlebox {
namespace {

enum class Setter { kBufferSize, kBeatClockReceive, kBeatClockSend, kRegistry };

struct SettingInfo {
    const char* name;
    DWORD fallback;  // what the drivers use when nothing is stored
    DWORD minimum;
    DWORD maximum;
    Setter setter;
    const char* meaning;
};

constexpr SettingInfo kSettings[] = {
    {kBufferSizeMillisecsValue, kDefaultBufferSizeMillisecs, kMinBufferSizeMillisecs,
     kMaxBufferSizeMillisecs, Setter::kBufferSize, "audio buffer size in ms (block size 16 x m)"},
    {kIsRealTimeEnabledValue, 1, 0, 1, Setter::kRegistry,
     "the streaming thread asks for real-time priority"},
    {kMidiInChannelValue, kDefaultMidiChannel, 1, 16, Setter::kRegistry, "MIDI input channel"},
    {kMidiOutChannelValue, kDefaultMidiChannel, 1, 16, Setter::kRegistry, "MIDI output channel"},
    {kBeatClockPassThroughReceiveValue, 1, 0, 1, Setter::kBeatClockReceive,
     "MIDI clients' beat clock goes to the mixer"},
    {kBeatClockPassThroughSendValue, 0, 0, 1, Setter::kBeatClockSend,
     "the mixer's beat clock goes to MIDI clients"},
};

struct SettingsOptions {
    std::string name;
    std::optional<long long> value;
};

// The stored 32-bit value, or nothing when none is stored (or it is not a 32-bit value).
std::optional<DWORD> Stored(const char* name) {
    DWORD data = 0;
    DWORD size = sizeof data;
    if (RegGetValueA(HKEY_CURRENT_USER, kSettingsKeyPath, name, RRF_RT_DWORD, nullptr, &data,
                     &size) != ERROR_SUCCESS ||
        size != sizeof data)
        return std::nullopt;
    return data;
}

// The value the drivers use: the stored one (the buffer size within its limits), else the
// default.
DWORD InEffect(const SettingInfo& s) {
    const std::optional<DWORD> stored = Stored(s.name);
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

void AddSetting(Report& report, const SettingInfo& s) {
    const std::optional<DWORD> stored = Stored(s.name);
    const DWORD value = InEffect(s);
    report.Line(s.name, Format("%lu%s  (%s)", static_cast<unsigned long>(value),
                               stored ? "" : " (default)", s.meaning));
    report.json()["settings"][s.name] = {{"value", value}, {"stored", stored.has_value()}};
}

bool Store(BoxMachine& box, const SettingInfo& s, DWORD value) {
    const Mx4Api& mx4 = box.mx4();
    MX4_midi_beat_clock_t clock{};
    switch (s.setter) {
        case Setter::kBufferSize:
            // Stored either way; the result says whether the kernel took the block size.
            mx4.setBufferMillisecs(box.handle(), static_cast<std::int32_t>(value));
            return Stored(s.name) == value;
        case Setter::kBeatClockReceive:
        case Setter::kBeatClockSend:
            if (mx4.getMidiBeatClock(box.handle(), &clock) != MX4_SUCCESS) return false;
            (s.setter == Setter::kBeatClockReceive ? clock.receive : clock.send) =
                static_cast<std::int32_t>(value);
            return mx4.setMidiBeatClock(box.handle(), &clock) == MX4_SUCCESS;
        case Setter::kRegistry:
            break;
    }
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const LSTATUS status = RegSetValueExA(key, s.name, 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

int RunSettings(const Globals& globals, const SettingsOptions& options) {
    const SettingInfo* chosen = nullptr;
    if (!options.name.empty()) {
        for (const SettingInfo& s : kSettings)
            if (options.name == s.name) chosen = &s;
        if (!chosen) {
            std::fprintf(stderr,
                         "brindlebox settings: no setting %s; there are:", options.name.c_str());
            for (const SettingInfo& s : kSettings) std::fprintf(stderr, " %s", s.name);
            std::fprintf(stderr, "\n");
            return 2;
        }
        if (options.value &&
            (*options.value < chosen->minimum || *options.value > chosen->maximum)) {
            std::fprintf(stderr, "brindlebox settings: %s takes %lu to %lu\n", chosen->name,
                         static_cast<unsigned long>(chosen->minimum),
                         static_cast<unsigned long>(chosen->maximum));
            return 2;
        }
    }
    BoxMachine box;
    if (!StartMachine(box, globals.MachineOptions(), globals, "settings")) return 2;
    Report report(globals.json);
    if (chosen && options.value) {
        const auto value = static_cast<DWORD>(*options.value);
        report.Check("stored", Store(box, *chosen, value));
        report.json()["changed"] = chosen->name;
    }
    if (chosen) {
        AddSetting(report, *chosen);
    } else {
        for (const SettingInfo& s : kSettings) AddSetting(report, s);
    }
    return Finish(box, report);
}

}  // namespace

Command AddSettings(CLI::App& parent, const Globals& globals) {
    auto options = std::make_shared<SettingsOptions>();
    CLI::App* app = parent.add_subcommand(
        "settings",
        "Show the stored settings, one of them, or change one: BufferSizeMillisecs (1-50), "
        "IsRealTimeEnabled (0/1), MidiInChannel and MidiOutChannel (1-16), "
        "BeatClockPassThroughReceive and BeatClockPassThroughSend (0/1)");
    app->add_option("name", options->name, "The setting");
    app->add_option("value", options->value, "Its new value");
    return {app, [&globals, options] { return RunSettings(globals, *options); }};
}

}  // namespace brindlebox
