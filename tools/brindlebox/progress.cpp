/*
 * Redraws a one-line bar on standard error whenever the whole percentage changes, and ends that
 * line once, however often it is told to finish.
 */
#include "tools/brindlebox/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace brindlebox {
namespace {

constexpr int kBarWidth = 40;

}  // namespace

Progress::Progress(std::string what, bool enabled)
    : what_(std::move(what)), enabled_(enabled && ::isatty(STDERR_FILENO) == 1) {}

void Progress::Show(double fraction) {
    if (!enabled_) return;
    const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    // Rounds down: 37 percent gives 37 * 40 / 100 = 14 cells, and only 100 percent fills all 40.
    const int filled = percent * kBarWidth / 100;
    std::fprintf(stderr, "\r%-12s [%s%s] %3d%%", what_.c_str(), std::string(filled, '#').c_str(),
                 std::string(kBarWidth - filled, '.').c_str(), percent);
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::Done() {
    if (!drawn_) return;
    std::fprintf(stderr, "\n");
    drawn_ = false;
}

}  // namespace brindlebox
