// The process's one diagnostic log file, as both libraries of a host process write it: each
// opens it for appending alone, shared for reading, writing and deletion, and writes every line
// in one call, so that lines of both libraries and of every thread arrive whole and in the
// order written. The first of the process's logs to open it starts afresh a file that an
// earlier process with the same identifier left; the others join it as it is. They tell who is
// first by a named event of the process, which each keeps open with its file.
#pragma once

#include <cstdarg>

#include "platform/win32/types.h"

namespace processlog {

struct LogFile {
    HANDLE file = nullptr;   // null: no log
    HANDLE ready = nullptr;  // the process's ready event, kept as long as the file
};

// Opens the log file at `path`, with `readyEventName` naming the process's ready event. A
// missing folder or an unwritable file gives no log (and nobody to tell).
LogFile Open(const char* path, const char* readyEventName);
void Close(LogFile& log);

// Writes `prefix`, the formatted text and (with lineFeed) a line feed in one write.
void Write(HANDLE file, const char* prefix, bool lineFeed, const char* format, va_list args);

}  // namespace processlog
