#include "tools/brindlebox/tests/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace brindleboxtest {
namespace {

std::string ErrnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Reads the descriptor to its end from where it is.
void ReadAll(int fd, std::string* text) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return;
        }
    }
}

// Closes a descriptor once.
struct Fd {
    int fd = -1;
    ~Fd() { Close(); }
    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& args, int limitSeconds) {
    CommandResult result;
    if (args.empty()) {
        result.error = "no program to run";
        return result;
    }
    // Standard error: a temporary file, unlinked at once (the descriptor keeps it).
    std::string errTemplate =
        (std::filesystem::temp_directory_path() / "brindlebox-stderr-XXXXXX").string();
    Fd err;
    err.fd = ::mkostemp(errTemplate.data(), O_CLOEXEC);
    if (err.fd < 0) {
        result.error = ErrnoText("mkostemp");
        return result;
    }
    ::unlink(errTemplate.c_str());
    // Standard output: a pipe. Both ends close on exec; the child gets its copies by dup2.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.error = ErrnoText("pipe2");
        return result;
    }
    Fd readEnd{pipeFds[0]};
    Fd writeEnd{pipeFds[1]};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.fd, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.Close();  // the pipe ends when the child's copy closes
    if (spawned != 0) {
        result.error = "posix_spawn " + args[0] + ": " + std::strerror(spawned);
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    bool killed = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{readEnd.fd, POLLIN, 0};
        const int ready = killed ? ::poll(&p, 1, -1)
                                 : ::poll(&p, 1,
                                          static_cast<int>(std::max<long long>(
                                              0, static_cast<long long>(left.count()))));
        if (ready < 0) {
            if (errno == EINTR) continue;
            result.error = ErrnoText("poll");
            ::kill(pid, SIGKILL);
            break;
        }
        if (ready == 0) {
            // The bound ran out: the program hangs.
            ::kill(pid, SIGKILL);
            killed = true;
            result.error = "killed after " + std::to_string(limitSeconds) + " s";
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(readEnd.fd, buffer, sizeof buffer);
        if (n > 0) {
            result.out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            result.error = ErrnoText("waitpid");
            return result;
        }
    }
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exitStatus = 128 + WTERMSIG(status);
    if (::lseek(err.fd, 0, SEEK_SET) == 0) ReadAll(err.fd, &result.err);
    return result;
}

nlohmann::json ParseJson(const std::string& text) {
    return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

TempFolder::TempFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "brindlebox-test-XXXXXX").string();
    if (::mkdtemp(name.data())) path_ = name;
}

TempFolder::~TempFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempFolder::Write(const std::string& name, const std::string& contents) const {
    const std::string file = (std::filesystem::path(path_) / name).string();
    std::ofstream(file, std::ios::binary) << contents;
    return file;
}

}  // namespace brindleboxtest
