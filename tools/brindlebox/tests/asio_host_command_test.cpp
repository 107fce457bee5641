// The test host's program as a user runs it: a driver name that is not installed, and bad
// arguments, are refused with exit status 2 and a message that says what to do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/brindlebox/tests/run_command.h"

namespace {

using brindleboxtest::CommandResult;

CommandResult RunAsioHost(const brindleboxtest::TempFolder& root, std::vector<std::string> args) {
    args.insert(args.begin(), {ASIO_HOST, "--root", root.path()});
    return brindleboxtest::RunCommand(args);
}

TEST(AsioHostCommand, ADriverThatIsNotInstalledListsTheInstalledOnes) {
    brindleboxtest::TempFolder root;
    const CommandResult run = RunAsioHost(root, {"--driver", "No Such Driver", "--seconds", "0.1"});
    EXPECT_EQ(run.exitStatus, 2) << run.out << run.err;
    for (const char* says :
         {"no driver \"No Such Driver\"", "installed: \"Marl Brindlebox\"", "--driver NAME"})
        EXPECT_NE(run.err.find(says), std::string::npos) << says << "\n" << run.err;
    EXPECT_EQ(run.out.find("loopback"), std::string::npos) << "no session ran:\n" << run.out;
}

TEST(AsioHostCommand, ABadArgumentExitsWithTwo) {
    brindleboxtest::TempFolder root;
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;  // on standard error
    };
    const Case cases[] = {
        {{"--seconds", "0"}, 2, "--seconds"},
        {{"--buffer-ms", "51"}, 2, "--buffer-ms"},
        {{"--loopback-delay", "many"}, 2, "--loopback-delay"},
        {{"--no-such-option"}, 2, "--no-such-option"},
        {{"--help"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const CommandResult run = RunAsioHost(root, c.args);
        EXPECT_EQ(run.exitStatus, c.status) << run.out << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

}  // namespace
