#include "driver/asio/control/diag_log.h"

#include <cstring>

#include "driver/asio/control/library_object.h"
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
    // The prefix, the text and the line feed go out in one write, flushed at once: other
    // threads' lines and fragments fall between lines, never inside one. A line that does not
    // fit the stack buffer (none of the library's do) is formatted on the heap.
    constexpr std::size_t kPrefix = sizeof(kDebugLogLinePrefix) - 1;
    char stack[1024];
    std::memcpy(stack, kDebugLogLinePrefix, kPrefix);
    const std::size_t room = sizeof stack - kPrefix - 1;  // the last byte takes the line feed
    va_list copy;
    va_copy(copy, args);
    const int length = vsnprintf(stack + kPrefix, room, format, copy);
    va_end(copy);
    if (length < 0) return;
    const std::size_t bytes = kPrefix + static_cast<std::size_t>(length) + 1;
    if (static_cast<std::size_t>(length) < room) {
        stack[bytes - 1] = '\n';
        fwrite(stack, 1, bytes, file);
    } else {
        std::string line(bytes, '\0');
        std::memcpy(line.data(), kDebugLogLinePrefix, kPrefix);
        vsnprintf(line.data() + kPrefix, static_cast<std::size_t>(length) + 1, format, args);
        line[bytes - 1] = '\n';
        fwrite(line.data(), 1, bytes, file);
    }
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
