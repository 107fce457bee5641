// The MIDI driver's debug log: the same file as the device-control layer's log of the host
// process, written only where a developer switched logging on with the flag file.
//
// Every message has a level from 1 to 3 and is written when its level is at most the
// verbosity, which is fixed at 2. The file is opened by the first message that is due, and
// only if the flag file exists; that attempt is made once per process, and without a file
// nothing is written for the rest of it.
//
// The device-control library writes the same file with its own log, so both open it the same
// way: for appending and shared for writing, the first of them in the process emptying what an
// earlier process of the same identifier left and the other joining it as it is, told apart by
// the process's ready event. Only a file last written before the process began is an earlier
// process's; a driver freed and loaded again joins what the process wrote. Every message goes
// to the system in one write at the end of the file, so that no line of either library runs
// into or over another.
#pragma once

#include <cstdarg>
#include <mutex>

#include "driver/shared/process_log_file.h"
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
// Set once the log file is ready for appending; the device-control library's log uses the name.
inline constexpr char kLogReadyEventFormat[] = "MarlAsioLogDLL_%06x_ready";
inline constexpr int kLogVerbosity = 2;

class MidiLog {
public:
    explicit MidiLog(DWORD processId) : processId_(processId) {}
    ~MidiLog();
    MidiLog(const MidiLog&) = delete;
    MidiLog& operator=(const MidiLog&) = delete;

    static constexpr bool IsDue(int level) { return level <= kLogVerbosity; }

    // The prefix, the text and a line feed, written as one.
    void Line(int level, const char* format, ...) MIDI_PRINTF_FORMAT(3, 4);
    // The text alone.
    void Bare(int level, const char* format, ...) MIDI_PRINTF_FORMAT(3, 4);

private:
    HANDLE File();
    // The prefix (may be empty), the formatted text and, for a line, a line feed, in one write.
    void Write(const char* prefix, bool lineFeed, const char* format, va_list args);

    const DWORD processId_;
    std::once_flag openOnce_;
    processlog::LogFile log_;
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
