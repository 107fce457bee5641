#include "platform/win32/src/registry_watch.h"

#include <linux/magic.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace win32sim::registry {
namespace {

// Every change to an entry of the folder (content, status, a name made, removed or moved) and
// to the folder itself.
constexpr std::uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM |
                                   IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                   IN_MOVE_SELF;

struct FolderWatch {
    std::mutex lock;
    // All below under lock.
    int fd = -1;            // the inotify instance, made at the first look
    bool unusable = false;  // the instance cannot be made, or failed
    bool enabled = true;
    std::string folder;     // the folder looked at last
    int wd = -1;            // the watch on it, -1 while there is none
    bool refused = false;   // folder cannot be watched for a lasting reason (logged once)
    WatchMark mark = 1;     // moves on at every change taken in and every watch set or dropped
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
    if (w.wd >= 0) {
        ::inotify_rm_watch(w.fd, w.wd);  // fails once the kernel dropped it itself; no matter
        w.wd = -1;
    }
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
    w.wd = -1;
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

// Takes in every event queued. Any event moves the mark on. An event about the folder itself
// (it went away, moved, was replaced by a rename over it or changed its status) drops the
// watch, and so does a queue overflow, which may have lost one: the next look watches whatever
// is at the folder's path then.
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
        ++w.mark;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->wd == w.wd && event->len == 0) || (event->mask & IN_Q_OVERFLOW))
                Unwatch(w);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void Add(FolderWatch& w) {
    const int wd = ::inotify_add_watch(w.fd, w.folder.c_str(), kChanges | IN_ONLYDIR);
    if (wd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return;  // not there yet: tried at every look
        std::fprintf(stderr, "registry: cannot watch %s (%s); readers look at the files\n",
                     w.folder.c_str(), std::strerror(errno));
        w.refused = true;
        return;
    }
    struct statfs fs;
    const bool known = ::statfs(w.folder.c_str(), &fs) == 0;
    if (!known || Remote(fs)) {
        std::fprintf(stderr, "registry: %s %s; readers look at the files\n", w.folder.c_str(),
                     known ? "is on a network file system" : "has no file system status");
        ::inotify_rm_watch(w.fd, wd);
        w.refused = true;
        return;
    }
    w.wd = wd;
    ++w.mark;
}

}  // namespace

WatchMark LookAtFolder(const std::string& folder) {
    FolderWatch& w = Watch();
    std::lock_guard guard(w.lock);
    if (!w.enabled || w.unusable) return 0;
    if (w.fd < 0 && !Open(w)) return 0;
    TakeIn(w);
    if (w.fd < 0) return 0;
    if (w.folder != folder) {
        Unwatch(w);
        w.folder = folder;
        w.refused = false;
    }
    if (w.wd < 0 && !w.refused) Add(w);
    return w.wd >= 0 ? w.mark : 0;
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
