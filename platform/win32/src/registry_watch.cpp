#include "platform/win32/src/registry_watch.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace win32sim::registry {
namespace {

// Every change to an entry of the folder (content, status, a name made, removed or moved) and
// to the folder itself.
constexpr std::uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM |
                                   IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                   IN_MOVE_SELF;
// What changes where a folder above it leads: a name made, removed or moved, and the folder
// itself moved or removed. Not its entries' status (IN_ATTRIB): an event that can happen on an
// entry makes the kernel mark every cached entry of the folder as watched, which in /tmp or a
// home folder costs milliseconds to set up and a little at every change there by anyone.
constexpr std::uint32_t kPathChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF;

// The folder's count of writes through this layer: a file of one page that every process maps.
constexpr char kCountName[] = "changes";
constexpr std::size_t kCountBytes = 4096;
// How often the kernel's events are taken in while the count is mapped.
constexpr std::int64_t kEventsEveryNs = 1000000;
std::atomic<std::int64_t> gEventsEveryNs{kEventsEveryNs};

static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free,
              "the count is shared between processes through memory alone");

// Maps the count of writes in folder (made when missing); null when it cannot be.
std::uint64_t* MapCount(const std::string& folder) {
    const std::string path = folder + "/" + kCountName;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat st;
    void* at = MAP_FAILED;
    // Made bigger only, never smaller: several processes may make it at once.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_size >= static_cast<off_t>(kCountBytes) ||
         ::ftruncate(fd, static_cast<off_t>(kCountBytes)) == 0))
        at = ::mmap(nullptr, kCountBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return at == MAP_FAILED ? nullptr : static_cast<std::uint64_t*>(at);
}

void UnmapCount(std::uint64_t* count) {
    if (count) ::munmap(count, kCountBytes);
}

std::int64_t MonotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A watch on the registry folder or on a folder above it.
struct Watched {
    int wd = -1;
    std::string below;  // the entry on the way down to the registry folder; empty for that one
};

struct FolderWatch {
    std::mutex lock;
    // All below under lock.
    int fd = -1;            // the inotify instance, made at the first look
    bool unusable = false;  // the instance cannot be made, or failed
    bool enabled = true;
    std::string folder;     // the folder looked at last
    // The watches on the folders of its path from "/" down, set up in that order; none while
    // it is not watched. While an entry on the path is missing, those down to the folder it
    // would be in stay to tell when it comes.
    std::vector<Watched> watches;
    bool complete = false;  // every folder of the path is watched
    bool refused = false;   // folder cannot be watched for a lasting reason (logged once)
    std::uint64_t mark = 1;  // moves on at every change taken in and every watch set or dropped
    std::uint64_t* count = nullptr;  // the watched folder's count of writes, while mapped
    std::int64_t eventsTakenAt = 0;  // monotonic time of the last look at the events
};

FolderWatch& Watch() {
    static FolderWatch watch;
    return watch;
}

// File systems whose files other machines change without an event here.
bool Remote(const struct statfs& fs) {
    switch (static_cast<unsigned long>(fs.f_type)) {
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case CIFS_SUPER_MAGIC:
        case SMB2_SUPER_MAGIC:
        case FUSE_SUPER_MAGIC:
        case V9FS_MAGIC:
        case CEPH_SUPER_MAGIC:
        case AFS_SUPER_MAGIC:
        case AFS_FS_MAGIC:
        case CODA_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

void Unwatch(FolderWatch& w) {
    for (const Watched& watched : w.watches)
        ::inotify_rm_watch(w.fd, watched.wd);  // fails once the kernel dropped it; no matter
    w.watches.clear();
    w.complete = false;
    // The count belongs to the folder that was watched, which may be gone or replaced.
    UnmapCount(w.count);
    w.count = nullptr;
    ++w.mark;
}

void Close(FolderWatch& w) {
    Unwatch(w);
    if (w.fd >= 0) ::close(w.fd);
    w.fd = -1;
}

// A forked child shares the parent's instance: events one of them takes in would be lost to
// the other. The child drops it and makes its own at its first look.
void PrepareFork() {
    Watch().lock.lock();
}
void AfterForkInParent() {
    Watch().lock.unlock();
}
void AfterForkInChild() {
    FolderWatch& w = Watch();
    if (w.fd >= 0) ::close(w.fd);
    w.fd = -1;
    w.watches.clear();
    w.complete = false;
    UnmapCount(w.count);
    w.count = nullptr;
    w.eventsTakenAt = 0;
    w.unusable = false;
    w.folder.clear();
    w.refused = false;
    ++w.mark;
    w.lock.unlock();
}

bool Open(FolderWatch& w) {
    static std::once_flag forkHandlers;
    std::call_once(forkHandlers,
                   [] { ::pthread_atfork(PrepareFork, AfterForkInParent, AfterForkInChild); });
    w.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (w.fd >= 0) return true;
    std::fprintf(stderr, "registry: no inotify instance (%s); readers look at the files\n",
                 std::strerror(errno));
    w.unusable = true;
    return false;
}

// Whether an event changes what the watched path leads to, and whether it leaves the watches
// behind (the next look sets them up again on whatever the path then leads through): any event
// in the registry folder counts; above it, only a change to the entry on the way down or to
// the folder itself. A queue overflow may have lost any of them.
void Judge(const FolderWatch& w, const inotify_event& event, bool* counts, bool* drop) {
    *counts = true;
    *drop = false;
    if (event.mask & IN_Q_OVERFLOW) {
        *drop = true;
        return;
    }
    for (const Watched& watched : w.watches) {
        if (watched.wd != event.wd) continue;
        const bool itself = event.len == 0;  // the folder itself changed (or went away)
        if (watched.below.empty()) {
            *drop = itself;
            if (!itself && std::strcmp(event.name, kCountName) == 0) {
                // The count's own page changing is no change of the registry; the count made,
                // removed or replaced is one of where it lives: map it again.
                *drop = (event.mask & (IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM)) != 0;
                *counts = *drop;
            }
        } else {
            *counts = *drop = itself || watched.below == event.name;
        }
        return;
    }
    // Left from a watch dropped before: counted, which only costs a parse.
}

// Takes in every event queued; what counts moves the mark on.
void TakeIn(FolderWatch& w) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(w.fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {
            std::fprintf(stderr, "registry: reading inotify events failed (%s)\n",
                         n < 0 ? std::strerror(errno) : "no data");
            Close(w);
            w.unusable = true;
            return;
        }
        bool dropAll = false;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            bool counts, drop;
            Judge(w, *event, &counts, &drop);
            if (counts) ++w.mark;
            dropAll = dropAll || drop;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        if (dropAll) Unwatch(w);
    }
}

// Watches the folders of w.folder's path from the top down: a folder's entry is watched before
// it is followed, so whatever changes the path after a watch was set is told by that watch.
// A symbolic link on the path is watched where it is and followed to its target; the folders
// above the target are not watched.
void Add(FolderWatch& w) {
    std::vector<std::string> names;
    for (std::size_t at = 1; at <= w.folder.size();) {
        const std::size_t end = std::min(w.folder.find('/', at), w.folder.size());
        if (end > at) names.push_back(w.folder.substr(at, end - at));
        at = end + 1;
    }
    if (w.folder.empty() || w.folder[0] != '/' || names.empty()) {
        std::fprintf(stderr, "registry: cannot watch %s (not an absolute path)\n",
                     w.folder.c_str());
        w.refused = true;
        return;
    }
    std::string path = "/";
    for (std::size_t i = 0; i <= names.size(); ++i) {
        const bool last = i == names.size();
        // The count is mapped (and made, when missing) just before the folder itself is
        // watched, so that its own making is no news; whatever replaces it afterwards is.
        if (last) w.count = MapCount(w.folder);
        const int wd = ::inotify_add_watch(w.fd, path.c_str(),
                                           (last ? kChanges : kPathChanges) | IN_ONLYDIR);
        bool repeated = false;
        for (const Watched& watched : w.watches) repeated = repeated || watched.wd == wd;
        if (wd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
            // Not there (or not a folder) yet: the watch above tells when that changes.
            if (w.watches.empty()) Unwatch(w);
            return;
        }
        if (wd < 0 || repeated) {
            const int error = errno;
            Unwatch(w);
            std::fprintf(stderr, "registry: cannot watch %s (%s); readers look at the files\n",
                         path.c_str(),
                         repeated ? "a folder met twice on the path" : std::strerror(error));
            w.refused = true;
            return;
        }
        w.watches.push_back(Watched{wd, last ? std::string() : names[i]});
        if (!last) path += (i == 0 ? "" : "/") + names[i];
    }
    struct statfs fs;
    const bool known = ::statfs(w.folder.c_str(), &fs) == 0;
    if (!known || Remote(fs)) {
        std::fprintf(stderr, "registry: %s %s; readers look at the files\n", w.folder.c_str(),
                     known ? "is on a network file system" : "has no file system status");
        Unwatch(w);
        w.refused = true;
        return;
    }
    w.complete = true;
    ++w.mark;
}

}  // namespace

WatchMark LookAtFolder(const std::string& folder) {
    FolderWatch& w = Watch();
    std::lock_guard guard(w.lock);
    if (!w.enabled || w.unusable) return {};
    if (w.fd < 0 && !Open(w)) return {};
    const std::int64_t now = MonotonicNs();
    if (!w.count || !w.complete || w.folder != folder ||
        now - w.eventsTakenAt >= gEventsEveryNs.load(std::memory_order_relaxed)) {
        TakeIn(w);
        w.eventsTakenAt = now;
    }
    if (w.fd < 0) return {};
    if (w.folder != folder) {
        Unwatch(w);
        w.folder = folder;
        w.refused = false;
    }
    if (w.watches.empty() && !w.refused) Add(w);
    if (!w.complete) return {};
    const std::uint64_t written =
        w.count ? std::atomic_ref<std::uint64_t>(*w.count).load(std::memory_order_acquire) : 0;
    return {w.mark, written};
}

void NoteWrite(const std::string& folder) {
    FolderWatch& w = Watch();
    std::lock_guard guard(w.lock);
    const bool mapped = w.count && w.folder == folder;
    std::uint64_t* count = mapped ? w.count : MapCount(folder);
    if (!count) return;  // no reader can map it either: theirs take in every event
    std::atomic_ref<std::uint64_t>(*count).fetch_add(1, std::memory_order_release);
    if (!mapped) UnmapCount(count);
}

void SetEventIntervalForTests(std::int64_t nanoseconds) {
    gEventsEveryNs.store(nanoseconds < 0 ? kEventsEveryNs : nanoseconds);
}

void EnableFolderWatchForTests(bool enabled) {
    FolderWatch& w = Watch();
    std::lock_guard guard(w.lock);
    w.enabled = enabled;
    if (w.fd >= 0) Unwatch(w);
    w.folder.clear();
    w.refused = false;
}

}  // namespace win32sim::registry
