// The brindlebox subcommands. Each adds itself to the program's command line and hands back
// what runs it; a run returns the exit status (0 when everything checked out, 1 when a check
// failed, 2 when the machine or the command could not start).
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "tools/brindlebox/box_machine.h"
#include "tools/brindlebox/report.h"

namespace brindlebox {

// The options every subcommand shares.
struct Globals {
    bool json = false;
    bool virtualTime = false;
    std::string root;  // the machine root; its registry keeps the settings between runs
    DriverFiles files;

    // A machine with the mixer in its normal state, on the chosen clock.
    BoxOptions MachineOptions() const;
};

struct Command {
    CLI::App* app = nullptr;
    std::function<int()> run;
};

Command AddDemo(CLI::App& parent, const Globals& globals);
Command AddStream(CLI::App& parent, const Globals& globals);
Command AddFirmware(CLI::App& parent, const Globals& globals);
Command AddMidi(CLI::App& parent, const Globals& globals);
Command AddSettings(CLI::App& parent, const Globals& globals);
Command AddStatus(CLI::App& parent, const Globals& globals);
Command AddScenario(CLI::App& parent, const Globals& globals);
Command AddPanel(CLI::App& parent, const Globals& globals);

// The text with every byte that is not UTF-8 replaced, so that it can go into the JSON report (a
// file name may hold any bytes).
std::string JsonText(const std::string& text);
// A command that cannot run (a bad argument or file): prints "brindlebox COMMAND: MESSAGE" (no
// COMMAND when it is empty) on
// standard error, or a JSON object with "ok" false and the "error", and returns 2.
int CannotRun(const Globals& globals, const char* command, const std::string& message);
// Starts the machine; on failure prints the reason (text or JSON) and returns false.
bool StartMachine(BoxMachine& box, const BoxOptions& options, const Globals& globals,
                  const char* command);
// Shuts the machine down (threads left running are a failed check), prints the report and
// returns the exit status: 0 when every check passed, else 1.
int Finish(BoxMachine& box, Report& report);

// The mixer's identifiers, firmware version, USB speed and port status and the driver's
// version, as the device-control interface reports them (and the speed from the mixer).
void ReportDevice(BoxMachine& box, Report& report);

// The HIDI output bytes the mixer received from this host from packet `fromSeq` on, in order
// (each packet's message bytes, one after another).
std::vector<std::uint8_t> MixerReceivedSince(bbsim_mixer* mixer, std::uint64_t fromSeq);
// The mixer's state now (all zero when it cannot be read).
bbsim_mixer_state MixerState(bbsim_mixer* mixer);
// Polls the condition on the machine's clock every millisecond; false after timeoutMs.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs);

// "96 frames (2.00 ms, buffer setting 8 ms)": a block's size in frames (one sample on every
// channel) and its length at 48 kHz, with the buffer-size setting it comes from.
std::string BlockSizeText(std::uint32_t blockFrames, std::int32_t bufferMillisecs);

// "1.2.100" for a version.
std::string VersionText(const MX4_version_t& version);

}  // namespace brindlebox
