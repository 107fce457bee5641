/*
 * Writes each reported fault to standard error, then keeps a count and the latest text in one
 * locked log that the other functions read or clear.
 */
#include "platform/kernel/faults.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kernel {
namespace {
struct FaultLog {
    std::mutex lock;
    std::size_t count = 0;
    std::string last;
};
FaultLog& Log() {
    static auto* log = new FaultLog;  // lives until the process ends
    return *log;
}
}  // namespace

void ReportFault(const std::string& what) {
    std::fprintf(stderr, "kernel fault: %s\n", what.c_str());
    {
        std::lock_guard guard(Log().lock);
        ++Log().count;
        Log().last = what;
    }
    // Checked after the fault is printed and counted, so the message is out before the abort. Only
    // the first character matters.
    const char* abortOnFault = std::getenv("BRINDLEBOX_FAULT_ABORT");
    if (abortOnFault && abortOnFault[0] == '1') std::abort();
}

std::size_t FaultCount() {
    std::lock_guard guard(Log().lock);
    return Log().count;
}

std::string LastFault() {
    std::lock_guard guard(Log().lock);
    return Log().last;
}

void ResetFaults() {
    std::lock_guard guard(Log().lock);
    Log().count = 0;
    Log().last.clear();
}

}  // namespace kernel
