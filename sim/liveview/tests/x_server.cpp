// The X test's programs: spawning with a bounded wait, the Xvfb server, the screenshot.
#include "sim/liveview/tests/x_server.h"

#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

extern char** environ;

namespace x11_test {
namespace {

using Clock = std::chrono::steady_clock;

// The process's environment with DISPLAY replaced.
std::vector<std::string> EnvironmentWith(const std::string& display) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    env.push_back("DISPLAY=" + display);
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts argv with `outFd` as its fd `childFd` (and standard error too when childFd is 1).
pid_t Spawn(std::vector<std::string> argv, const std::string& display, int outFd, int childFd) {
    std::vector<std::string> env = EnvironmentWith(display);
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> envp = Pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (childFd != 1) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, childFd);
    if (childFd == 1)
        posix_spawn_file_actions_adddup2(&actions, outFd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Reads from fd until it closes, `stop` returns true or the deadline passes.
template <typename Stop>
void ReadUntil(int fd, std::string* text, Clock::time_point deadline, Stop stop) {
    char buffer[4096];
    while (!stop(*text)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        text->append(buffer, static_cast<std::size_t>(n));
    }
}

// Waits for the process until the deadline; kills it after that. Its exit status, or -1.
int Reap(pid_t pid, Clock::time_point deadline) {
    int status = 0;
    while (Clock::now() < deadline) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

}  // namespace

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::filesystem::path candidate =
            std::filesystem::path(dirs.substr(start, end - start)) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return "";
}

Output Run(const std::vector<std::string>& argv, const std::string& display, int timeoutMs) {
    Output out;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return out;
    const pid_t pid = Spawn(argv, display, fds[1], 1);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        out.text = "cannot start " + argv[0];
        return out;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    ReadUntil(fds[0], &out.text, deadline, [](const std::string&) { return false; });
    close(fds[0]);
    out.status = Reap(pid, deadline);
    return out;
}

Xvfb::~Xvfb() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    Reap(pid_, Clock::now() + std::chrono::seconds(10));
}

bool Xvfb::Start(int width, int height, std::string* error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = "no pipe";
        return false;
    }
    if (fds[1] == 3) {  // a dup2 onto itself would keep the close-on-exec flag
        const int moved = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
        close(fds[1]);
        fds[1] = moved;
    }
    // -displayfd: the server picks a free display number and writes it to fd 3 once it listens.
    pid_ = Spawn({"Xvfb", "-displayfd", "3", "-screen", "0",
                  std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"},
                 "", fds[1], 3);
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        *error = "Xvfb did not start";
        return false;
    }
    std::string number;
    ReadUntil(fds[0], &number, Clock::now() + std::chrono::seconds(20),
              [](const std::string& text) { return text.find('\n') != std::string::npos; });
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        *error = "Xvfb told no display number within 20 s";
        return false;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
    return true;
}

bool TakeScreenshot(const std::string& display, const std::string& pngPath, Screenshot* shot,
                    std::string* error) {
    const Output out =
        Run({"sh", "-c", "xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > '" + pngPath + "'"},
            display, 20000);
    if (out.status != 0) {
        *error = "the screenshot failed: " + out.text;
        return false;
    }
    cairo_surface_t* png = cairo_image_surface_create_from_png(pngPath.c_str());
    const bool read = cairo_surface_status(png) == CAIRO_STATUS_SUCCESS;
    if (read) {
        cairo_surface_flush(png);
        shot->width = cairo_image_surface_get_width(png);
        shot->height = cairo_image_surface_get_height(png);
        const int stride = cairo_image_surface_get_stride(png);
        const unsigned char* data = cairo_image_surface_get_data(png);
        shot->pixels.resize(static_cast<std::size_t>(shot->width) *
                            static_cast<std::size_t>(shot->height));
        for (int y = 0; y < shot->height; ++y)
            for (int x = 0; x < shot->width; ++x)
                shot->pixels[static_cast<std::size_t>(y * shot->width + x)] =
                    reinterpret_cast<const std::uint32_t*>(data + y * stride)[x] & 0xFFFFFF;
    } else {
        *error = "the screenshot is no PNG image";
    }
    cairo_surface_destroy(png);
    std::filesystem::remove(pngPath);
    return read;
}

std::map<std::string, std::string> ShellValues(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (const auto eq = line.find('='); eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

std::string MissingPrograms() {
    std::string missing;
    for (const char* program : {"Xvfb", "xdotool", "xwd", "xwdtopnm", "pnmtopng"})
        if (FindProgram(program).empty()) missing += std::string(" ") + program;
    return missing;
}

std::string MissingProgramsMessage(const std::string& missing) {
    return "needs Xvfb (xvfb), xdotool, xwd (x11-apps) and xwdtopnm, pnmtopng (netpbm); "
           "not installed:" +
           missing;
}

}  // namespace x11_test
