// The MIDI driver's debug log: the same file as the device-control layer's log of the host
// process, written only where a developer switched logging on with the flag file.
//
// Every message has a level from 1 to 3 and is written when its level is at most the
// verbosity, which is fixed at 2. The file is opened (mode "w") by the first message that is
// due, and only if the flag file exists; that attempt is made once per process, and without a
// file nothing is written for the rest of it. Every piece of a message is flushed at once.
#pragma once

#include <stdio.h>

#include <cstdarg>
#include <mutex>

#include "platform/win32/types.h"

#if defined(__GNUC__)
#define MIDI_PRINTF_FORMAT(formatIndex, firstArgument) \
    __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define MIDI_PRINTF_FORMAT(formatIndex, firstArgument)
#endif

namespace marlmidi {

inline constexpr char kLogFlagPath[] = "c:\\temp\\MarlEnableDebugLog.flag";
inline constexpr char kLogPathFormat[] = "c:\\temp\\MarlAsioLog\\MarlAsioLogDLL_%06x.log";
inline constexpr char kLogLinePrefix[] = "Brindlebox: ";
inline constexpr int kLogVerbosity = 2;

class MidiLog {
public:
    explicit MidiLog(DWORD processId) : processId_(processId) {}
    ~MidiLog();
    MidiLog(const MidiLog&) = delete;
    MidiLog& operator=(const MidiLog&) = delete;

    static constexpr bool IsDue(int level) { return level <= kLogVerbosity; }

    // The prefix, the text and a line feed, each written and flushed.
    void Line(int level, const char* format, ...) MIDI_PRINTF_FORMAT(3, 4);
    // The text alone.
    void Bare(int level, const char* format, ...) MIDI_PRINTF_FORMAT(3, 4);

private:
    FILE* Stream();
    void Write(const char* format, va_list args);

    const DWORD processId_;
    std::once_flag openOnce_;
    FILE* file_ = nullptr;
};

// The process's log (tests may put one of their own in its place; null returns to it).
MidiLog& TheLog();
void ReplaceLog(MidiLog* log);
// Closes the process's log when the library leaves the process; nothing logs after it.
void CloseLog();

}  // namespace marlmidi

// The driver's log calls: a line (prefix, text, line feed) or bare text.
#define MIDI_LOG(level, ...)                                                                  \
    do {                                                                                      \
        if (::marlmidi::MidiLog::IsDue(level)) ::marlmidi::TheLog().Line(level, __VA_ARGS__); \
    } while (0)
#define MIDI_TRACE(level, ...)                                                                \
    do {                                                                                      \
        if (::marlmidi::MidiLog::IsDue(level)) ::marlmidi::TheLog().Bare(level, __VA_ARGS__); \
    } while (0)
