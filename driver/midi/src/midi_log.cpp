#include "driver/midi/midi_log.h"

#include <stdio.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/win32/files.h"
#include "platform/win32/sync.h"
#include "platform/win32/system.h"

namespace marlmidi {
MidiLog::~MidiLog() {
    processlog::Close(log_);
}

HANDLE MidiLog::File() {
    std::call_once(openOnce_, [this] {
        if (GetFileAttributesA(kLogFlagPath) == INVALID_FILE_ATTRIBUTES) return;
        char name[64];
        snprintf(name, sizeof name, kLogReadyEventFormat, static_cast<unsigned>(processId_));
        char path[MAX_PATH];
        snprintf(path, sizeof path, kLogPathFormat, static_cast<unsigned>(processId_));
        log_ = processlog::Open(path, name);
    });
    return log_.file;
}

void MidiLog::Write(const char* prefix, bool lineFeed, const char* format, va_list args) {
    processlog::Write(File(), prefix, lineFeed, format, args);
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
    // Checked again under the lock, since another thread may have created the log after the
    // unlocked load.
    if (!gProcessLog.load(std::memory_order_relaxed))
        gProcessLog.store(new MidiLog(GetCurrentProcessId()), std::memory_order_release);
    return *gProcessLog.load(std::memory_order_relaxed);
}

// Ownership stays with the caller, who must replace the log again before destroying it.
void ReplaceLog(MidiLog* log) {
    gReplacement.store(log, std::memory_order_release);
}

// A later TheLog() creates a new log, and its "w" mode empties the file this process wrote before.
void CloseLog() {
    std::lock_guard guard(gProcessLogLock);
    delete gProcessLog.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace marlmidi
