// A progress bar on the terminal (standard error), redrawn in place. It draws nothing when
// standard error is not a terminal or the command prints JSON, so scripts see only the report.
#pragma once

#include <string>

namespace brindlebox {

class Progress {
public:
    Progress(std::string what, bool enabled);
    ~Progress() { Done(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // fraction: 0 to 1.
    void Show(double fraction);
    // Ends the bar's line.
    void Done();

private:
    std::string what_;
    bool enabled_;
    bool drawn_ = false;
    int lastPercent_ = -1;
};

}  // namespace brindlebox
