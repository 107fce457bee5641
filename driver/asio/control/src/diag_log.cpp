#include "driver/asio/control/diag_log.h"

#include <stdio.h>

#include <cstring>

#include "driver/asio/control/library_object.h"
#include "driver/shared/process_log_file.h"
#include "platform/win32/files.h"
#include "platform/win32/sync.h"
#include "platform/win32/system.h"

std::string uDebugLogPathFor(DWORD processId) {
    char path[MAX_PATH];
    snprintf(path, sizeof(path), kDebugLogPathFormat, static_cast<unsigned>(processId));
    return path;
}

ADiagnosticLog::ADiagnosticLog(DWORD processId) : processId_(processId) {}

ADiagnosticLog::~ADiagnosticLog() {
    processlog::Close(log_);
}

HANDLE ADiagnosticLog::File() {
    std::call_once(openOnce_, [this] {
        if (GetFileAttributesA(kDebugLogFlagPath) == INVALID_FILE_ATTRIBUTES) return;
        char name[64];
        snprintf(name, sizeof name, kDebugLogReadyEventFormat, static_cast<unsigned>(processId_));
        std::string path = uDebugLogPathFor(processId_);
        log_ = processlog::Open(path.c_str(), name);
        if (!log_.file) return;
        path_ = std::move(path);
        isOpen_.store(true, std::memory_order_release);
    });
    return log_.file;
}

void ADiagnosticLog::Write(const char* prefix, bool lineFeed, const char* format, va_list args) {
    processlog::Write(File(), prefix, lineFeed, format, args);
}

void ADiagnosticLog::LineV(int level, const char* format, va_list args) {
    if (!IsDue(level)) return;
    Write(kDebugLogLinePrefix, true, format, args);
}

void ADiagnosticLog::BareV(int level, const char* format, va_list args) {
    if (!IsDue(level)) return;
    Write("", false, format, args);
}

void ADiagnosticLog::Line(int level, const char* format, ...) {
    if (!IsDue(level)) return;
    va_list args;
    va_start(args, format);
    LineV(level, format, args);
    va_end(args);
}

void ADiagnosticLog::Bare(int level, const char* format, ...) {
    if (!IsDue(level)) return;
    va_list args;
    va_start(args, format);
    BareV(level, format, args);
    va_end(args);
}

const char* ADiagnosticLog::CurrentPath() const {
    return isOpen_.load(std::memory_order_acquire) ? path_.c_str() : "";
}

namespace {

std::atomic<ADiagnosticLog*> gReplacementLog{nullptr};

// The library's own log, for the process it runs in.
struct ALibraryLog : ADiagnosticLog {
    ALibraryLog() : ADiagnosticLog(GetCurrentProcessId()) {}
};
ALibraryObject<ALibraryLog> gLibraryLog;

}  // namespace

ADiagnosticLog& uProcessDiagnosticLog() {
    if (ADiagnosticLog* replacement = gReplacementLog.load(std::memory_order_acquire))
        return *replacement;
    return gLibraryLog.Get();
}

void uCloseProcessDiagnosticLog() {
    gLibraryLog.Free();
}

void uSetProcessDiagnosticLog(ADiagnosticLog* log) {
    gReplacementLog.store(log, std::memory_order_release);
}

void uDebugLog(int level, const char* format, ...) {
    ADiagnosticLog& log = uProcessDiagnosticLog();
    if (!log.IsDue(level)) return;
    va_list args;
    va_start(args, format);
    log.LineV(level, format, args);
    va_end(args);
}

void uDebugLogBare(int level, const char* format, ...) {
    ADiagnosticLog& log = uProcessDiagnosticLog();
    if (!log.IsDue(level)) return;
    va_list args;
    va_start(args, format);
    log.BareV(level, format, args);
    va_end(args);
}

void uSetLogThreshold(int threshold) {
    uProcessDiagnosticLog().SetThreshold(threshold);
}

int uGetLogThreshold() {
    return uProcessDiagnosticLog().Threshold();
}

const char* uCurrentLogPath() {
    return uProcessDiagnosticLog().CurrentPath();
}
