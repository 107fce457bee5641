// brindlebox status [--no-mixer]: a look at the mixer and the drivers that changes nothing: the
// mixer's identity, firmware and USB ports, its controls as it reports them to the
// all-controls request, the versions of the drivers, the kernel's stream state and
// statistics, and the settings as the drivers read them. Nothing streams, nothing is updated
// and no control is moved.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/shared/statistics_block.h"
#include "platform/win32/mmsystem.h"
#include "tools/asio-host/driver_library.h"
#include "tools/asio-host/kernel_probe.h"
#include "tools/brindlebox/commands.h"
#include "tools/brindlebox/hidi_collector.h"
#include "tools/brindlebox/settings_table.h"

namespace brindlebox {
namespace {

struct StatusOptions {
    bool noMixer = false;
};

// The mixer answers the all-controls request as it can; a request with no control change in
// reply is sent again after this long (as the control panel does), up to kRequests times.
constexpr DWORD kAnswerMs = 2000;
constexpr int kRequests = 3;
// The answer is complete once no HIDI message has come for this long.
constexpr DWORD kAnswerQuietMs = 250;

constexpr std::uint8_t kControlChange = 0xB0;

// A line that goes on with the one above, in its text column.
const std::string kContinued(21, ' ');

// What each controller is, in the control panel's words. The deck columns, left to right, are
// titled Deck 3, Deck 1, Deck 2 and Deck 4 and record to USB channels 1-2, 3-4, 5-6 and 7-8.
std::string ControlName(unsigned controller) {
    static const char* const kDecks[] = {"Deck 3", "Deck 1", "Deck 2", "Deck 4"};
    static const char* const kRecord[] = {"USB 1-2", "USB 3-4", "USB 5-6", "USB 7-8"};
    if (controller >= 21 && controller <= 32) {
        const unsigned column = (controller - 21) / 3;
        switch ((controller - 21) % 3) {
            case 0:
                return Format("%s phono sensitivity (0-15: 2.5 to 10 mV)", kDecks[column]);
            case 1:
                return Format("%s filter resonance", kDecks[column]);
            default:
                return Format("%s record source of %s (1 PH/CD, 2 POST)", kDecks[column],
                              kRecord[column]);
        }
    }
    if (controller >= 112 && controller <= 115)
        return Format("%s input (0 phono, 1 line)", kDecks[controller - 112]);
    switch (controller) {
        case 33:
            return "USB 11-12 record source (1 main mix, 2 mic 1, 3 mic 2)";
        case 39:
            return "flanger feedback (64 positive, 0 negative)";
        case 40:
            return "echo mode (0 echo, 64 hold, 32 low-cut, 96 low-cut hold)";
        case 41:
            return "filter mode (96 HP hi, 64 HP low, 32 LP hi, 0 LP low)";
        case 42:
            return "echo fader 1";
        case 43:
            return "echo fader 2";
        case 46:
            return "user button lighting (127 on, 0 off)";
        case 47:
            return "analog insert level (0 +4 dBu, 127 -10 dBV)";
        case 49:
            return "main out (0 stereo, 127 mono)";
        default:
            return "";
    }
}

std::size_t ArrivalCount() {
    return HidiCollector::Instance().Arrivals().size();
}

// Whether a control change came among the HIDI messages from `from` on.
bool ControlChangeSince(std::size_t from) {
    const std::vector<HidiArrival> arrivals = HidiCollector::Instance().Arrivals();
    for (std::size_t i = from; i < arrivals.size(); ++i)
        for (std::uint8_t b : arrivals[i].bytes)
            if (b == kControlChange) return true;
    return false;
}

// The control values in the HIDI messages from `from` on: every control change (status, then
// two data bytes), the later one of a controller winning.
std::map<unsigned, unsigned> ControlValuesSince(std::size_t from) {
    std::map<unsigned, unsigned> values;
    const std::vector<HidiArrival> arrivals = HidiCollector::Instance().Arrivals();
    for (std::size_t i = from; i < arrivals.size(); ++i) {
        const std::vector<std::uint8_t>& bytes = arrivals[i].bytes;
        for (std::size_t k = 0; k + 2 < bytes.size(); ++k) {
            if (bytes[k] != kControlChange || bytes[k + 1] >= 0x80 || bytes[k + 2] >= 0x80)
                continue;
            values[bytes[k + 1]] = bytes[k + 2];
            k += 2;
        }
    }
    return values;
}

// Asks the mixer for all its controls through the device-control interface and reports them
// as they arrive at its HIDI callback.
void ReportControls(BoxMachine& box, Report& report) {
    const Mx4Api& mx4 = box.mx4();
    MX4_handle_t h = box.handle();
    const std::size_t mark = ArrivalCount();
    mx4.setHidimsgCallback(h, &HidiCollector::OnRecord);
    bool answered = false;
    std::int32_t sent = MX4_SUCCESS;
    for (int i = 0; i < kRequests && !answered; ++i) {
        sent = mx4.getAllControls(h);
        if (sent != MX4_SUCCESS) continue;
        answered = WaitUntil([mark] { return ControlChangeSince(mark); }, kAnswerMs);
    }
    if (answered) {
        // The answer may take several messages: wait until they stop coming.
        for (std::size_t seen = ArrivalCount();
             WaitUntil([seen] { return ArrivalCount() != seen; }, kAnswerQuietMs);
             seen = ArrivalCount()) {
        }
    }
    mx4.setHidimsgCallback(h, nullptr);

    Json controls = Json::array();
    if (!answered) {
        report.Line(
            "controls",
            sent != MX4_SUCCESS
                ? Format("the all-controls request failed (%d)", sent)
                : Format(
                      "no answer to %s",
                      Counted(kRequests, "all-controls request", "all-controls requests").c_str()));
        report.json()["controls"] = controls;
        return;
    }
    const std::map<unsigned, unsigned> values = ControlValuesSince(mark);
    report.Line("controls", Counted(values.size(), "control", "controls") + " reported by the mixer");
    for (const auto& [controller, value] : values) {
        const std::string name = ControlName(controller);
        report.Line(Format("  control %u", controller),
                    name.empty() ? Format("%u", value) : Format("%-4u %s", value, name.c_str()));
        Json entry = {{"controller", controller}, {"value", value}};
        if (!name.empty()) entry["name"] = name;
        controls.push_back(entry);
    }
    report.json()["controls"] = controls;
}

// The mode the mixer runs in: its firmware, or its boot loader (waiting for an update).
bool ReportMode(BoxMachine& box, Report& report) {
    std::int32_t boot = 0;
    const bool known = box.mx4().isBootDevice(box.handle(), &boot) == MX4_SUCCESS;
    report.json()["device"]["boot_loader"] = known ? Json(boot != 0) : Json(nullptr);
    if (!known) {
        report.Line("mode", "not known: the boot-mode query failed");
        return false;
    }
    report.Line("mode", boot ? "boot loader: no firmware runs (brindlebox firmware installs one)"
                             : "running its firmware");
    return !boot;
}

// The ASIO drivers as a host finds them in the registry's ASIO list, each with the name and
// version its driver object gives (the object is made and released; it does not stream).
void ReportAsioDrivers(Report& report) {
    Json drivers = Json::array();
    const std::vector<std::string> names = asiohost::ListAsioDrivers();
    if (names.empty()) report.Line("ASIO driver", "none in the ASIO list");
    for (const std::string& name : names) {
        Json entry = {{"name", JsonText(name)}};
        asiohost::DriverLibrary library;
        std::string error;
        IASIO* driver = nullptr;
        if (library.Load(name, &error)) driver = library.CreateDriver(&error);
        if (!driver) {
            report.Line("ASIO driver", "\"" + name + "\": " + error);
            entry["error"] = JsonText(error);
            drivers.push_back(entry);
            continue;
        }
        char driverName[64] = {};
        driver->getDriverName(driverName);
        const long version = driver->getDriverVersion();
        driver->Release();
        report.Line("ASIO driver", Format("\"%s\" version %ld (%s)", driverName, version,
                                          library.libraryPath().c_str()));
        entry["driver_name"] = JsonText(driverName);
        entry["version"] = version;
        entry["library"] = JsonText(library.libraryPath());
        drivers.push_back(entry);
    }
    report.json()["drivers"]["asio"] = drivers;
}

// The drivers' versions, and the settings the device-control interface reads for its
// callers.
void ReportDrivers(BoxMachine& box, Report& report) {
    ReportAsioDrivers(report);
    MX4_version_t api{};
    if (box.mx4().getApiVersion(&api) == MX4_SUCCESS) {
        report.Line("device-control API", VersionText(api));
        report.json()["drivers"]["device_control_api"] = VersionText(api);
    }
    const UINT inputs = midiInGetNumDevs();
    const UINT outputs = midiOutGetNumDevs();
    MIDIINCAPSA caps{};
    if (inputs > 0 && midiInGetDevCapsA(0, &caps, sizeof caps) == MMSYSERR_NOERROR) {
        const std::string version =
            Format("%u.%u", caps.vDriverVersion >> 8, caps.vDriverVersion & 0xFF);
        report.Line("MIDI driver",
                    Format("\"%s\" version %s, %s and %s", caps.szPname, version.c_str(),
                           Counted(inputs, "input port", "input ports").c_str(),
                           Counted(outputs, "output port", "output ports").c_str()));
        report.json()["drivers"]["midi"] = {{"name", JsonText(caps.szPname)},
                                            {"version", version},
                                            {"inputs", inputs},
                                            {"outputs", outputs}};
    } else {
        report.Line("MIDI driver", Format("no MIDI input port (%s)",
                                          Counted(outputs, "output port", "output ports").c_str()));
        report.json()["drivers"]["midi"] = {{"inputs", inputs}, {"outputs", outputs}};
    }

    std::int32_t millisecs = 0;
    if (box.mx4().getBufferMillisecs(box.handle(), &millisecs) == MX4_SUCCESS) {
        report.Line("buffer setting", Format("%d ms (as the drivers read it)", millisecs));
        report.json()["drivers"]["buffer_millisecs"] = millisecs;
    }
    MX4_midi_beat_clock_t clock{};
    if (box.mx4().getMidiBeatClock(box.handle(), &clock) == MX4_SUCCESS) {
        report.Line("beat clock", Format("from MIDI clients to the mixer %s, from the mixer to "
                                         "MIDI clients %s",
                                         clock.receive ? "on" : "off", clock.send ? "on" : "off"));
        report.json()["drivers"]["beat_clock_receive"] = clock.receive != 0;
        report.json()["drivers"]["beat_clock_send"] = clock.send != 0;
    }
}

// The kernel driver's shared status block as a connection of its own sees it: whether it
// streams, its block size, the MIDI channels the drivers publish, and the streaming statistics
// it has counted since the mixer arrived (nobody clears them while nothing streams).
void ReportKernel(Report& report) {
    asiohost::KernelProbe probe;
    Json& kernel = report.json()["kernel"];
    if (!probe.Open()) {
        report.Line("kernel", "no device: the kernel driver has no mixer");
        kernel = nullptr;
        return;
    }
    const volatile isopump::AsioInfo* info = probe.info();
    const bool streaming = info->isStreamingEnabled != 0;
    const std::uint32_t clients = info->streamingClientCount;
    const std::uint64_t blocks = info->asioBlockCount;
    const std::int32_t blockFrames = info->blockFrames;
    const std::int32_t rate = info->sampleRate;
    report.Line("kernel", Format("%s, %s, %s since the stream last started",
                                 streaming ? "streaming" : "not streaming",
                                 Counted(clients, "streaming client", "streaming clients").c_str(),
                                 Counted(blocks, "block", "blocks").c_str()));
    report.Line("block size",
                Format("%s (%.2f ms) at %d Hz", Counted(blockFrames, "frame").c_str(),
                       rate > 0 ? blockFrames * 1000.0 / rate : 0.0, rate));
    const std::int32_t midiIn = info->midiInChannel;
    const std::int32_t midiOut = info->midiOutChannel;
    report.Line("MIDI channels",
                Format("in %d, out %d (as the drivers publish them)", midiIn, midiOut));

    std::uint32_t w[isopump::kStatisticsWords];
    for (std::size_t i = 0; i < isopump::kStatisticsWords; ++i)
        w[i] = info->StatisticsBlock.words[i];
    using namespace isopump;
    report.Line("statistics",
                Format("reads %u/%u/%u, writes %u/%u/%u, user slips %u, kern under/over %u/%u",
                       w[kStatCaptureOk], w[kStatCaptureError], w[kStatCaptureEmptyPackets],
                       w[kStatPlaybackOk], w[kStatPlaybackError], w[kStatPlaybackBadPackets],
                       w[kStatUserSlips], w[kStatKernelUnderruns], w[kStatKernelOverruns]));
    report.Text(kContinued +
                Format("rd errors req %x urb %x uframe %x, wr errors req %x urb %x uframe %x",
                       w[kStatReadRequestError], w[kStatReadUrbError], w[kStatReadUframeError],
                       w[kStatWriteRequestError], w[kStatWriteUrbError], w[kStatWriteUframeError]));
    report.Text(kContinued + Format("hidi packets %u, est. sample rate %u, generic flags %x",
                                    w[kStatHidiPackets], w[kStatSampleRate], w[kStatGenericFlags]));

    const auto history = [&w](std::size_t first) {
        Json values = Json::array();
        for (std::size_t i = 0; i < kStatHistoryLength; ++i) values.push_back(w[first + i]);
        return values;
    };
    kernel = {{"streaming", streaming},     {"streaming_clients", clients},
              {"blocks", blocks},           {"block_frames", blockFrames},
              {"sample_rate", rate},        {"midi_in_channel", midiIn},
              {"midi_out_channel", midiOut}};
    kernel["statistics"] = {
        {"reads", {w[kStatCaptureOk], w[kStatCaptureError], w[kStatCaptureEmptyPackets]}},
        {"writes", {w[kStatPlaybackOk], w[kStatPlaybackError], w[kStatPlaybackBadPackets]}},
        {"user_slips", w[kStatUserSlips]},
        {"kern_under", w[kStatKernelUnderruns]},
        {"kern_over", w[kStatKernelOverruns]},
        {"rd_req_error", w[kStatReadRequestError]},
        {"rd_urb_error", w[kStatReadUrbError]},
        {"rd_uframe_error", w[kStatReadUframeError]},
        {"rd_uframe_error_idxs", w[kStatReadUframeErrorIndexes]},
        {"wr_req_error", w[kStatWriteRequestError]},
        {"wr_urb_error", w[kStatWriteUrbError]},
        {"wr_uframe_error", w[kStatWriteUframeError]},
        {"unused_usb_rd_buf", w[kStatUnusedReadFrames]},
        {"pending_rd_frames", w[kStatPendingReadFrames]},
        {"est_sample_rate", w[kStatSampleRate]},
        {"hidi_packets", w[kStatHidiPackets]},
        {"pattern_mismatches", w[kStatPatternMismatches]},
        {"generic_flags", w[kStatGenericFlags]},
        {"uframe_samples", history(kStatUframeSamples)},
        {"usb_rd_frames", history(kStatReadFrames)},
        {"usb_leftover_rd_buf", history(kStatLeftoverFrames)},
        {"read_req_samples", history(kStatReadRequestSamples)}};
}

int RunStatus(const Globals& globals, const StatusOptions& options) {
    BoxOptions machineOptions = globals.MachineOptions();
    machineOptions.plugMixer = !options.noMixer;
    BoxMachine box;
    if (!StartMachine(box, machineOptions, globals, "status")) return 2;
    Report report(globals.json);

    ReportDevice(box, report);
    const bool present = report.json()["device"]["available"].get<bool>();
    if (present && ReportMode(box, report)) {
        ReportControls(box, report);
    } else {
        report.json()["controls"] = nullptr;
    }
    ReportDrivers(box, report);
    ReportKernel(report);
    ReportSettings(report, [] {
        std::vector<const SettingInfo*> all;
        for (const SettingInfo& s : Settings()) all.push_back(&s);
        return all;
    }());
    return Finish(box, report);
}

}  // namespace

Command AddStatus(CLI::App& parent, const Globals& globals) {
    auto options = std::make_shared<StatusOptions>();
    CLI::App* app = parent.add_subcommand(
        "status",
        "Show the mixer (identity, firmware, USB ports, its controls as it reports them) and "
        "the drivers (versions, the kernel's stream state and statistics, the settings as the "
        "drivers use them) without streaming, updating or moving anything");
    app->add_flag("--no-mixer", options->noMixer,
                  "Start the machine with the mixer unplugged, and show the drivers without it");
    return {app, [&globals, options] { return RunStatus(globals, *options); }};
}

}  // namespace brindlebox
