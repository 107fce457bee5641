#include "driver/asio/control/diag_log.h"

#include "platform/win32/files.h"
#include "platform/win32/system.h"

std::string uDebugLogPathFor(DWORD processId) {
    char path[MAX_PATH];
    snprintf(path, sizeof(path), kDebugLogPathFormat, static_cast<unsigned>(processId));
    return path;
}

ADiagnosticLog::ADiagnosticLog(DWORD processId) : processId_(processId) {}

ADiagnosticLog::~ADiagnosticLog() {
    if (file_) fclose(file_);
}

FILE* ADiagnosticLog::Stream() {
    std::call_once(openOnce_, [this] {
        if (GetFileAttributesA(kDebugLogFlagPath) == INVALID_FILE_ATTRIBUTES) return;
        std::string path = uDebugLogPathFor(processId_);
        FILE* file = fopen(path.c_str(), "w");
        if (!file) return;  // no folder or not writable: no log, and nobody is told
        file_ = file;
        path_ = std::move(path);
        isOpen_.store(true, std::memory_order_release);
    });
    return file_;
}

void ADiagnosticLog::LineV(int level, const char* format, va_list args) {
    if (!IsDue(level)) return;
    FILE* file = Stream();
    if (!file) return;
    fputs(kDebugLogLinePrefix, file);
    fflush(file);
    vfprintf(file, format, args);
    fflush(file);
    fputs("\n", file);
    fflush(file);
}

void ADiagnosticLog::BareV(int level, const char* format, va_list args) {
    if (!IsDue(level)) return;
    FILE* file = Stream();
    if (!file) return;
    vfprintf(file, format, args);
    fflush(file);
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

}  // namespace

ADiagnosticLog& uProcessDiagnosticLog() {
    if (ADiagnosticLog* replacement = gReplacementLog.load(std::memory_order_acquire))
        return *replacement;
    // Never destroyed: lines may be written until the process ends, which closes the file.
    static ADiagnosticLog* log = new ADiagnosticLog(GetCurrentProcessId());
    return *log;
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
