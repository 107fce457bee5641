// A diagnostic log of the test's own, switched on in the test's machine root, whose lines the
// test reads back.
#pragma once

#include <string>

#include "driver/asio/control/diag_log.h"
#include "platform/win32/tests/machine_root_fixture.h"

namespace controltest {

// Occurrences of a piece of text in another.
inline int CountIn(const std::string& haystack, const std::string& needle) {
    int count = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size()))
        ++count;
    return count;
}

class LogCapture {
public:
    static constexpr DWORD kProcessId = 0x1F4;

    explicit LogCapture(const win32sim::fixtures::TempMachineRoot& root) : root_(root) {
        root_.Write("c/temp/MarlEnableDebugLog.flag", "");
        root_.MakeFolder("c/temp/MarlAsioLog");
        uSetProcessDiagnosticLog(&log_);
    }
    ~LogCapture() { uSetProcessDiagnosticLog(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() const { return root_.Read("c/temp/MarlAsioLog/MarlAsioLogDLL_0001f4.log"); }
    // Occurrences of a piece of text in the log so far.
    int Count(const std::string& text) const { return CountIn(Text(), text); }
    // The log from this point on.
    std::string Since(std::size_t offset) const {
        const std::string all = Text();
        return offset < all.size() ? all.substr(offset) : std::string();
    }
    std::size_t Size() const { return Text().size(); }

private:
    const win32sim::fixtures::TempMachineRoot& root_;
    ADiagnosticLog log_{kProcessId};
};

}  // namespace controltest
