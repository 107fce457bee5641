#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "driver/shared/hidi_packet.h"
#include "tools/brindlebox/commands.h"

namespace brindlebox {
namespace {

// Host packets read from the mixer's record in one call.
constexpr std::size_t kPacketsAtOnce = 64;

}  // namespace

BoxOptions Globals::MachineOptions() const {
    BoxOptions options;
    options.clock = virtualTime ? BBSIM_CLOCK_VIRTUAL : BBSIM_CLOCK_REAL;
    options.root = root;
    options.files = files;
    return options;
}

std::string JsonText(const std::string& text) {
    return Json::parse(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace))
        .get<std::string>();
}

int CannotRun(const Globals& globals, const char* command, const std::string& message) {
    if (globals.json) {
        Json out = {{"ok", false}, {"error", JsonText(message)}};
        std::printf("%s\n", out.dump(2).c_str());
    } else {
        std::fprintf(stderr, "brindlebox%s%s: %s\n", *command ? " " : "", command,
                     message.c_str());
    }
    return 2;
}

bool StartMachine(BoxMachine& box, const BoxOptions& options, const Globals& globals,
                  const char* command) {
    std::string error;
    if (box.Start(options, &error)) return true;
    CannotRun(globals, command, error);
    return false;
}

int Finish(BoxMachine& box, Report& report) {
    const int left = box.Shutdown();
    report.json()["threads_left"] = left;
    report.Check("shutdown", left == 0, Format("%d machine threads still running", left));
    report.Print();
    return report.exitStatus();
}

std::vector<std::uint8_t> MixerReceivedSince(bbsim_mixer* mixer, std::uint64_t fromSeq) {
    std::vector<std::uint8_t> bytes;
    bbsim_packet packets[kPacketsAtOnce];
    // Reads in batches until one comes back short: 150 waiting packets arrive as 64, 64 and 22.
    // With exactly 128, a third read finds none and ends the loop.
    for (;;) {
        std::size_t count = 0;
        if (bbsim_mixer_read_host_packets(mixer, fromSeq, packets, kPacketsAtOnce, &count) !=
                BBSIM_OK ||
            count == 0)
            return bytes;
        for (std::size_t i = 0; i < count; ++i) {
            const bbsim_packet& packet = packets[i];
            // Moves on before the filter below, so skipped packets count as read; otherwise a full
            // batch of them would be fetched again forever.
            fromSeq = packet.seq + 1;
            if ((packet.flags & BBSIM_PACKET_REFUSED) ||
                packet.bytes[isopump::kHidiKindOffset] != isopump::kHidiKindOutput)
                continue;
            const std::uint8_t* data = &packet.bytes[isopump::kHidiDataOffset];
            // The first data byte is the message length and the message follows it: 3 copies
            // data[1] to data[3], while 200 is cut to 58.
            bytes.insert(bytes.end(), data + 1, data + 1 + std::min<std::uint8_t>(data[0], 58));
        }
        if (count < kPacketsAtOnce) return bytes;  // none left that had come by this read
    }
}

bbsim_mixer_state MixerState(bbsim_mixer* mixer) {
    bbsim_mixer_state state{};
    if (bbsim_mixer_get_state(mixer, &state) != BBSIM_OK) return {};
    return state;
}

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (!condition()) {
        // The unsigned difference survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32
        // ms. The condition gets one last try, as it may have come true since the loop's test.
        if (GetTickCount() - start >= timeoutMs) return condition();
        Sleep(1);
    }
    return true;
}

std::string BlockSizeText(std::uint32_t blockFrames, std::int32_t bufferMillisecs) {
    return Format("%u frames (%.2f ms, buffer setting %d ms)", blockFrames, blockFrames / 48.0,
                  static_cast<int>(bufferMillisecs));
}

std::string VersionText(const MX4_version_t& version) {
    return Format("%u.%u.%u", version.major, version.minor, version.build);
}

void ReportDevice(BoxMachine& box, Report& report) {
    const Mx4Api& mx4 = box.mx4();
    MX4_handle_t h = box.handle();
    Json& device = report.json()["device"];
    std::int32_t available = 0;
    mx4.isDeviceAvailable(h, &available);
    device["available"] = available != 0;
    if (!available) {
        report.Line("device", "no mixer");
        return;
    }
    std::uint32_t vendor = 0, product = 0;
    mx4.getVendorId(h, &vendor);
    mx4.getProductId(h, &product);
    MX4_version_t firmware{}, driver{};
    const bool haveFirmware = mx4.getFirmwareVersion(h, &firmware) == MX4_SUCCESS;
    mx4.getDriverVersion(h, &driver);
    MX4_usb_port_status_t port{};
    const bool havePort = mx4.getUsbPortStatus(h, &port) == MX4_SUCCESS;
    const bool high = box.mixer() && MixerState(box.mixer()).speed == BBSIM_SPEED_HIGH;

    // As the text shows them (and as USB identifiers are written): four hex digits.
    device["vendor_id"] = Format("%04X", vendor);
    device["product_id"] = Format("%04X", product);
    device["firmware"] = haveFirmware ? Json(VersionText(firmware)) : Json(nullptr);
    device["usb_speed"] = high ? "high" : "full";
    device["usb_port"] = havePort ? port.port : 0;
    device["other_host_port"] = havePort ? port.other_port : 0;
    // The kernel streaming driver answers with its own version.
    report.json()["kernel_driver_version"] = VersionText(driver);

    report.Line("device", Format("Marl Brindlebox, vendor %04X, product %04X", vendor, product));
    report.Line("firmware", haveFirmware ? VersionText(firmware) : "not readable");
    report.Line(
        "USB", Format("%s speed, mixer port %u%s", high ? "high" : "full", havePort ? port.port : 0,
                      havePort && port.other_port
                          ? Format(", another host on port %u", port.other_port).c_str()
                          : ", no other host"));
    report.Line("kernel driver", VersionText(driver));
}

}  // namespace brindlebox
