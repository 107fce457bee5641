// The diagnostic log: one plain-text file per process, written only on machines where a
// developer has switched it on by creating the flag file.
//
// Every line has a level (1 errors and notable events, 2 tracing, 3 detail) and is written
// when the process's threshold is at least that level. The threshold starts at 2; the
// driver-status monitor lowers it to 0 when the flag file is absent, after which a log call
// costs one comparison. The file is opened the first time a line is due: only if the flag file
// exists, and only if its folder exists (the folder is never created). That decision is made
// once per process.
//
// The MIDI driver, loaded into the same host, writes the same file with a log of its own. So
// the file is opened for appending and shared for writing: whichever of the two opens it first
// in the process empties what an earlier process of the same identifier left, and the other
// joins it as it is (a named event of the process tells them apart). A file last written before
// the process began is an earlier process's; one of later date is this process's own, which a
// library freed and loaded again joins too. A line (or a bare
// fragment) goes to the system in one write at the end of the file, never held in a buffer,
// so that the log survives a crash of the host and lines from both libraries and all threads
// never run into or over each other; the process's end closes the file.
#pragma once

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>

#include "driver/shared/process_log_file.h"
#include "platform/win32/types.h"

#if defined(__GNUC__)
#define MARL_PRINTF_FORMAT(formatIndex, firstArgument) \
    __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define MARL_PRINTF_FORMAT(formatIndex, firstArgument)
#endif

inline constexpr char kDebugLogFlagPath[] = "c:\\temp\\MarlEnableDebugLog.flag";
inline constexpr char kDebugLogPathFormat[] = "c:\\temp\\MarlAsioLog\\MarlAsioLogDLL_%06x.log";
inline constexpr char kDebugLogLinePrefix[] = "Brindlebox: ";
// The event that is set once the process's log file is ready for appending; every library
// that writes the file opens it by this name (with the process identifier, as in the path).
inline constexpr char kDebugLogReadyEventFormat[] = "MarlAsioLogDLL_%06x_ready";
inline constexpr int kInitialLogThreshold = 2;

// The log file's path for a process: its identifier as at least six lower-case hex digits.
std::string uDebugLogPathFor(DWORD processId);

// The state of one process's log. The library uses one per process (uProcessDiagnosticLog);
// tests make their own.
class ADiagnosticLog {
public:
    explicit ADiagnosticLog(DWORD processId);
    ~ADiagnosticLog();  // closes the file (the process-wide log is never destroyed)
    ADiagnosticLog(const ADiagnosticLog&) = delete;
    ADiagnosticLog& operator=(const ADiagnosticLog&) = delete;

    // Whether a line of this level would be written (the threshold is at least the level).
    bool IsDue(int level) const { return threshold_.load(std::memory_order_relaxed) >= level; }

    // A line: the prefix, the formatted text and a line feed, written as one.
    void Line(int level, const char* format, ...) MARL_PRINTF_FORMAT(3, 4);
    void LineV(int level, const char* format, va_list args);
    // A bare fragment: the formatted text alone.
    void Bare(int level, const char* format, ...) MARL_PRINTF_FORMAT(3, 4);
    void BareV(int level, const char* format, va_list args);

    int Threshold() const { return threshold_.load(std::memory_order_relaxed); }
    void SetThreshold(int threshold) { threshold_.store(threshold, std::memory_order_relaxed); }

    // The path of the open log file; empty while none is open.
    const char* CurrentPath() const;

private:
    // The log file, opened on the first call (the flag and folder decide); null without one.
    HANDLE File();
    // The prefix (may be empty), the formatted text and, for a line, a line feed, in one write.
    void Write(const char* prefix, bool lineFeed, const char* format, va_list args);

    const DWORD processId_;
    std::atomic<int> threshold_{kInitialLogThreshold};
    std::once_flag openOnce_;
    processlog::LogFile log_;
    std::string path_;
    std::atomic<bool> isOpen_{false};
};

// The process's log.
ADiagnosticLog& uProcessDiagnosticLog();
// Closes the library's log and frees it (the last step of the library's shut-down).
void uCloseProcessDiagnosticLog();
// Makes log the process's log until it is replaced again (tests use fresh logs this way);
// null returns to the process's own log.
void uSetProcessDiagnosticLog(ADiagnosticLog* log);

// The log routines every part of the library uses, on the process's log.
void uDebugLog(int level, const char* format, ...) MARL_PRINTF_FORMAT(2, 3);
void uDebugLogBare(int level, const char* format, ...) MARL_PRINTF_FORMAT(2, 3);
void uSetLogThreshold(int threshold);
int uGetLogThreshold();
// The open log file's Windows path ("" when the process has no log).
const char* uCurrentLogPath();
