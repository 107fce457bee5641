// brindlebox: the Marl Brindlebox drivers on a simulated machine with the virtual mixer.
//
//   brindlebox [demo]                 streams, moves controls, sends MIDI, reports
//   brindlebox help [SUBCOMMAND]      the help of the command or of one subcommand
//   brindlebox stream --play IN.wav --record OUT.wav
//   brindlebox firmware [--image FILE]
//   brindlebox midi [--move 22=100 ...]
//   brindlebox settings [NAME [VALUE | --default]]
//   brindlebox status [--no-mixer]
//   brindlebox scenario FILE.json
//   brindlebox panel [--snapshot DIR | --actions FILE.json]
//
// Every subcommand starts the machine (on the wall clock, or in virtual time with
// --virtual-time), plugs in the virtual mixer, installs the drivers as their installers do,
// does its work and prints a report (one JSON object with --json).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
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

// The subcommand of that name, or nullptr.
CLI::App* FindSubcommand(CLI::App& app, const std::string& name) {
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
        if (sub->get_name() == name) return sub;
    return nullptr;
}

bool IsHelpFlag(const std::string& arg) {
    return arg == "-h" || arg == "--help" || arg == "--help-all";
}

// The arguments with "demo" put in front when they name no subcommand, so that the demo's own
// options work without the word, as the demo is the default. Asking for the help keeps the
// command's help, not the demo's.
std::vector<std::string> WithDefaultSubcommand(CLI::App& app,
                                               std::vector<std::string> args) {
    for (const std::string& arg : args) {
        if (IsHelpFlag(arg)) return args;
        if (!arg.empty() && arg[0] != '-' && FindSubcommand(app, arg) != nullptr)
            return args;
    }
    args.insert(args.begin(), "demo");
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "The Marl Brindlebox drivers on a simulated machine with the virtual mixer: streams "
        "audio through the ASIO driver, talks to the mixer through the device-control "
        "interface and the MIDI driver, updates its firmware and runs scripted scenarios. "
        "Without a subcommand it runs the demo."};
    app.name("brindlebox");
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
        brindlebox::AddPanel(app, globals),    brindlebox::AddStatus(app, globals),
    };
    std::string helpFor;
    CLI::App* help = app.add_subcommand("help", "Show this help, or a subcommand's: help NAME");
    help->add_option("subcommand", helpFor, "The subcommand");

    std::vector<std::string> args(argv + 1, argv + argc);
    args = WithDefaultSubcommand(app, std::move(args));
    globals.json = std::find(args.begin(), args.end(), "--json") != args.end();
    try {
        // CLI11 takes the arguments last first.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // A bad argument exits with 2, as every other input this command cannot run with; only
        // asking for the help is a success.
        if (globals.json)
            return brindlebox::CannotRun(globals, "", std::string(e.what()) +
                                                          " (brindlebox --help lists the options)");
        app.exit(e);
        return 2;
    }
    if (help->parsed()) {
        if (helpFor.empty()) {
            std::printf("%s", app.get_formatter()
                                  ->make_help(&app, "brindlebox", CLI::AppFormatMode::Normal)
                                  .c_str());
            return 0;
        }
        CLI::App* named = FindSubcommand(app, helpFor);
        if (!named || named == help)
            return brindlebox::CannotRun(globals, "help",
                                         "no subcommand \"" + helpFor +
                                             "\": brindlebox --help lists them");
        std::printf("%s", named->get_formatter()
                              ->make_help(named, "brindlebox " + helpFor, CLI::AppFormatMode::Normal)
                              .c_str());
        return 0;
    }

    std::error_code ec;
    std::filesystem::create_directories(globals.root.empty() ? DefaultRoot() : globals.root, ec);
    if (ec)
        return brindlebox::CannotRun(globals, "", "cannot create the machine root: " + ec.message());
    for (const brindlebox::Command& command : commands)
        if (command.app->parsed()) return command.run();
    return commands.front().run();
}
