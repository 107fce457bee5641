#include "platform/win32/src/registry_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/machine_root.h"
#include "platform/win32/registry.h"
#include "platform/win32/registry_store.h"

namespace win32sim {
namespace registry {
namespace {

const char* HiveName(Hive hive) {
    switch (hive) {
        case Hive::ClassesRoot:
            return "HKEY_CLASSES_ROOT";
        case Hive::CurrentUser:
            return "HKEY_CURRENT_USER";
        case Hive::LocalMachine:
            return "HKEY_LOCAL_MACHINE";
    }
    return "";
}

std::string StoreFolder() {
    return MachineRoot() + "/registry";
}
std::string StoreFile(Hive hive) {
    return StoreFolder() + "/" + HiveName(hive) + ".reg";
}
std::string LockFile(Hive hive) {
    return StoreFolder() + "/" + HiveName(hive) + ".lock";
}

// The whole content of the store file; a missing file reads as empty. False when the file
// exists but cannot be read (or is not a file).
bool ReadStore(const std::string& path, std::string* text, FILETIME* changed) {
    text->clear();
    if (changed) *changed = FILETIME{0, 0};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        text->resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < text->size()) {
            ssize_t n = ::read(fd, text->data() + done, text->size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        text->resize(done);
        if (changed) {
            // 100-nanosecond intervals since 1601-01-01.
            const auto ticks = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 10000000u +
                               static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100u +
                               116444736000000000ull;
            *changed = FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        }
    }
    ::close(fd);
    return ok;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces the store file: the new content goes to a temporary file that is renamed over it.
bool ReplaceStore(Hive hive, const Key& content) {
    const std::string target = StoreFile(hive);
    const std::string temporary = target + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, Serialize(content, HiveName(hive))) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temporary.c_str(), target.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

// Holds the hive's exclusive lock for its lifetime.
class HiveLock {
public:
    explicit HiveLock(Hive hive) {
        std::error_code ec;
        std::filesystem::create_directories(StoreFolder(), ec);
        fd_ = ::open(LockFile(hive).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) return;
        int result;
        do {
            result = ::flock(fd_, LOCK_EX);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~HiveLock() {
        if (fd_ >= 0) ::close(fd_);  // releases the lock
    }
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace

bool HiveOfKey(HKEY key, Hive* hive) {
    if (key == HKEY_CLASSES_ROOT) {
        *hive = Hive::ClassesRoot;
    } else if (key == HKEY_CURRENT_USER) {
        *hive = Hive::CurrentUser;
    } else if (key == HKEY_LOCAL_MACHINE) {
        *hive = Hive::LocalMachine;
    } else {
        return false;
    }
    return true;
}

LONG LoadHive(Hive hive, Key* content, FILETIME* changed) {
    std::string text;
    if (!ReadStore(StoreFile(hive), &text, changed)) return ERROR_CANTREAD;
    *content = Parse(text);
    return ERROR_SUCCESS;
}

LONG UpdateHive(Hive hive, const std::function<LONG(Key& content, bool* modified)>& change) {
    HiveLock lock(hive);
    if (!lock.held()) return ERROR_CANTWRITE;
    Key content;
    if (LONG error = LoadHive(hive, &content); error != ERROR_SUCCESS) return error;
    bool modified = false;
    LONG result = change(content, &modified);
    if (modified && !ReplaceStore(hive, content)) return ERROR_CANTWRITE;
    return result;
}

}  // namespace registry

std::string RegistryHiveFile(HKEY hive) {
    registry::Hive h;
    return registry::HiveOfKey(hive, &h) ? registry::StoreFile(h) : std::string();
}

std::string RegistryHiveLockFile(HKEY hive) {
    registry::Hive h;
    return registry::HiveOfKey(hive, &h) ? registry::LockFile(h) : std::string();
}

}  // namespace win32sim
