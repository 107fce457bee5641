#include "driver/asio/control/diag_log.h"

#include <stdio.h>

#include <cstring>

#include "driver/asio/control/library_object.h"
#include "platform/win32/files.h"
#include "platform/win32/sync.h"
#include "platform/win32/system.h"

namespace {

// Whether the log file at path was left by an earlier process of the same identifier: one
// last written before this process began. What this process wrote, whichever of its libraries
// and however often they came and went, is of later date and stays.
bool LeftByAnEarlierProcess(const char* path) {
    WIN32_FILE_ATTRIBUTE_DATA file;
    FILETIME created, exited, kernel, user;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &file)) return false;  // none yet
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return false;
    const auto at = [](const FILETIME& time) {
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return at(file.ftLastWriteTime) < at(created);
}

}  // namespace

std::string uDebugLogPathFor(DWORD processId) {
    char path[MAX_PATH];
    snprintf(path, sizeof(path), kDebugLogPathFormat, static_cast<unsigned>(processId));
    return path;
}

ADiagnosticLog::ADiagnosticLog(DWORD processId) : processId_(processId) {}

ADiagnosticLog::~ADiagnosticLog() {
    if (file_) CloseHandle(file_);
    if (ready_) CloseHandle(ready_);
}

HANDLE ADiagnosticLog::File() {
    std::call_once(openOnce_, [this] {
        if (GetFileAttributesA(kDebugLogFlagPath) == INVALID_FILE_ATTRIBUTES) return;
        // The first log of the process to get here creates the ready event, starts the file
        // afresh if an earlier process left it, and sets the event; any other waits for it and
        // appends to what is there. Without the event nothing tells who was first, so nobody
        // empties the file. A library freed and loaded again is first again when no other
        // log holds the event, and finds the file its earlier self wrote.
        char name[64];
        snprintf(name, sizeof name, kDebugLogReadyEventFormat, static_cast<unsigned>(processId_));
        HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, name);
        const bool first = ready && GetLastError() != ERROR_ALREADY_EXISTS;
        if (ready && !first) WaitForSingleObject(ready, INFINITE);
        std::string path = uDebugLogPathFor(processId_);
        const DWORD disposition =
            first && LeftByAnEarlierProcess(path.c_str()) ? CREATE_ALWAYS : OPEN_ALWAYS;
        // Append access alone: every write lands at the end, whoever else wrote meanwhile.
        HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (first) SetEvent(ready);  // opened or not: the others decide for themselves
        if (file == INVALID_HANDLE_VALUE) {  // no folder or not writable: no log, nobody told
            if (ready) CloseHandle(ready);
            return;
        }
        ready_ = ready;
        file_ = file;
        path_ = std::move(path);
        isOpen_.store(true, std::memory_order_release);
    });
    return file_;
}

void ADiagnosticLog::Write(const char* prefix, bool lineFeed, const char* format,
                           va_list args) {
    HANDLE file = File();
    if (!file) return;
    // Formatted on the stack; a piece that does not fit (none of the library's lines do) is
    // formatted on the heap.
    const std::size_t prefixLength = std::strlen(prefix);
    const std::size_t tail = lineFeed ? 1 : 0;
    char stack[1024];
    std::memcpy(stack, prefix, prefixLength);
    const std::size_t room = sizeof stack - prefixLength - tail;
    va_list copy;
    va_copy(copy, args);
    const int length = vsnprintf(stack + prefixLength, room, format, copy);
    va_end(copy);
    if (length < 0) return;
    const std::size_t bytes = prefixLength + static_cast<std::size_t>(length) + tail;
    std::string heap;
    char* piece = stack;
    if (static_cast<std::size_t>(length) >= room) {
        heap.assign(bytes + 1, '\0');  // vsnprintf ends the text with a zero
        std::memcpy(heap.data(), prefix, prefixLength);
        vsnprintf(heap.data() + prefixLength, static_cast<std::size_t>(length) + 1, format, args);
        piece = heap.data();
    }
    if (lineFeed) piece[bytes - 1] = '\n';
    DWORD written = 0;
    WriteFile(file, piece, static_cast<DWORD>(bytes), &written, nullptr);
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
