// ShellExecuteA: starts programs and scripts of the machine.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/last_error.h"
#include "platform/win32/machine_root.h"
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

}  // namespace

extern "C" HINSTANCE WINAPI ShellExecuteA(HWND, LPCSTR operation, LPCSTR file, LPCSTR parameters,
                                          LPCSTR directory, INT) {
    if (operation && !EqualsIgnoringCase(operation, "open"))
        return Fail(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
    if (!file || file[0] == '\0') return Fail(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);

    win32sim::HostPath program;
    if (DWORD error = win32sim::MapWindowsPath(file, &program); error != ERROR_SUCCESS)
        return Fail(error == ERROR_PATH_NOT_FOUND ? SE_ERR_PNF : SE_ERR_FNF, error);
    struct stat st;
    if (::stat(program.path.c_str(), &st) != 0) {
        DWORD error = win32sim::ErrorFromErrno(errno, program);
        return Fail(error == ERROR_PATH_NOT_FOUND ? SE_ERR_PNF : SE_ERR_FNF, error);
    }
    if (!S_ISREG(st.st_mode)) return Fail(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);

    win32sim::HostPath folder;
    if (DWORD error =
            win32sim::MapWindowsPath(directory && directory[0] ? directory : "c:\\", &folder);
        error != ERROR_SUCCESS || ::stat(folder.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Fail(SE_ERR_PNF, ERROR_PATH_NOT_FOUND);

    std::vector<std::string> argv;
    if (::access(program.path.c_str(), X_OK) == 0) {
        argv.push_back(program.path);
    } else if (IsScript(program.path)) {
        argv = {"/bin/sh", program.path};
    } else {
        return Fail(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
    }
    for (std::string& arg : SplitParameters(parameters)) argv.push_back(std::move(arg));
    std::vector<std::string> env = ChildEnvironment();
    std::vector<char*> argPointers = Pointers(argv);
    std::vector<char*> envPointers = Pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.path.c_str());
    pid_t child = 0;
    int error = ::posix_spawn(&child, argPointers[0], &actions, nullptr, argPointers.data(),
                              envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    switch (error) {
        case 0:
            break;
        case ENOENT:
            return Fail(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
        case EACCES:
        case EPERM:
            return Fail(SE_ERR_ACCESSDENIED, ERROR_ACCESS_DENIED);
        case ENOMEM:
        case EAGAIN:
            return Fail(SE_ERR_OOM, ERROR_NOT_ENOUGH_MEMORY);
        case ENOEXEC:
            return Fail(ERROR_BAD_FORMAT, ERROR_BAD_FORMAT);
        default:
            return Fail(SE_ERR_ACCESSDENIED, ERROR_ACCESS_DENIED);
    }

    // Nobody waits for the program; this thread reaps it when it ends.
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return Result(kStarted);
}
