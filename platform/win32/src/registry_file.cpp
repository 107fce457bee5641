#include "platform/win32/src/registry_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/machine_root.h"
#include "platform/win32/registry.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/src/registry_watch.h"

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

FILETIME ChangeTimeOf(const struct stat& st) {
    // 100-nanosecond intervals since 1601-01-01.
    const auto ticks = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 10000000u +
                       static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100u +
                       116444736000000000ull;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// The whole content of the store file; a missing file reads as empty. False when the file
// exists but cannot be read (or is not a file). seen, if given, receives the file's status
// as read (st_ino 0 for a missing file).
bool ReadStore(const std::string& path, std::string* text, FILETIME* changed,
               struct stat* seen = nullptr) {
    text->clear();
    if (changed) *changed = FILETIME{0, 0};
    if (seen) *seen = {};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && seen) *seen = st;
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
        if (changed) *changed = ChangeTimeOf(st);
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

// The content last parsed for reading, per hive. The device monitor reads its settings every
// millisecond; parsing the file anew each time costs an open, a read and a parse, where it is
// enough to know that the file did not change since.
//
// Mostly the watch on the registry folder tells (registry_watch.h): content read after a mark
// was taken holds while looks at the folder return that mark, however recent the file, and a
// missing file (an empty hive) is kept as well. A write through this layer in any process moves
// the mark on at once (the folder's shared count of writes); the watch sees every other change
// to the folder's entries and to the folder itself within a millisecond, so two versions
// written within one tick of the file system's clock are told apart too.
//
// Where the folder is not watched, a look at the file's status tells: a writer replaces the
// file whole (a new inode), and a change in place moves its time stamps. Status alone cannot
// tell apart two versions written within one tick (the same size and time stamps, and an inode
// number freed and used again), so such content is kept only once the file's change time lies
// further back than such a tick when it is read: whatever is written after that read carries
// a later one. Writes through this process forget the kept content at once either way.
struct KeptHive {
    std::string path;
    WatchMark mark;  // taken before the read; not valid when the status vouches for the content
    struct stat seen {};
    FILETIME changed{0, 0};
    std::shared_ptr<const Key> content;
    std::uint64_t generation = 0;
};

std::mutex gKeptLock;
std::array<KeptHive, 3> gKept;           // under gKeptLock, by Hive
std::atomic<std::uint64_t> gWrites{0};  // writes through this process
std::atomic<std::uint64_t> gParses{0};  // by readers, for tests
std::atomic<std::uint64_t> gStats{0};   // looks at a file's status by readers, for tests

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           SameTime(a.st_mtim, b.st_mtim) && SameTime(a.st_ctim, b.st_ctim);
}

std::int64_t Nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Whether a file with this status, read at `readAt` (the wall clock before it was opened),
// is old enough to keep by its status alone: whatever is written later carries a later change
// time. A file system that keeps whole seconds only gets two seconds, one with finer stamps
// fifty milliseconds (several ticks of the kernel's coarse clock). Content the watch vouches
// for needs no such margin: every write raises an event, however close to the last.
bool OldEnoughToKeep(const struct stat& st, const timespec& readAt) {
    const std::int64_t margin = st.st_mtim.tv_nsec == 0 ? 2000000000 : 50000000;
    return Nanoseconds(st.st_mtim) + margin < Nanoseconds(readAt);
}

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

LONG LoadHiveForReading(Hive hive, std::shared_ptr<const Key>* content, FILETIME* changed) {
    const std::string folder = StoreFolder();
    const std::string path = folder + "/" + HiveName(hive) + ".reg";
    KeptHive& kept = gKept[static_cast<std::size_t>(hive)];
    // The mark comes first: it vouches for a read made after it.
    const WatchMark mark = LookAtFolder(folder);
    if (mark.valid()) {
        std::lock_guard guard(gKeptLock);
        if (kept.content && kept.mark == mark && kept.path == path &&
            kept.generation == gWrites.load()) {
            *content = kept.content;
            if (changed) *changed = kept.changed;
            return ERROR_SUCCESS;
        }
    } else {
        struct stat now;
        gStats.fetch_add(1, std::memory_order_relaxed);
        if (::stat(path.c_str(), &now) == 0) {
            std::lock_guard guard(gKeptLock);
            if (kept.content && !kept.mark.valid() && kept.path == path &&
                kept.generation == gWrites.load() && SameFile(kept.seen, now)) {
                *content = kept.content;
                if (changed) *changed = ChangeTimeOf(now);
                return ERROR_SUCCESS;
            }
        }
    }
    const std::uint64_t generation = gWrites.load();
    timespec readAt{};
    ::clock_gettime(CLOCK_REALTIME, &readAt);
    std::string text;
    struct stat seen;
    FILETIME changedAt;
    if (!ReadStore(path, &text, &changedAt, &seen)) return ERROR_CANTREAD;
    gParses.fetch_add(1, std::memory_order_relaxed);
    auto parsed = std::make_shared<const Key>(Parse(text));
    if (mark.valid() || (seen.st_ino != 0 && OldEnoughToKeep(seen, readAt))) {
        std::lock_guard guard(gKeptLock);
        kept = KeptHive{path, mark, seen, changedAt, parsed, generation};
    }
    if (changed) *changed = changedAt;
    *content = std::move(parsed);
    return ERROR_SUCCESS;
}

ReaderCounts ReaderCountsForTests() {
    return ReaderCounts{gParses.load(), gStats.load()};
}

LONG UpdateHive(Hive hive, const std::function<LONG(Key& content, bool* modified)>& change) {
    HiveLock lock(hive);
    if (!lock.held()) return ERROR_CANTWRITE;
    Key content;
    if (LONG error = LoadHive(hive, &content); error != ERROR_SUCCESS) return error;
    bool modified = false;
    LONG result = change(content, &modified);
    if (modified) {
        const bool replaced = ReplaceStore(hive, content);
        gWrites.fetch_add(1);  // a failed replacement may have left the file changed too
        NoteWrite(StoreFolder());  // and the readers of other processes
        if (!replaced) return ERROR_CANTWRITE;
    }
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
