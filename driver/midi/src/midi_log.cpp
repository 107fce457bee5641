/*
 * Writes the driver's log text to a file named after the process id, opened on first use and only
 * if a flag file exists. TheLog picks the log: a replacement if one is set, otherwise one created
 * on demand. Line adds a prefix and a line end, while Bare writes the text as it is.
 */
#include "driver/midi/midi_log.h"

#include <atomic>

#include "platform/win32/files.h"
#include "platform/win32/system.h"

namespace marlmidi {

MidiLog::~MidiLog() {
    if (file_) fclose(file_);
}

FILE* MidiLog::Stream() {
    // The flag file is looked for once per MidiLog, so creating it after the first due line has no
    // effect on that object.
    std::call_once(openOnce_, [this] {
        if (GetFileAttributesA(kLogFlagPath) == INVALID_FILE_ATTRIBUTES) return;
        char path[MAX_PATH];
        snprintf(path, sizeof path, kLogPathFormat, static_cast<unsigned>(processId_));
        file_ = fopen(path, "w");  // no file: no log, and nobody to tell
    });
    return file_;
}

void MidiLog::Write(const char* format, va_list args) {
    FILE* file = Stream();
    if (!file) return;
    vfprintf(file, format, args);
    fflush(file);
}

void MidiLog::Line(int level, const char* format, ...) {
    if (!IsDue(level)) return;
    FILE* file = Stream();
    if (!file) return;
    fputs(kLogLinePrefix, file);
    fflush(file);
    va_list args;
    va_start(args, format);
    Write(format, args);
    va_end(args);
    fputs("\n", file);
    fflush(file);
}

void MidiLog::Bare(int level, const char* format, ...) {
    if (!IsDue(level)) return;
    va_list args;
    va_start(args, format);
    Write(format, args);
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
