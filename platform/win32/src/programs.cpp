// Starting programs and scripts of the machine: ShellExecuteA and CreateProcessA.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/dispatcher.h"
#include "platform/clock/machine_cpu.h"
#include "platform/win32/last_error.h"
#include "platform/win32/machine_root.h"
#include "platform/win32/src/handles.h"
#include "platform/win32/sync.h"
#include "platform/win32/system.h"

extern char** environ;

namespace {

constexpr int kStarted = 42;  // any value above 32 means success

HINSTANCE Result(int value) {
    return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(value));
}

HINSTANCE Fail(int result, DWORD error) {
    SetLastError(error);
    return Result(result);
}

bool EqualsIgnoringCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a | 0x20) : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b | 0x20) : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

bool IsScript(const std::string& path) {
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    const char* extension = path.c_str() + dot;
    return EqualsIgnoringCase(extension, ".bat") || EqualsIgnoringCase(extension, ".cmd");
}

// Splits a parameter string as the system's command-line rules do: blanks separate,
// double quotes group, 2n backslashes before a quote are n backslashes (the quote then
// groups), 2n+1 are n and a literal quote, "" inside quotes is a literal quote, and other
// backslashes are literal.
std::vector<std::string> SplitParameters(const char* text) {
    std::vector<std::string> args;
    if (!text) return args;
    const char* p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '\0') return args;
        std::string arg;
        bool quoted = false;
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
            if (*p == '\\') {
                std::size_t count = 0;
                while (*p == '\\') {
                    ++count;
                    ++p;
                }
                if (*p == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2) {
                        arg.push_back('"');
                        ++p;
                    }
                } else {
                    arg.append(count, '\\');
                }
            } else if (*p == '"') {
                if (quoted && p[1] == '"') {
                    arg.push_back('"');
                    p += 2;
                } else {
                    quoted = !quoted;
                    ++p;
                }
            } else {
                arg.push_back(*p++);
            }
        }
        args.push_back(std::move(arg));
    }
}

// The environment of the started program: ours, with the machine root it runs on.
std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> env;
    const std::string rootVariable = "BRINDLEBOX_ROOT=";
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, rootVariable.c_str(), rootVariable.size()) != 0) env.emplace_back(*e);
    }
    env.push_back(rootVariable + win32sim::MachineRoot());
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Where a program lives and how to run it: the host path, and the argument vector's head
// (the program itself, or the shell for a script). ERROR_SUCCESS or the system's error.
DWORD ResolveProgram(LPCSTR file, std::vector<std::string>* argv) {
    if (!file || file[0] == '\0') return ERROR_FILE_NOT_FOUND;
    win32sim::HostPath program;
    if (DWORD error = win32sim::MapWindowsPath(file, &program); error != ERROR_SUCCESS)
        return error;
    struct stat st;
    if (::stat(program.path.c_str(), &st) != 0) return win32sim::ErrorFromErrno(errno, program);
    if (!S_ISREG(st.st_mode)) return ERROR_NO_ASSOCIATION;
    if (::access(program.path.c_str(), X_OK) == 0) {
        argv->push_back(program.path);
    } else if (IsScript(program.path)) {
        *argv = {"/bin/sh", program.path};
    } else {
        return ERROR_NO_ASSOCIATION;
    }
    return ERROR_SUCCESS;
}

// The host folder for a Windows folder (c:\ when none is given).
DWORD ResolveFolder(LPCSTR directory, std::string* folder) {
    win32sim::HostPath mapped;
    struct stat st;
    if (DWORD error =
            win32sim::MapWindowsPath(directory && directory[0] ? directory : "c:\\", &mapped);
        error != ERROR_SUCCESS || ::stat(mapped.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ERROR_PATH_NOT_FOUND;
    *folder = mapped.path;
    return ERROR_SUCCESS;
}

// Starts the program; onExit (may be null) is told when it ends, on a reaper thread.
DWORD Spawn(std::vector<std::string> argv, const std::string& folder, std::function<void()> onExit,
            DWORD* processId = nullptr) {
    std::vector<std::string> env = ChildEnvironment();
    std::vector<char*> argPointers = Pointers(argv);
    std::vector<char*> envPointers = Pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t child = 0;
    int error;
    {
        // The program is a process of its own, free of where this machine runs its threads.
        machine::cpu::ScopedRelease free;
        error = ::posix_spawn(&child, argPointers[0], &actions, nullptr, argPointers.data(),
                              envPointers.data());
    }
    posix_spawn_file_actions_destroy(&actions);
    switch (error) {
        case 0:
            break;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOMEM:
        case EAGAIN:
            return ERROR_NOT_ENOUGH_MEMORY;
        case ENOEXEC:
            return ERROR_BAD_FORMAT;
        default:
            return ERROR_ACCESS_DENIED;
    }
    if (processId) *processId = static_cast<DWORD>(child);
    // Nobody waits for the program; this thread reaps it when it ends.
    std::thread([child, onExit = std::move(onExit)] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (onExit) onExit();
    }).detach();
    return ERROR_SUCCESS;
}

int ShellErrorFor(DWORD error) {
    switch (error) {
        case ERROR_PATH_NOT_FOUND:
            return SE_ERR_PNF;
        case ERROR_NO_ASSOCIATION:
            return SE_ERR_NOASSOC;
        case ERROR_ACCESS_DENIED:
            return SE_ERR_ACCESSDENIED;
        case ERROR_NOT_ENOUGH_MEMORY:
            return SE_ERR_OOM;
        case ERROR_BAD_FORMAT:
            return ERROR_BAD_FORMAT;
        default:
            return SE_ERR_FNF;
    }
}

}  // namespace

extern "C" HINSTANCE WINAPI ShellExecuteA(HWND, LPCSTR operation, LPCSTR file, LPCSTR parameters,
                                          LPCSTR directory, INT) {
    if (operation && !EqualsIgnoringCase(operation, "open"))
        return Fail(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
    std::vector<std::string> argv;
    if (DWORD error = ResolveProgram(file, &argv); error != ERROR_SUCCESS)
        return Fail(ShellErrorFor(error), error);
    std::string folder;
    if (DWORD error = ResolveFolder(directory, &folder); error != ERROR_SUCCESS)
        return Fail(SE_ERR_PNF, error);
    for (std::string& arg : SplitParameters(parameters)) argv.push_back(std::move(arg));
    if (DWORD error = Spawn(std::move(argv), folder, nullptr); error != ERROR_SUCCESS)
        return Fail(ShellErrorFor(error), error);
    return Result(kStarted);
}

extern "C" BOOL WINAPI CreateProcessA(LPCSTR applicationName, LPSTR commandLine,
                                      LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                                      LPVOID environment, LPCSTR directory, LPSTARTUPINFOA,
                                      LPPROCESS_INFORMATION processInformation) {
    if (!processInformation || environment || (!applicationName && !commandLine)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The command line's first word names the program (and is its own argument zero).
    std::vector<std::string> words = SplitParameters(commandLine);
    std::string program = applicationName ? applicationName : (words.empty() ? "" : words[0]);
    std::vector<std::string> argv;
    if (DWORD error = ResolveProgram(program.c_str(), &argv); error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    std::string folder;
    if (DWORD error = ResolveFolder(directory, &folder); error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    for (std::size_t i = 1; i < words.size(); ++i) argv.push_back(std::move(words[i]));

    // The process and its thread are waitable objects, signalled when the program ends.
    auto ended = std::make_shared<machine::Event>(true, false);
    HANDLE process = win32sim::InsertObject(ended, PROCESS_ALL_ACCESS);
    HANDLE thread = process ? win32sim::InsertObject(ended, THREAD_ALL_ACCESS) : nullptr;
    if (!thread) {
        if (process) CloseHandle(process);
        return FALSE;
    }
    DWORD processId = 0;
    if (DWORD error = Spawn(
            std::move(argv), folder, [ended] { ended->Set(); }, &processId);
        error != ERROR_SUCCESS) {
        CloseHandle(thread);
        CloseHandle(process);
        SetLastError(error);
        return FALSE;
    }
    processInformation->hProcess = process;
    processInformation->hThread = thread;
    processInformation->dwProcessId = processId;
    processInformation->dwThreadId = 0;
    return TRUE;
}
