#include "driver/shared/process_log_file.h"

#include <stdio.h>

#include <cstring>
#include <string>

#include "platform/win32/files.h"
#include "platform/win32/sync.h"
#include "platform/win32/system.h"

namespace processlog {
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

LogFile Open(const char* path, const char* readyEventName) {
    // The first log of the process to get here creates the ready event, starts the file afresh
    // if an earlier process left it, and sets the event; any other waits for it and appends to
    // what is there. Without the event nothing tells who was first, so nobody empties the
    // file. A library freed and loaded again is first again when no other log holds the event,
    // and finds the file its earlier self wrote.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, readyEventName);
    const bool first = ready && GetLastError() != ERROR_ALREADY_EXISTS;
    if (ready && !first) WaitForSingleObject(ready, INFINITE);
    const DWORD disposition = first && LeftByAnEarlierProcess(path) ? CREATE_ALWAYS : OPEN_ALWAYS;
    // Append access alone: every write lands at the end, whoever else wrote meanwhile.
    HANDLE file =
        CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (first) SetEvent(ready);  // opened or not: the others decide for themselves
    if (file == INVALID_HANDLE_VALUE) {
        if (ready) CloseHandle(ready);
        return {};
    }
    return {file, ready};
}

void Close(LogFile& log) {
    if (log.file) CloseHandle(log.file);
    if (log.ready) CloseHandle(log.ready);
    log = {};
}

void Write(HANDLE file, const char* prefix, bool lineFeed, const char* format, va_list args) {
    if (!file) return;
    // Formatted on the stack; a piece that does not fit (none of the libraries' lines do) is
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

}  // namespace processlog
