#include "driver/midi/midi_log.h"

#include <stdio.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/win32/files.h"
#include "platform/win32/sync.h"
#include "platform/win32/system.h"

namespace marlmidi {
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

MidiLog::~MidiLog() {
    if (file_) CloseHandle(file_);
    if (ready_) CloseHandle(ready_);
}

HANDLE MidiLog::File() {
    std::call_once(openOnce_, [this] {
        if (GetFileAttributesA(kLogFlagPath) == INVALID_FILE_ATTRIBUTES) return;
        // The first log of the process creates the ready event, starts the file afresh if an
        // earlier process left it, and sets the event; any other waits for it and appends.
        // Without the event nothing tells who was first, so nobody empties the file.
        char name[64];
        snprintf(name, sizeof name, kLogReadyEventFormat, static_cast<unsigned>(processId_));
        HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, name);
        const bool first = ready && GetLastError() != ERROR_ALREADY_EXISTS;
        if (ready && !first) WaitForSingleObject(ready, INFINITE);
        char path[MAX_PATH];
        snprintf(path, sizeof path, kLogPathFormat, static_cast<unsigned>(processId_));
        const DWORD disposition =
            first && LeftByAnEarlierProcess(path) ? CREATE_ALWAYS : OPEN_ALWAYS;
        // Append access alone: every write lands at the end, whoever else wrote meanwhile.
        HANDLE file = CreateFileA(path, FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (first) SetEvent(ready);  // opened or not: the others decide for themselves
        if (file == INVALID_HANDLE_VALUE) {  // no file: no log, and nobody to tell
            if (ready) CloseHandle(ready);
            return;
        }
        ready_ = ready;
        file_ = file;
    });
    return file_;
}

void MidiLog::Write(const char* prefix, bool lineFeed, const char* format, va_list args) {
    HANDLE file = File();
    if (!file) return;
    // Formatted on the stack; a longer piece is formatted on the heap.
    const std::size_t prefixLength = std::strlen(prefix);
    const std::size_t tail = lineFeed ? 1 : 0;
    char stack[512];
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

void MidiLog::Line(int level, const char* format, ...) {
    if (!IsDue(level)) return;
    va_list args;
    va_start(args, format);
    Write(kLogLinePrefix, true, format, args);
    va_end(args);
}

void MidiLog::Bare(int level, const char* format, ...) {
    if (!IsDue(level)) return;
    va_list args;
    va_start(args, format);
    Write("", false, format, args);
    va_end(args);
}

namespace {

std::atomic<MidiLog*> gReplacement{nullptr};
std::mutex gProcessLogLock;
std::atomic<MidiLog*> gProcessLog{nullptr};

}  // namespace

MidiLog& TheLog() {
    if (MidiLog* replacement = gReplacement.load(std::memory_order_acquire)) return *replacement;
    if (MidiLog* log = gProcessLog.load(std::memory_order_acquire)) return *log;
    std::lock_guard guard(gProcessLogLock);
    if (!gProcessLog.load(std::memory_order_relaxed))
        gProcessLog.store(new MidiLog(GetCurrentProcessId()), std::memory_order_release);
    return *gProcessLog.load(std::memory_order_relaxed);
}

void ReplaceLog(MidiLog* log) {
    gReplacement.store(log, std::memory_order_release);
}

void CloseLog() {
    std::lock_guard guard(gProcessLogLock);
    delete gProcessLog.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace marlmidi
