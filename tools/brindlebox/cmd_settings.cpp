// brindlebox settings [NAME [VALUE | --default]]: the user's stored audio and MIDI settings, as
// the drivers read them from the machine's registry (the machine root keeps them between runs).
//
// Looking at the settings and putting one back to its default touch only the registry: no
// machine starts, so nothing of the drivers runs and writes a value meanwhile. A new buffer
// size is stored through the device-control interface, as the control panel stores it (the
// kernel takes the new block size); the other values are written to the registry alone, where
// the drivers read them each time.
#include <cstdint>
#include <memory>
#include <optional>

#include "tools/brindlebox/commands.h"
#include "tools/brindlebox/settings_table.h"

namespace brindlebox {
namespace {

struct SettingsOptions {
    std::string name;
    std::optional<long long> value;
    bool toDefault = false;
};

// Stores the buffer size through the device-control interface of the running machine, as the
// control panel does: the value is stored either way; the result says whether the kernel took
// the block size.
bool StoreBufferSize(BoxMachine& box, const SettingInfo& s, DWORD value) {
    box.mx4().setBufferMillisecs(box.handle(), static_cast<std::int32_t>(value));
    return StoredValue(s) == value;
}

// The checks before anything runs: the message for CannotRun, or empty.
std::string Refusal(const SettingsOptions& options, const SettingInfo* chosen) {
    if (options.name.empty()) {
        if (options.toDefault)
            return "name the setting to put back to its default: brindlebox settings NAME "
                   "--default (the settings are " +
                   SettingNames() + ")";
        return {};
    }
    if (!chosen) return "no setting \"" + options.name + "\"; the settings are " + SettingNames();
    if (options.value && options.toDefault) return "give either a new value or --default, not both";
    if (options.value && (*options.value < chosen->minimum || *options.value > chosen->maximum))
        return Format(
            "%s takes %s (its default is %lu); give a value in that range, or "
            "--default to put it back",
            chosen->name, AllowedValues(*chosen).c_str(),
            static_cast<unsigned long>(chosen->fallback));
    return {};
}

int RunSettings(const Globals& globals, const SettingsOptions& options) {
    const SettingInfo* chosen = options.name.empty() ? nullptr : FindSetting(options.name);
    const std::string refusal = Refusal(options, chosen);
    if (!refusal.empty()) return CannotRun(globals, "settings", refusal);
    UseMachineRoot(globals.root);

    Report report(globals.json);
    std::vector<const SettingInfo*> shown;
    if (chosen) {
        shown.push_back(chosen);
    } else {
        for (const SettingInfo& s : Settings()) shown.push_back(&s);
    }
    if (!chosen || (!options.value && !options.toDefault)) {
        ReportSettings(report, shown);
        report.Print();
        return report.exitStatus();
    }

    const DWORD before = ValueInEffect(*chosen);
    report.json()["changed"] = chosen->name;
    if (options.toDefault) {
        std::string error;
        const bool deleted = DeleteStored(*chosen, &error);
        report.Check("deleted", deleted, error);
        report.json()["default_restored"] = deleted;
        if (deleted)
            report.Line("changed", Format("%s back to its default, %lu (was %lu)", chosen->name,
                                          static_cast<unsigned long>(chosen->fallback),
                                          static_cast<unsigned long>(before)));
        ReportSettings(report, shown);
        report.Print();
        return report.exitStatus();
    }

    const auto value = static_cast<DWORD>(*options.value);
    const auto changedLine = [&] {
        report.Line("changed",
                    Format("%s from %lu to %lu", chosen->name, static_cast<unsigned long>(before),
                           static_cast<unsigned long>(ValueInEffect(*chosen))));
    };
    if (chosen->setter == Setter::kRegistry) {
        std::string error;
        report.Check("stored", StoreInRegistry(*chosen, value, &error), error);
        changedLine();
        ReportSettings(report, shown);
        report.Print();
        return report.exitStatus();
    }
    BoxMachine box;
    if (!StartMachine(box, globals.MachineOptions(), globals, "settings")) return 2;
    report.Check("stored", StoreBufferSize(box, *chosen, value));
    changedLine();
    ReportSettings(report, shown);
    return Finish(box, report);
}

}  // namespace

Command AddSettings(CLI::App& parent, const Globals& globals) {
    auto options = std::make_shared<SettingsOptions>();
    CLI::App* app = parent.add_subcommand(
        "settings",
        "Show the settings the drivers use (each with its range, whether it is stored or the "
        "default, and what it does), one of them, change one, or put one back to its default: "
        "BufferSizeMillisecs (1-50), IsRealTimeEnabled (0/1), MidiInChannel and "
        "MidiOutChannel (1-16), BeatClockPassThroughReceive and BeatClockPassThroughSend (0/1)");
    app->add_option("name", options->name, "The setting");
    app->add_option("value", options->value, "Its new value");
    app->add_flag("--default", options->toDefault,
                  "Delete the stored value, so that the drivers use the default");
    return {app, [&globals, options] { return RunSettings(globals, *options); }};
}

}  // namespace brindlebox
