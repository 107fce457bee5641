// Runs the brindlebox program (or any program) as a user would from a shell, but without one:
// the arguments go to the program exactly as given, standard input is empty, and both outputs
// are kept. Standard error goes to an unlinked temporary file while standard output is read
// through a pipe, so neither can fill up and block the program.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace brindleboxtest {

struct CommandResult {
    // The program's exit status; 128 + the signal's number when a signal ended it; -1 when it
    // could not be run (then `error` says why).
    int exitStatus = -1;
    std::string out;
    std::string err;
    std::string error;
};

// Runs args[0] (a path) with the other arguments and the test's environment, and waits for it.
// A program still running after `limitSeconds` is killed (a safety bound against a hang; the
// result's error says so).
CommandResult RunCommand(const std::vector<std::string>& args, int limitSeconds = 300);

// The text as one JSON value; a discarded value (is_discarded()) when it is not JSON.
nlohmann::json ParseJson(const std::string& text);

// A fresh folder below the system's temporary folder, removed with everything in it when the
// object goes.
#ifdef BRINDLEBOX
// Runs the brindlebox program (in the tests that build it) in virtual time on the machine root
// `root`, with args after those two options: the subcommand and its arguments, and any other
// option for all subcommands.
inline CommandResult RunVirtualBrindlebox(const std::string& root, std::vector<std::string> args) {
    args.insert(args.begin(), {BRINDLEBOX, "--virtual-time", "--root", root});
    return RunCommand(args);
}
#endif

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    // Writes a file in the folder and returns its path.
    std::string Write(const std::string& name, const std::string& contents) const;

private:
    std::string path_;
};

}  // namespace brindleboxtest
