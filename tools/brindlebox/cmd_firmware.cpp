// brindlebox firmware: the mixer's and the library's embedded firmware versions, and an
// update of the virtual mixer from the embedded image or an image file, with a progress bar
// fed by the updater's progress callback.
//
// The mixer keeps its flash in the machine root between runs, so it runs in the next run what
// this one left it with; --mixer-version gives it a new flash with that firmware instead.
//
// The updater writes whatever image it is given. The command shows both versions before it
// starts, and goes back to an older firmware only when told to (--allow-older): an older
// image is far more often a wrong file than a wish, and a mixer flashed back by mistake loses
// what the newer firmware fixed. The same version is written again, with a note: that is how a
// user repairs a firmware.
#include <cstdio>
#include <memory>
#include <optional>

#include "tools/brindlebox/commands.h"
#include "tools/brindlebox/firmware_file.h"
#include "tools/brindlebox/progress.h"

namespace brindlebox {
namespace {

struct FirmwareOptions {
    std::optional<std::string> image;         // none: the embedded image
    std::optional<std::string> mixerVersion;  // none: what the stored flash holds
    bool showOnly = false;
    bool allowOlder = false;
};

// The updater's callback has no context argument: the bar of the update that runs.
Progress* gProgress = nullptr;
// Stays -1 when an update makes no progress call, which sets that case apart from a reported 0.
int gLastPercent = -1;

// Records the percentage first and draws second, so the value is kept even when no bar is set. A
// null pointer leaves both the record and the bar as they were.
void MX4_CALLBACK OnProgress(const std::uint8_t* percent) {
    if (!percent) return;
    gLastPercent = *percent;
    // The bar takes a fraction: 45 becomes 0.45. Dividing by 100.0 matters, since an integer
    // division would give 0 for everything below 100.
    if (gProgress) gProgress->Show(*percent / 100.0);
}

// Fills the three firmware fields only when the whole text is valid; on false the config is
// unchanged.
bool ParseVersion(const std::string& text, bbsim_mixer_config* config) {
    unsigned major = 0, minor = 0, build = 0;
    char end = 0;
    // The trailing %c catches leftovers: "1.2.100" converts three items and passes, "1.2.100x"
    // converts four and "1.2" only two, so both are refused. Major and minor must fit the single
    // bytes they are stored in; without the limit 256 would be stored as 0.
    if (std::sscanf(text.c_str(), "%u.%u.%u%c", &major, &minor, &build, &end) != 3 || major > 255 ||
        minor > 255)
        return false;
    config->firmware_major = static_cast<std::uint8_t>(major);
    config->firmware_minor = static_cast<std::uint8_t>(minor);
    config->firmware_build = build;
    return true;
}

// What the mixer runs, as it reports it: its version, or none while only its boot loader runs
// (a flash left without a whole firmware).
struct MixerFirmware {
    bool readable = false;
    bool bootLoader = false;
    MX4_version_t version{};
};

MixerFirmware ReadMixerFirmware(const Mx4Api& mx4, MX4_handle_t h) {
    MixerFirmware f;
    f.readable = mx4.getFirmwareVersion(h, &f.version) == MX4_SUCCESS;
    std::int32_t boot = 0;
    f.bootLoader = f.readable && mx4.isBootDevice(h, &boot) == MX4_SUCCESS && boot != 0;
    return f;
}

std::string Describe(const MixerFirmware& f) {
    if (!f.readable) return "not readable";
    if (f.bootLoader) return "none: the boot loader runs (the flash holds no whole firmware)";
    return VersionText(f.version);
}

Json VersionJson(const MixerFirmware& f) {
    return f.readable && !f.bootLoader ? Json(VersionText(f.version)) : Json(nullptr);
}

int RunFirmware(const Globals& globals, const FirmwareOptions& options) {
    BoxOptions machineOptions = globals.MachineOptions();
    if (options.mixerVersion) {
        if (!ParseVersion(*options.mixerVersion, &machineOptions.mixer))
            return CannotRun(globals, "firmware",
                             "not a version (MAJOR.MINOR.BUILD): " + *options.mixerVersion);
        machineOptions.mixer.flash_file_replace = 1;  // a mixer that runs this firmware
    }
    std::vector<std::uint8_t> image;
    MX4_version_t imageVersion{};
    if (options.image) {
        const std::string refused = ReadImageFile(*options.image, &image, &imageVersion);
        if (!refused.empty()) return CannotRun(globals, "firmware", refused);
    }
    BoxMachine box;
    if (!StartMachine(box, machineOptions, globals, "firmware")) return 2;
    Report report(globals.json);
    const Mx4Api& mx4 = box.mx4();
    MX4_handle_t h = box.handle();

    const MixerFirmware before = ReadMixerFirmware(mx4, h);
    MX4_version_t embedded{};
    mx4.getFirmwareEmbeddedVersion(h, &embedded);
    report.Line("mixer firmware", Describe(before));
    report.Line("embedded", VersionText(embedded));
    report.Line("stored flash",
                box.flashFile().empty() ? "none (kept for this run only)" : box.flashFile());
    Json& j = report.json();
    j["mixer_version_before"] = VersionJson(before);
    j["boot_loader_before"] = before.bootLoader;
    j["embedded_version"] = VersionText(embedded);
    j["flash_file"] = box.flashFile().empty() ? Json(nullptr) : Json(JsonText(box.flashFile()));
    report.Check("mixer version read", before.readable);
    if (before.bootLoader && options.showOnly)
        report.Line("note", "an update gives the mixer a firmware again (brindlebox firmware)");
    if (options.showOnly) return Finish(box, report);

    const MX4_version_t target = options.image ? imageVersion : embedded;
    const std::string from = VersionText(before.version);
    report.Line("image", !options.image ? "embedded, " + VersionText(target)
                                        : Format("%s, %s (%s)", options.image->c_str(),
                                                 VersionText(target).c_str(),
                                                 Counted(image.size(), "byte").c_str()));
    j["image"] = !options.image ? Json("embedded") : Json(JsonText(*options.image));
    j["image_version"] = VersionText(target);
    // A mixer in its boot loader runs no firmware: any image is a step forward.
    const int change = before.bootLoader ? 1 : CompareVersions(target, before.version);
    j["version_change"] = change > 0 ? "newer" : change == 0 ? "same" : "older";
    if (change < 0 && !options.allowOlder) {
        box.Shutdown();
        return CannotRun(globals, "firmware",
                         Format("the image holds %s, older than the %s the mixer runs; nothing "
                                "was written (give --allow-older to go back to it)",
                                VersionText(target).c_str(), from.c_str()));
    }
    if (change == 0)
        report.Line("note", "the mixer already runs " + from + "; writing it again");
    else if (change < 0)
        report.Line("note", "this goes back from " + from + " to " + VersionText(target));

    const std::uint64_t writesBefore = MixerState(box.mixer()).flash_writes;
    std::int32_t result = MX4_FAILURE;
    {
        Progress progress(before.bootLoader ? "installing " + VersionText(target)
                                            : "updating " + from + " to " + VersionText(target),
                          !globals.json);
        gProgress = &progress;
        gLastPercent = -1;
        result = !options.image
                     ? mx4.updateFirmwareFromEmbedded(h, &OnProgress)
                     : mx4.updateFirmware(h, image.data(), static_cast<std::uint32_t>(image.size()),
                                          &OnProgress);
        gProgress = nullptr;
    }
    const bool updated = result == MX4_SUCCESS;
    const std::uint64_t writes = MixerState(box.mixer()).flash_writes - writesBefore;
    // The mixer restarted with its new firmware; the library finds it again.
    MixerFirmware after;
    const bool answers = WaitUntil(
        [&] {
            after = ReadMixerFirmware(mx4, h);
            return after.readable;
        },
        10000);
    std::string reason;
    if (!updated) {
        // The updater tells only that it failed. Where the image is the cause, the library's
        // check says why; otherwise what the mixer shows is all there is to go on.
        MX4_version_t ignored{};
        if (options.image) reason = ImageRefusal(image, &ignored);
        if (reason.empty())
            reason = writes == 0 ? "the updater stopped before it wrote to the flash"
                                 : "the updater stopped after " + Counted(writes, "flash write");
    }
    const std::string progressText =
        gLastPercent < 0 ? "no progress reported" : Format("progress reached %d%%", gLastPercent);
    report.Line(
        "update",
        updated ? Format("done, %s, %s", Counted(writes, "flash write").c_str(), progressText.c_str())
                : Format("FAILED: %s (%s, %s)", reason.c_str(),
                         Counted(writes, "flash write").c_str(), progressText.c_str()));
    report.Line("mixer firmware", answers ? Describe(after) + " (after the update)"
                                          : std::string("not readable after the update"));
    j["updated"] = updated;
    j["reason"] = updated ? Json(nullptr) : Json(reason);
    j["flash_writes"] = writes;
    j["last_progress_percent"] = gLastPercent < 0 ? Json(nullptr) : Json(gLastPercent);
    j["mixer_version_after"] = answers ? VersionJson(after) : Json(nullptr);
    j["boot_loader_after"] = answers && after.bootLoader;
    report.Check("update", updated, reason);
    report.Check("progress reached 100", gLastPercent == 100);
    report.Check("mixer answers after the update", answers);
    if (answers)
        report.Check(
            options.image ? "mixer runs the image's version" : "mixer runs the embedded version",
            !after.bootLoader && CompareVersions(after.version, target) == 0,
            "it runs " + Describe(after));
    if (!box.flashFile().empty()) {
        const bool stored = bbsim_mixer_save_flash(box.mixer()) == BBSIM_OK;
        report.Check("flash stored for the next run", stored, stored ? "" : bbsim_last_error());
    }
    return Finish(box, report);
}

}  // namespace

Command AddFirmware(CLI::App& parent, const Globals& globals) {
    auto options = std::make_shared<FirmwareOptions>();
    CLI::App* app = parent.add_subcommand(
        "firmware",
        "Show the mixer's and the embedded firmware versions and update the virtual mixer "
        "(from the embedded image, or from --image); the mixer keeps its flash in the machine "
        "root between runs");
    app->add_option("--image", options->image, "A firmware image file to update from")
        ->check(CLI::ExistingFile);
    app->add_option("--mixer-version", options->mixerVersion,
                    "Give the mixer a new flash with this firmware (MAJOR.MINOR.BUILD) in place "
                    "of the one it kept, and run from there");
    app->add_flag("--allow-older", options->allowOlder,
                  "Update even when the image holds an older firmware than the mixer runs");
    app->add_flag("--show", options->showOnly, "Only show the versions");
    return {app, [&globals, options] { return RunFirmware(globals, *options); }};
}

}  // namespace brindlebox
