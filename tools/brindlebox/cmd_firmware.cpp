// brindlebox firmware: the mixer's and the library's embedded firmware versions, and an
// update of the virtual mixer from the embedded image or an image file, with a progress bar
// fed by the updater's progress callback.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "tools/brindlebox/commands.h"
#include "tools/brindlebox/progress.h"

namespace brindlebox {
namespace {

struct FirmwareOptions {
    std::optional<std::string> image;      // none: the embedded image
    std::string mixerVersion = "1.2.100";  // what the virtual mixer runs at the start
    bool showOnly = false;
};

// The updater's callback has no context argument: the bar of the update that runs.
Progress* gProgress = nullptr;
int gLastPercent = -1;

void MX4_CALLBACK OnProgress(const std::uint8_t* percent) {
    if (!percent) return;
    gLastPercent = *percent;
    if (gProgress) gProgress->Show(*percent / 100.0);
}

bool ParseVersion(const std::string& text, bbsim_mixer_config* config) {
    unsigned major = 0, minor = 0, build = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u%c", &major, &minor, &build, &end) != 3 || major > 255 ||
        minor > 255)
        return false;
    config->firmware_major = static_cast<std::uint8_t>(major);
    config->firmware_minor = static_cast<std::uint8_t>(minor);
    config->firmware_build = build;
    return true;
}

bool ReadFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

// The image file named by --image, read and checked as the updater will check it, so that a
// file that is empty, unreadable or not an image of this mixer is refused before the machine
// starts and nothing reaches the mixer. Empty with the reason on refusal.
std::string ReadImage(const std::string& path, std::vector<std::uint8_t>* image) {
    if (!ReadFile(path, image)) return "cannot read " + path;
    if (image->empty()) return path + " is empty, not a firmware image";
    if (bbsim_check_firmware_image(image->data(), image->size(), nullptr, nullptr, nullptr) !=
        BBSIM_OK)
        return path + " is not a firmware image of this mixer (" + bbsim_last_error() + ")";
    return {};
}

int RunFirmware(const Globals& globals, const FirmwareOptions& options) {
    BoxOptions machineOptions = globals.MachineOptions();
    if (!ParseVersion(options.mixerVersion, &machineOptions.mixer))
        return CannotRun(globals, "firmware",
                         "not a version (MAJOR.MINOR.BUILD): " + options.mixerVersion);
    std::vector<std::uint8_t> image;
    if (options.image) {
        const std::string refused = ReadImage(*options.image, &image);
        if (!refused.empty()) return CannotRun(globals, "firmware", refused);
    }
    BoxMachine box;
    if (!StartMachine(box, machineOptions, globals, "firmware")) return 2;
    Report report(globals.json);
    const Mx4Api& mx4 = box.mx4();
    MX4_handle_t h = box.handle();

    MX4_version_t before{}, embedded{};
    const bool haveBefore = mx4.getFirmwareVersion(h, &before) == MX4_SUCCESS;
    mx4.getFirmwareEmbeddedVersion(h, &embedded);
    report.Line("mixer firmware", haveBefore ? VersionText(before) : "not readable");
    report.Line("embedded", VersionText(embedded));
    report.json()["mixer_version_before"] = haveBefore ? Json(VersionText(before)) : Json(nullptr);
    report.json()["embedded_version"] = VersionText(embedded);
    report.Check("mixer version read", haveBefore);

    if (!options.showOnly) {
        const std::uint64_t writesBefore = MixerState(box.mixer()).flash_writes;
        std::int32_t result = MX4_FAILURE;
        {
            Progress progress("updating", !globals.json);
            gProgress = &progress;
            gLastPercent = -1;
            result = !options.image ? mx4.updateFirmwareFromEmbedded(h, &OnProgress)
                                    : mx4.updateFirmware(h, image.data(),
                                                         static_cast<std::uint32_t>(image.size()),
                                                         &OnProgress);
            gProgress = nullptr;
        }
        const std::uint64_t writes = MixerState(box.mixer()).flash_writes - writesBefore;
        MX4_version_t after{};
        // The mixer restarted with its new firmware; the library finds it again.
        const bool haveAfter =
            WaitUntil([&] { return mx4.getFirmwareVersion(h, &after) == MX4_SUCCESS; }, 10000);
        report.Line("image", !options.image
                                 ? std::string("embedded")
                                 : Format("%s (%zu bytes)", options.image->c_str(), image.size()));
        report.Line("update", Format("%s, %llu flash writes, last progress %d%%",
                                     result == MX4_SUCCESS ? "done" : "FAILED",
                                     static_cast<unsigned long long>(writes), gLastPercent));
        report.Line("mixer firmware", haveAfter ? VersionText(after) + " (after the update)"
                                                : std::string("not readable after the update"));
        Json& j = report.json();
        j["image"] = !options.image ? Json("embedded") : Json(JsonText(*options.image));
        j["updated"] = result == MX4_SUCCESS;
        j["flash_writes"] = writes;
        j["last_progress"] = gLastPercent;
        j["mixer_version_after"] = haveAfter ? Json(VersionText(after)) : Json(nullptr);
        report.Check("update", result == MX4_SUCCESS);
        report.Check("progress reached 100", gLastPercent == 100);
        report.Check("mixer answers after the update", haveAfter);
        if (!options.image && haveAfter)
            report.Check("mixer runs the embedded version", after.major == embedded.major &&
                                                                after.minor == embedded.minor &&
                                                                after.build == embedded.build);
    }
    return Finish(box, report);
}

}  // namespace

Command AddFirmware(CLI::App& parent, const Globals& globals) {
    auto options = std::make_shared<FirmwareOptions>();
    CLI::App* app = parent.add_subcommand(
        "firmware",
        "Show the mixer's and the embedded firmware versions and update the virtual mixer "
        "(from the embedded image, or from --image)");
    app->add_option("--image", options->image, "A firmware image file to update from")
        ->check(CLI::ExistingFile);
    app->add_option("--mixer-version", options->mixerVersion,
                    "The firmware the virtual mixer runs at the start (MAJOR.MINOR.BUILD)");
    app->add_flag("--show", options->showOnly, "Only show the versions");
    return {app, [&globals, options] { return RunFirmware(globals, *options); }};
}

}  // namespace brindlebox
