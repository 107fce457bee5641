#include "driver/asio/control/library_thread.h"

#include <atomic>
#include <new>

#include "driver/asio/control/diag_log.h"
#include "platform/win32/errors.h"
#include "platform/win32/module.h"

namespace {

std::atomic<int> gRunningThreads{0};

struct LibraryThreadStart {
    LPTHREAD_START_ROUTINE routine;
    LPVOID parameter;
    HMODULE module;  // the thread's own reference on the library
};

DWORD WINAPI LibraryThread(LPVOID parameter) {
    const LibraryThreadStart start = *static_cast<LibraryThreadStart*>(parameter);
    delete static_cast<LibraryThreadStart*>(parameter);
    const DWORD code = start.routine(start.parameter);
    gRunningThreads.fetch_sub(1, std::memory_order_acq_rel);
    // May unload the library: nothing of it runs after this call.
    FreeLibraryAndExitThread(start.module, code);
}

}  // namespace

HANDLE uCreateLibraryThread(LPTHREAD_START_ROUTINE routine, LPVOID parameter, LPDWORD threadId) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCSTR>(&LibraryThread), &module)) {
        const DWORD error = GetLastError();
        uDebugLog(1, "Cannot hold the library for a new thread, error %u",
                  static_cast<unsigned>(error));
        SetLastError(error);
        return nullptr;
    }
    auto* start = new (std::nothrow) LibraryThreadStart{routine, parameter, module};
    if (!start) {
        FreeLibrary(module);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    gRunningThreads.fetch_add(1, std::memory_order_acq_rel);
    HANDLE thread = CreateThread(nullptr, 0, LibraryThread, start, 0, threadId);
    if (!thread) {
        const DWORD error = GetLastError();
        gRunningThreads.fetch_sub(1, std::memory_order_acq_rel);
        delete start;
        FreeLibrary(module);
        SetLastError(error);
    }
    return thread;
}

int uRunningLibraryThreads() {
    return gRunningThreads.load(std::memory_order_acquire);
}
