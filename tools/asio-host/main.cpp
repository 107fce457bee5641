// asio-host: one streaming session through the ASIO driver on a simulated machine whose
// virtual mixer loops its playback back to its capture, and the host's report.
//
//   asio-host [--buffer-ms N] [--seconds S] [--real-time] [--no-time-info] ...
//
// Exit status 0 when the host streamed and got its own output back bit for bit, 1 when it did
// not, 2 when it could not start: a bad argument, a driver that is not in the ASIO list, a
// machine that did not come up.
#include <stdlib.h>
#include <strings.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/asio-host/asio_host.h"
#include "tools/asio-host/driver_library.h"
#include "tools/asio-host/kernel_probe.h"
#include "tools/asio-host/loopback_machine.h"

namespace {

void PrintReport(const asiohost::HostReport& r, const asiohost::KernelProbe& probe) {
    std::printf("block size           %d samples (latencies: input %d, output %d)\n",
                static_cast<int>(r.blockSamples), static_cast<int>(r.inputLatency),
                static_cast<int>(r.outputLatency));
    std::printf("blocks               %llu (late %llu, time-outs %llu, position errors %llu)\n",
                static_cast<unsigned long long>(r.blocks),
                static_cast<unsigned long long>(r.lateBlocks),
                static_cast<unsigned long long>(r.timeouts),
                static_cast<unsigned long long>(r.positionErrors));
    std::printf(
        "reset requests       %llu (resets %llu, failed %llu, tried again %llu, new driver "
        "objects %llu)\n",
        static_cast<unsigned long long>(r.resetRequests), static_cast<unsigned long long>(r.resets),
        static_cast<unsigned long long>(r.failedResets),
        static_cast<unsigned long long>(r.resetRetries),
        static_cast<unsigned long long>(r.driverRecreations));
    std::printf("kernel               %llu blocks, %llu counted skipped\n",
                static_cast<unsigned long long>(probe.blockCount()),
                static_cast<unsigned long long>(probe.skippedBlocks()));
    if (r.loopback.roundTripFrames >= 0)
        std::printf("round trip           %lld frames (%.3f ms)%s\n",
                    static_cast<long long>(r.loopback.roundTripFrames),
                    static_cast<double>(r.loopback.roundTripFrames) / 48.0,
                    r.loopback.roundTripSteady ? "" : ", not the same in every segment");
    else
        std::printf("round trip           nothing came back\n");
    std::printf("loopback             %s: %llu samples checked, %llu mismatches\n",
                r.loopback.bitExact() ? "bit for bit" : "NOT bit for bit",
                static_cast<unsigned long long>(r.loopback.framesChecked),
                static_cast<unsigned long long>(r.loopback.mismatches));
    if (!r.loopback.firstMismatch.empty())
        std::printf("first mismatch       %s\n", r.loopback.firstMismatch.c_str());
    if (!r.error.empty()) std::printf("error                %s\n", r.error.c_str());
}

// Whether the driver is in the registry's ASIO list, as a host enumerates it (the registry
// does not tell case apart). When it is not, says which ones are.
bool IsInstalled(const std::string& driverName) {
    const std::vector<std::string> installed = asiohost::ListAsioDrivers();
    for (const std::string& name : installed)
        if (::strcasecmp(name.c_str(), driverName.c_str()) == 0) return true;
    if (installed.empty()) {
        std::fprintf(stderr, "asio-host: no driver \"%s\": the ASIO list is empty\n",
                     driverName.c_str());
        return false;
    }
    std::string names;
    for (const std::string& name : installed)
        names += (names.empty() ? "\"" : ", \"") + name + "\"";
    std::fprintf(stderr,
                 "asio-host: no driver \"%s\" in the ASIO list; installed: %s (choose one with "
                 "--driver NAME)\n",
                 driverName.c_str(), names.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Streams through the ASIO driver on a simulated machine with the virtual mixer "
        "in loopback and reports what the host saw."};
    int bufferMillisecs = 0;
    double seconds = 2.0;
    bool realTime = false;
    bool noTimeInfo = false;
    bool noOutputReady = false;
    unsigned loopbackDelay = asiohost::DefaultMixerConfig().loopback_delay_frames;
    std::string driverName = "Marl Brindlebox";
    std::string asioLibrary = ASIO_LIBRARY;
    std::string kernelDriver = ISOPUMP_LIBRARY;
    std::string controlPanel = CONTROL_PANEL_PROGRAM;
    std::string root;
    app.add_option("--buffer-ms", bufferMillisecs,
                   "Buffer-size setting to store first (1 to 50; 0 keeps the stored one)")
        ->check(CLI::Range(0, 50));
    app.add_option("--seconds", seconds, "Length of the session")->check(CLI::Range(0.1, 600.0));
    app.add_flag("--real-time", realTime, "Run the machine on the wall clock (default: virtual)");
    app.add_flag("--no-time-info", noTimeInfo, "Answer kAsioSupportsTimeInfo with 0");
    app.add_flag("--no-output-ready", noOutputReady, "Leave outputReady to the driver");
    app.add_option("--loopback-delay", loopbackDelay, "The mixer's loopback delay in frames")
        ->check(CLI::Range(0u, unsigned{BBSIM_MAX_LOOPBACK_DELAY_FRAMES}));
    app.add_option("--driver", driverName, "Name of the driver in the ASIO list");
    app.add_option("--library", asioLibrary, "The built ASIO library to install");
    app.add_option("--kernel-driver", kernelDriver, "The built kernel driver");
    app.add_option("--control-panel", controlPanel, "The built control-panel program to install");
    app.add_option("--root", root, "Machine root folder (default: a new temporary folder)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // The parser prints the help or the error; every bad argument exits with 2, like a
        // driver that is not installed. Only asking for the help is a success.
        return app.exit(e) == 0 ? 0 : 2;
    }

    bool ownRoot = false;
    if (root.empty()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "brindlebox-asio-host-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::fprintf(stderr, "asio-host: cannot create a machine root\n");
            return 2;
        }
        root = pattern;
        ownRoot = true;
    }

    int status = 0;
    {
        asiohost::LoopbackMachine machine;
        asiohost::LoopbackMachineOptions options;
        options.clock = realTime ? BBSIM_CLOCK_REAL : BBSIM_CLOCK_VIRTUAL;
        options.root = root;
        options.kernelDriverLibrary = kernelDriver;
        options.asioLibrary = asioLibrary;
        options.controlPanelProgram = controlPanel;
        options.loopbackDelayFrames = loopbackDelay;
        std::string error;
        if (!machine.Start(options, &error)) {
            std::fprintf(stderr, "asio-host: %s\n", error.c_str());
            status = 2;
        } else if (!IsInstalled(driverName)) {
            status = 2;
        } else {
            if (bufferMillisecs > 0 && machine.SetBufferMillisecs(bufferMillisecs) != MX4_SUCCESS)
                std::fprintf(stderr, "asio-host: the buffer size was not taken\n");
            asiohost::KernelProbe probe;
            probe.Open();
            asiohost::HostOptions hostOptions = asiohost::HostOptions::Loopback();
            hostOptions.driverName = driverName;
            hostOptions.supportsTimeInfo = !noTimeInfo;
            hostOptions.callOutputReady = !noOutputReady;
            asiohost::AsioHost host(hostOptions);
            const ASIOError started = host.Start();
            if (started == ASE_OK) {
                // The session lasts its length in the machine's time: a wait nothing ends early.
                const auto millis = static_cast<DWORD>(seconds * 1000.0);
                host.WaitFor([](const asiohost::HostReport&) { return false; }, millis);
            }
            host.Close();
            const asiohost::HostReport report = host.Report();
            std::printf("driver               %s (%s)\n", driverName.c_str(),
                        host.library().libraryPath().c_str());
            PrintReport(report, probe);
            probe.Close();
            if (started != ASE_OK || !report.loopback.bitExact()) status = 1;
        }
        const int left = machine.Shutdown();
        if (left != 0) std::fprintf(stderr, "asio-host: %d machine threads still running\n", left);
    }
    if (ownRoot) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return status;
}
