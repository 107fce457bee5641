// The X test's programs: a private Xvfb server on a display number it picks itself, commands run
// against it with their output and a bound on their time, and a screenshot of its screen.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace x11_test {

// The program's path on $PATH, or "".
std::string FindProgram(const std::string& name);
// The programs the X tests need (Xvfb, xdotool, xwd, xwdtopnm, pnmtopng) that are not on $PATH,
// each after a space; empty when all are there.
std::string MissingPrograms();
// Why a test that needs them cannot run, naming their packages and the missing ones.
std::string MissingProgramsMessage(const std::string& missing);

struct Output {
    int status = -1;   // exit status; -1 when it did not end in time or did not start
    std::string text;  // standard output and error
};
// Runs a program with DISPLAY set to `display`; it is killed after timeoutMs of wall-clock time.
Output Run(const std::vector<std::string>& argv, const std::string& display, int timeoutMs = 10000);

// An Xvfb server, ended (and waited for) when the object goes, whatever happened meanwhile.
class Xvfb {
public:
    Xvfb() = default;
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    // Starts the server on a free display number and waits (at most 20 s) until it takes
    // clients.
    bool Start(int width, int height, std::string* error);
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Polls `condition` on the wall clock (X is not on the machine's clock) every 20 ms, for at most
// `seconds`.
template <typename Condition>
bool WallClockWait(Condition condition, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// "KEY=value" lines (xdotool's --shell output) as a map.
std::map<std::string, std::string> ShellValues(const std::string& text);

// The server's screen as 0xRRGGBB pixels (xwd, then netpbm's converters to a PNG file, read back
// with Cairo); false when a program failed.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};
bool TakeScreenshot(const std::string& display, const std::string& pngPath, Screenshot* shot,
                    std::string* error);

}  // namespace x11_test
