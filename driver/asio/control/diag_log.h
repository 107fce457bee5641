// The diagnostic log: one plain-text file per process, written only on machines where a
// developer has switched it on by creating the flag file.
//
// Every line has a level (1 errors and notable events, 2 tracing, 3 detail) and is written
// when the process's threshold is at least that level. The threshold starts at 2; the
// driver-status monitor lowers it to 0 when the flag file is absent, after which a log call
// costs one comparison. The file is opened (mode "w") the first time a line is due: only if
// the flag file exists, and only if its folder exists (the folder is never created). That
// decision is made once per process. A line (or a bare fragment) is written in one piece and
// flushed at once, so that the log survives a crash of the host and lines from several threads
// never run into each other; the process's end closes the file.
#pragma once

#include <stdio.h>

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>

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

    // A line: the prefix, the formatted text and a line feed, written and flushed as one.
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
    FILE* Stream();

    const DWORD processId_;
    std::atomic<int> threshold_{kInitialLogThreshold};
    std::once_flag openOnce_;
    FILE* file_ = nullptr;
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
