#include "platform/win32/machine_root.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/files.h"

namespace win32sim {
namespace {

std::mutex gRootLock;
std::string gRootOverride;  // empty: take the environment's choice

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string HomeFolder() {
    std::string home = Env("HOME");
    if (!home.empty()) return home;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/tmp";
}

std::string Absolute(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec) p = path;
    std::string text = p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::string EnvironmentRoot() {
    std::string root = Env("BRINDLEBOX_ROOT");
    if (!root.empty()) return root;
    std::string state = Env("XDG_STATE_HOME");
    if (!state.empty() && state[0] == '/') return state + "/brindlebox";
    return HomeFolder() + "/.local/state/brindlebox";
}

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameNameIgnoringCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size(); ++i) {
        if (b[i] == '\0' || Upper(a[i]) != Upper(b[i])) return false;
    }
    return b[i] == '\0';
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool IsForbiddenInName(unsigned char c) {
    return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' ||
           c == '*';
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The name under which `component` exists in `folder`: the exact name if present, else the
// first case-insensitive match in sorted order (a host folder may hold several); empty when
// nothing matches.
std::string FindEntry(const std::string& folder, const std::string& component) {
    if (Exists(folder + "/" + component)) return component;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return {};
    std::vector<std::string> matches;
    while (struct dirent* entry = readdir(dir)) {
        if (SameNameIgnoringCase(component, entry->d_name)) matches.emplace_back(entry->d_name);
    }
    closedir(dir);
    if (matches.empty()) return {};
    return *std::min_element(matches.begin(), matches.end());
}

}  // namespace

std::string MachineRoot() {
    std::lock_guard guard(gRootLock);
    if (!gRootOverride.empty()) return gRootOverride;
    return Absolute(EnvironmentRoot());
}

void SetMachineRoot(const std::string& path) {
    std::lock_guard guard(gRootLock);
    gRootOverride = path.empty() ? std::string() : Absolute(path);
}

bool IsDevicePath(const char* path) {
    return path && IsSeparator(path[0]) && IsSeparator(path[1]) &&
           (path[2] == '?' || path[2] == '.') && IsSeparator(path[3]);
}

DWORD MapWindowsPath(const char* windowsPath, HostPath* out) {
    *out = HostPath{};
    if (!windowsPath || windowsPath[0] == '\0') return ERROR_PATH_NOT_FOUND;
    const char* rest = windowsPath;
    char drive = 'c';
    if (((rest[0] >= 'a' && rest[0] <= 'z') || (rest[0] >= 'A' && rest[0] <= 'Z')) &&
        rest[1] == ':') {
        drive = static_cast<char>(rest[0] | 0x20);
        rest += 2;  // "c:name" is relative to the drive's current folder, its root here
    } else if (IsSeparator(rest[0]) && IsSeparator(rest[1])) {
        return ERROR_PATH_NOT_FOUND;  // UNC and device paths have no folder below the root
    }

    std::vector<std::string> components;
    std::string component;
    // Takes the component just read: "." and empty ones vanish, ".." goes up but never
    // above the drive's root.
    auto flush = [&]() -> DWORD {
        std::string name = std::move(component);
        component.clear();
        if (name.empty() || name == ".") return ERROR_SUCCESS;
        if (name == "..") {
            if (!components.empty()) components.pop_back();
            return ERROR_SUCCESS;
        }
        for (unsigned char c : name)
            if (IsForbiddenInName(c)) return ERROR_INVALID_NAME;
        components.push_back(std::move(name));
        return ERROR_SUCCESS;
    };
    for (const char* p = rest;; ++p) {
        if (*p == '\0' || IsSeparator(*p)) {
            if (DWORD error = flush(); error != ERROR_SUCCESS) return error;
            if (*p == '\0') break;
        } else {
            component.push_back(*p);
        }
    }

    std::string root = MachineRoot();
    std::string host = root + "/" + drive;
    if (drive == 'c' && !IsDirectory(host)) {
        std::error_code ec;
        std::filesystem::create_directories(host, ec);
    }
    if (!IsDirectory(host)) return ERROR_PATH_NOT_FOUND;

    bool folderExists = true;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) folderExists = folderExists && IsDirectory(host);
        std::string name = folderExists ? FindEntry(host, components[i]) : std::string();
        host += "/" + (name.empty() ? components[i] : name);
    }
    out->path = host;
    out->isDriveRoot = components.empty();
    out->parentExists = folderExists;
    return ERROR_SUCCESS;
}

bool HostToWindowsPath(const std::string& hostPath, std::string* windowsPath) {
    std::error_code ec;
    std::string root = MachineRoot();
    std::filesystem::path rootReal = std::filesystem::weakly_canonical(root, ec);
    if (ec) return false;
    std::filesystem::path real = std::filesystem::weakly_canonical(hostPath, ec);
    if (ec) return false;
    std::filesystem::path relative = real.lexically_relative(rootReal);
    auto it = relative.begin();
    if (relative.empty() || it == relative.end()) return false;
    std::string drive = it->string();
    if (drive.size() != 1 || drive[0] < 'a' || drive[0] > 'z') return false;
    std::string result = drive + ":";
    ++it;
    if (it == relative.end()) result += "\\";
    for (; it != relative.end(); ++it) result += "\\" + it->string();
    *windowsPath = result;
    return true;
}

DWORD ErrorFromErrno(int error, const HostPath& path) {
    switch (error) {
        case ENOENT:
            return path.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
        case ENOTDIR:
        case ELOOP:
            return ERROR_PATH_NOT_FOUND;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
            return ERROR_ACCESS_DENIED;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EBUSY:
        case ETXTBSY:
            return ERROR_SHARING_VIOLATION;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        default:
            return ERROR_IO_DEVICE;
    }
}

}  // namespace win32sim
