// Files and folders on Windows paths below the machine root.
#include "platform/win32/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/clock/objects.h"
#include "platform/win32/machine_root.h"
#include "platform/win32/src/devices.h"
#include "platform/win32/src/handles.h"
#include "platform/win32/sync.h"

#undef fopen  // this file implements the mapping and calls the host's fopen

namespace win32sim {
namespace {

constexpr DWORD kReadRights = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA;
constexpr DWORD kWriteRights = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;
constexpr DWORD kDeleteRights = GENERIC_ALL | DELETE;
constexpr DWORD kShareModes = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What one open of a file uses and what it lets later opens use: the sharing check the system
// makes when a file that is already open is opened again.
struct Sharing {
    DWORD uses;    // FILE_SHARE_READ, _WRITE and _DELETE for the kinds of access it was opened for
    DWORD shares;  // the share mode it was opened with

    static Sharing Of(DWORD desiredAccess, DWORD shareMode) {
        DWORD uses = 0;
        if (desiredAccess & kReadRights) uses |= FILE_SHARE_READ;
        if (desiredAccess & kWriteRights) uses |= FILE_SHARE_WRITE;
        if (desiredAccess & kDeleteRights) uses |= FILE_SHARE_DELETE;
        return {uses, shareMode & kShareModes};
    }
    // Whether this open and one that is already there can be open at once. An open for no data
    // access (attributes only) meets no one's share mode.
    bool CompatibleWith(const Sharing& open) const {
        if (uses == 0 || open.uses == 0) return true;
        return (uses & ~open.shares) == 0 && (open.uses & ~shares) == 0;
    }
};

// The opens of each host file (device and inode), for the sharing check: every open regular
// file's handle object holds an entry while it lives. Opens through the C runtime's streams
// take no part, as they share everything.
class OpenFiles {
public:
    using Key = std::pair<dev_t, ino_t>;
    using Entry = std::multimap<Key, Sharing>::iterator;

    static OpenFiles& Instance() {
        static OpenFiles* files = new OpenFiles;  // outlives every handle, including leaked ones
        return *files;
    }
    // Enters an open unless it conflicts with one already there.
    bool Enter(Key key, Sharing sharing, Entry* entry) {
        std::lock_guard guard(lock_);
        auto [first, last] = opens_.equal_range(key);
        for (auto it = first; it != last; ++it)
            if (!sharing.CompatibleWith(it->second)) return false;
        *entry = opens_.emplace(key, sharing);
        return true;
    }
    void Leave(Entry entry) {
        std::lock_guard guard(lock_);
        opens_.erase(entry);
    }

private:
    std::mutex lock_;
    std::multimap<Key, Sharing> opens_;
};

// An open host file behind a handle; the descriptor closes, and the open leaves the sharing
// check, with the last reference.
class HostFile final : public machine::Object {
public:
    HostFile(int fd, OpenFiles::Entry entry)
        : machine::Object(machine::ObjectType::File), fd_(fd), entry_(entry) {}
    ~HostFile() override {
        OpenFiles::Instance().Leave(entry_);
        ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
    OpenFiles::Entry entry_;
};

constexpr DWORD kUnsupportedFlags = FILE_FLAG_OVERLAPPED | FILE_FLAG_DELETE_ON_CLOSE;


BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The host file behind a handle with the handle's access mask, or null (ERROR_INVALID_HANDLE).
std::shared_ptr<HostFile> FileFromHandle(HANDLE handle, DWORD* access) {
    std::uint32_t mask = 0;
    auto file =
        std::dynamic_pointer_cast<HostFile>(machine::LookupHandle(FromHandle(handle), &mask));
    if (!file) SetLastError(ERROR_INVALID_HANDLE);
    *access = mask;
    return file;
}

bool MapOrFail(const char* path, HostPath* host) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    DWORD error = MapWindowsPath(path, host);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return false;
    }
    return true;
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Opens the host file for a disposition; *existed tells whether the file was there before and
// *truncate whether the disposition empties it, which waits for the sharing check.
int OpenForDisposition(const HostPath& host, int accessFlags, DWORD disposition, mode_t mode,
                       bool* existed, bool* truncate) {
    const char* path = host.path.c_str();
    *existed = true;
    *truncate = disposition == TRUNCATE_EXISTING || disposition == CREATE_ALWAYS;
    switch (disposition) {
        case CREATE_NEW:
            *existed = false;
            return ::open(path, accessFlags | O_CREAT | O_EXCL, mode);
        case OPEN_EXISTING:
        case TRUNCATE_EXISTING:
            return ::open(path, accessFlags);
        default:  // CREATE_ALWAYS, OPEN_ALWAYS: tell a new file from an existing one exactly
            for (int attempt = 0; attempt < 8; ++attempt) {
                int fd = ::open(path, accessFlags | O_CREAT | O_EXCL, mode);
                if (fd >= 0 || errno != EEXIST) {
                    *existed = false;
                    *truncate = false;
                    return fd;
                }
                fd = ::open(path, accessFlags);
                if (fd >= 0 || errno != ENOENT) return fd;  // else deleted meanwhile: again
            }
            errno = EBUSY;
            return -1;
    }
}

// Empties a file just opened; a handle without write access empties it through its path.
bool Truncate(int fd, int accessFlags, const HostPath& host) {
    if ((accessFlags & O_ACCMODE) != O_RDONLY) return ::ftruncate(fd, 0) == 0;
    return ::truncate(host.path.c_str(), 0) == 0;
}

// Reads or writes the whole count unless the end of the file comes first.
template <typename Transfer>
bool TransferAll(Transfer transfer, DWORD count, DWORD* done) {
    *done = 0;
    while (*done < count) {
        ssize_t n = transfer(*done, count - *done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        *done += static_cast<DWORD>(n);
    }
    return true;
}

std::int64_t OverlappedOffset(const OVERLAPPED* overlapped) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(overlapped->OffsetHigh) << 32) |
                                     overlapped->Offset);
}

void CompleteOverlapped(OVERLAPPED* overlapped, int fd, DWORD done) {
    overlapped->Internal = 0;
    overlapped->InternalHigh = done;
    ::lseek(fd, OverlappedOffset(overlapped) + done, SEEK_SET);
    if (overlapped->hEvent) SetEvent(overlapped->hEvent);
}

}  // namespace

}  // namespace win32sim

using namespace win32sim;

extern "C" {

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES,
                          DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
    if (IsDevicePath(fileName)) return OpenDevicePath(fileName, desiredAccess);

    const bool read = (desiredAccess & kReadRights) != 0;
    const bool write = (desiredAccess & kWriteRights) != 0;
    if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING ||
        (flagsAndAttributes & kUnsupportedFlags) != 0 ||
        (creationDisposition == TRUNCATE_EXISTING && !write)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    HostPath host;
    if (!MapOrFail(fileName, &host)) return INVALID_HANDLE_VALUE;
    if (host.isDriveRoot || IsDirectory(host.path)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }

    int accessFlags = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
    if (write && (desiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) == 0)
        accessFlags |= O_APPEND;  // append-only access
    if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) accessFlags |= O_DSYNC;
    const mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

    bool existed = false;
    bool truncate = false;
    int fd = OpenForDisposition(host, accessFlags, creationDisposition, mode, &existed, &truncate);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno, host));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        SetLastError(ERROR_IO_DEVICE);
        return INVALID_HANDLE_VALUE;
    }
    OpenFiles::Entry entry;
    if (!OpenFiles::Instance().Enter({st.st_dev, st.st_ino}, Sharing::Of(desiredAccess, shareMode),
                                     &entry)) {
        ::close(fd);  // refused before anything changed: the file stays as it was
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_shared<HostFile>(fd, entry);
    if (truncate && !Truncate(fd, accessFlags, host)) {
        SetLastError(ErrorFromErrno(errno, host));
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = InsertObject(std::move(file), desiredAccess);
    if (!handle) return INVALID_HANDLE_VALUE;  // the table is full; the error is set
    const bool reportsExisting =
        creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS;
    SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL WINAPI ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                     LPOVERLAPPED overlapped) {
    if (!bytesRead && !overlapped) return Fail(ERROR_INVALID_PARAMETER);
    if (bytesRead) *bytesRead = 0;
    DWORD access = 0;
    auto file = FileFromHandle(handle, &access);
    if (!file) return FALSE;
    if ((access & kReadRights) == 0) return Fail(ERROR_ACCESS_DENIED);
    if (!buffer && bytesToRead > 0) return Fail(ERROR_NOACCESS);
    auto* bytes = static_cast<char*>(buffer);
    const int fd = file->fd();
    DWORD done = 0;
    bool ok = overlapped
                  ? TransferAll(
                        [&](DWORD at, DWORD n) {
                            return ::pread(fd, bytes + at, n, OverlappedOffset(overlapped) + at);
                        },
                        bytesToRead, &done)
                  : TransferAll([&](DWORD at, DWORD n) { return ::read(fd, bytes + at, n); },
                                bytesToRead, &done);
    if (!ok) return Fail(errno == EISDIR ? ERROR_ACCESS_DENIED : ERROR_IO_DEVICE);
    if (bytesRead) *bytesRead = done;
    if (overlapped) {
        // A positioned read that starts at or past the end reports the end of the file.
        if (done == 0 && bytesToRead > 0) {
            overlapped->Internal = 0;
            overlapped->InternalHigh = 0;
            return Fail(ERROR_HANDLE_EOF);
        }
        CompleteOverlapped(overlapped, fd, done);
    }
    return TRUE;
}

BOOL WINAPI WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                      LPOVERLAPPED overlapped) {
    if (!bytesWritten && !overlapped) return Fail(ERROR_INVALID_PARAMETER);
    if (bytesWritten) *bytesWritten = 0;
    DWORD access = 0;
    auto file = FileFromHandle(handle, &access);
    if (!file) return FALSE;
    if ((access & kWriteRights) == 0) return Fail(ERROR_ACCESS_DENIED);
    if (!buffer && bytesToWrite > 0) return Fail(ERROR_NOACCESS);
    const auto* bytes = static_cast<const char*>(buffer);
    const int fd = file->fd();
    DWORD done = 0;
    bool ok = overlapped
                  ? TransferAll(
                        [&](DWORD at, DWORD n) {
                            return ::pwrite(fd, bytes + at, n, OverlappedOffset(overlapped) + at);
                        },
                        bytesToWrite, &done)
                  : TransferAll([&](DWORD at, DWORD n) { return ::write(fd, bytes + at, n); },
                                bytesToWrite, &done);
    if (bytesWritten) *bytesWritten = done;
    if (!ok || done < bytesToWrite) {
        HostPath none;
        return Fail(ok ? ERROR_DISK_FULL : ErrorFromErrno(errno, none));
    }
    if (overlapped) CompleteOverlapped(overlapped, fd, done);
    return TRUE;
}

BOOL WINAPI FlushFileBuffers(HANDLE handle) {
    DWORD access = 0;
    auto file = FileFromHandle(handle, &access);
    if (!file) return FALSE;
    if ((access & kWriteRights) == 0) return Fail(ERROR_ACCESS_DENIED);
    if (::fsync(file->fd()) != 0) return Fail(ERROR_IO_DEVICE);
    return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE handle, LPDWORD fileSizeHigh) {
    DWORD access = 0;
    auto file = FileFromHandle(handle, &access);
    if (!file) return INVALID_FILE_SIZE;
    struct stat st;
    if (::fstat(file->fd(), &st) != 0) {
        SetLastError(ERROR_IO_DEVICE);
        return INVALID_FILE_SIZE;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (fileSizeHigh) *fileSizeHigh = static_cast<DWORD>(size >> 32);
    const auto low = static_cast<DWORD>(size);
    if (low == INVALID_FILE_SIZE) SetLastError(NO_ERROR);  // tells success from failure
    return low;
}

DWORD WINAPI SetFilePointer(HANDLE handle, LONG distanceToMove, PLONG distanceToMoveHigh,
                            DWORD moveMethod) {
    DWORD access = 0;
    auto file = FileFromHandle(handle, &access);
    if (!file) return INVALID_SET_FILE_POINTER;
    std::int64_t distance = distanceToMove;
    if (distanceToMoveHigh) {
        distance = static_cast<std::int64_t>(
            (static_cast<std::uint64_t>(static_cast<DWORD>(*distanceToMoveHigh)) << 32) |
            static_cast<DWORD>(distanceToMove));
    }
    const int fd = file->fd();
    std::int64_t base = 0;
    if (moveMethod == FILE_CURRENT) {
        base = ::lseek(fd, 0, SEEK_CUR);
    } else if (moveMethod == FILE_END) {
        struct stat st;
        base = ::fstat(fd, &st) == 0 ? st.st_size : -1;
    } else if (moveMethod != FILE_BEGIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (base < 0) {
        SetLastError(ERROR_IO_DEVICE);
        return INVALID_SET_FILE_POINTER;
    }
    const std::int64_t target = base + distance;
    // Without a high part the result must fit 32 bits, or the caller could not see it.
    if (target < 0 || (!distanceToMoveHigh && target > 0xFFFFFFFELL)) {
        SetLastError(target < 0 ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (::lseek(fd, target, SEEK_SET) < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceToMoveHigh) *distanceToMoveHigh = static_cast<LONG>(target >> 32);
    const auto low = static_cast<DWORD>(target);
    if (low == INVALID_SET_FILE_POINTER) SetLastError(NO_ERROR);
    return low;
}

BOOL WINAPI DeleteFileA(LPCSTR fileName) {
    HostPath host;
    if (!MapOrFail(fileName, &host)) return FALSE;
    if (host.isDriveRoot || IsDirectory(host.path)) return Fail(ERROR_ACCESS_DENIED);
    if (::unlink(host.path.c_str()) != 0) return Fail(ErrorFromErrno(errno, host));
    return TRUE;
}

BOOL WINAPI CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES) {
    HostPath host;
    if (!MapOrFail(pathName, &host)) return FALSE;
    if (host.isDriveRoot) return Fail(ERROR_ACCESS_DENIED);
    if (::mkdir(host.path.c_str(), 0777) != 0)
        return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFromErrno(errno, host));
    return TRUE;
}

BOOL WINAPI RemoveDirectoryA(LPCSTR pathName) {
    HostPath host;
    if (!MapOrFail(pathName, &host)) return FALSE;
    if (host.isDriveRoot) return Fail(ERROR_ACCESS_DENIED);
    struct stat st;
    if (::lstat(host.path.c_str(), &st) != 0) return Fail(ErrorFromErrno(errno, host));
    if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
    if (::rmdir(host.path.c_str()) != 0) return Fail(ErrorFromErrno(errno, host));
    return TRUE;
}

DWORD WINAPI GetFileAttributesA(LPCSTR fileName) {
    HostPath host;
    if (!MapOrFail(fileName, &host)) return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (::stat(host.path.c_str(), &st) != 0) {
        SetLastError(ErrorFromErrno(errno, host));
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    return (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

BOOL WINAPI GetFileAttributesExA(LPCSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel,
                                 LPVOID fileInformation) {
    if (infoLevel != GetFileExInfoStandard || !fileInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HostPath host;
    if (!MapOrFail(fileName, &host)) return FALSE;
    struct statx st;
    if (::statx(AT_FDCWD, host.path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) {
        SetLastError(ErrorFromErrno(errno, host));
        return FALSE;
    }
    // 100-nanosecond intervals since 1601-01-01.
    const auto time = [](const struct statx_timestamp& t) {
        const auto ticks = static_cast<std::uint64_t>(t.tv_sec) * 10000000u + t.tv_nsec / 100u +
                           116444736000000000ull;
        return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    };
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(fileInformation);
    const bool folder = S_ISDIR(st.stx_mode);
    data->dwFileAttributes = folder                    ? FILE_ATTRIBUTE_DIRECTORY
                             : (st.stx_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL
                                                       : FILE_ATTRIBUTE_READONLY;
    data->ftCreationTime = time((st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime);
    data->ftLastAccessTime = time(st.stx_atime);
    data->ftLastWriteTime = time(st.stx_mtime);
    const std::uint64_t size = folder ? 0 : st.stx_size;
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    return TRUE;
}

FILE* win32_fopen(const char* path, const char* mode) {
    if (!path || !mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) {
        errno = EINVAL;
        return nullptr;
    }
    HostPath host;
    if (DWORD error = MapWindowsPath(path, &host); error != ERROR_SUCCESS) {
        SetLastError(error);
        errno = error == ERROR_INVALID_NAME ? EINVAL : ENOENT;
        return nullptr;
    }
    if (host.isDriveRoot || IsDirectory(host.path)) {
        SetLastError(ERROR_ACCESS_DENIED);
        errno = EACCES;
        return nullptr;
    }
    // The host mode: the kind, then '+', 'b' and 'x' as given ('t', commit and the other
    // runtime-specific letters mean nothing here), always close-on-exec.
    std::string hostMode(1, mode[0]);
    for (const char* m = mode + 1; *m && *m != ','; ++m) {
        if (*m == '+' || *m == 'b' || *m == 'x') hostMode.push_back(*m);
    }
    hostMode.push_back('e');
    FILE* stream = ::fopen(host.path.c_str(), hostMode.c_str());
    if (!stream) SetLastError(ErrorFromErrno(errno, host));
    return stream;
}

}  // extern "C"
