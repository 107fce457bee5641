// brindlebox: the Marl Brindlebox drivers on a simulated machine with the virtual mixer.
//
//   brindlebox [demo]                 streams, moves controls, sends MIDI, reports
//   brindlebox stream --play IN.wav --record OUT.wav
//   brindlebox firmware [--image FILE]
//   brindlebox midi [--move 22=100 ...]
//   brindlebox settings [NAME [VALUE]]
//   brindlebox scenario FILE.json
//   brindlebox panel [--snapshot DIR | --actions FILE.json]
//
// Every subcommand starts the machine (on the wall clock, or in virtual time with
// --virtual-time), plugs in the virtual mixer, installs the drivers as their installers do,
// does its work and prints a report (one JSON object with --json).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/include/brindlebox_sim.h"
#include "tools/brindlebox/commands.h"

namespace {

// The machine root the machine would use with no --root ("" when it cannot be told).
std::string DefaultRoot() {
    std::size_t length = 0;
    if (bbsim_machine_root(nullptr, 0, &length) != BBSIM_OK) return {};
    std::string root(length + 1, '\0');
    if (bbsim_machine_root(root.data(), root.size(), &length) != BBSIM_OK) return {};
    root.resize(length);
    return root;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "The Marl Brindlebox drivers on a simulated machine with the virtual mixer: streams "
        "audio through the ASIO driver, talks to the mixer through the device-control "
        "interface and the MIDI driver, updates its firmware and runs scripted scenarios. "
        "Without a subcommand it runs the demo."};
    app.set_help_all_flag("--help-all", "Every subcommand's help");
    brindlebox::Globals globals;
    globals.files.kernelDriver = ISOPUMP_LIBRARY;
    globals.files.asioLibrary = ASIO_LIBRARY;
    globals.files.midiLibrary = MIDI_LIBRARY;
    globals.files.controlPanelProgram = CONTROL_PANEL_PROGRAM;
    app.add_flag("--json", globals.json, "Print one JSON object with the report's figures");
    app.add_flag("--virtual-time", globals.virtualTime,
                 "Run the machine in virtual time (as fast as it can, the same order of events)");
    app.add_option("--root", globals.root,
                   "Machine root folder: its drives and registry, where the settings stay "
                   "(default: " +
                       DefaultRoot() + ")");
    app.add_option("--kernel-driver", globals.files.kernelDriver, "The built kernel driver");
    app.add_option("--asio-library", globals.files.asioLibrary, "The built ASIO library");
    app.add_option("--midi-library", globals.files.midiLibrary, "The built MIDI driver");
    app.add_option("--control-panel", globals.files.controlPanelProgram,
                   "The built control-panel program");
    app.require_subcommand(0, 1);
    // Options given before or after the subcommand's name both count.
    app.fallthrough();

    std::vector<brindlebox::Command> commands = {
        brindlebox::AddDemo(app, globals),     brindlebox::AddStream(app, globals),
        brindlebox::AddFirmware(app, globals), brindlebox::AddMidi(app, globals),
        brindlebox::AddSettings(app, globals), brindlebox::AddScenario(app, globals),
        brindlebox::AddPanel(app, globals),
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // The parser prints the help or the error. A bad argument exits with 2, as every other
        // input this command cannot run with; only asking for the help is a success.
        return app.exit(e) == 0 ? 0 : 2;
    }

    std::error_code ec;
    std::filesystem::create_directories(globals.root.empty() ? DefaultRoot() : globals.root, ec);
    if (ec) {
        std::fprintf(stderr, "brindlebox: cannot create the machine root: %s\n",
                     ec.message().c_str());
        return 2;
    }
    for (const brindlebox::Command& command : commands)
        if (command.app->parsed()) return command.run();
    return commands.front().run();  // the demo
}
