// Tells a reader of the registry folder whether anything in it changed since an earlier look,
// without looking at the files.
//
// One inotify instance per process watches the registry folder last looked at, and each
// folder above it for a change to the entry its path leads through. The kernel queues an
// event within the system call that makes a change, so once a change is complete, the next
// look that takes in the events sees it, however the change was made (a writer in this or
// another process, a hand edit, a file or the folder itself deleted, replaced or renamed, or a
// folder above it); writes through this layer show at once through the folder's shared count
// (see LookAtFolder). Where the folder cannot be watched (no inotify, its limits reached, the
// folder missing, a network file system whose other clients raise no events here) a look
// answers that it cannot tell, and the reader looks at the files instead.
//
// Not told: a change of access rights of a folder above the registry folder (the cost of
// watching for it is in registry_watch.cpp), a change above the target of a symbolic link on
// the path, and a file system mounted over the path.
#pragma once

#include <cstdint>
#include <string>

namespace win32sim::registry {

// A point in the life of the watch. Two looks at a folder that return the same mark saw no
// change in it between them; a mark that is not `valid` means the folder is not watched and
// nothing can be told.
struct WatchMark {
    std::uint64_t watch = 0;    // moves on at every change the watch took in
    std::uint64_t written = 0;  // the folder's count of writes through this layer
    bool valid() const { return watch != 0; }
    bool operator==(const WatchMark&) const = default;
};

// Watches folder (dropping the watch on any other one), takes in the changes reported so far
// and returns the current mark (not valid where the folder cannot be watched). A reader that
// keeps what it reads takes a mark before it reads; what it kept still holds while later looks
// return that same mark.
//
// Writes through this layer, by any process, count in the folder's own count of writes (its
// file "changes", shared by every process that maps it), which a look reads from memory: such a
// write shows in the very next mark. Whatever else changes the folder (a hand edit, a file or
// the folder itself deleted or replaced) is taken in from the kernel's events at most once per
// millisecond of the wall clock while the count is mapped, so it shows in a mark within that
// millisecond; each such look costs a system call, which the device monitor's reads every
// millisecond of virtual time could not afford. Without the count, every look takes the events
// in.
WatchMark LookAtFolder(const std::string& folder);

// A writer replaced (or tried to replace) a file of the folder: every reader's next mark moves on.
void NoteWrite(const std::string& folder);

// For tests: how often the events are taken in while the count is mapped (0: at every look,
// INT64_MAX: never; negative: once per millisecond, as usual).
void SetEventIntervalForTests(std::int64_t nanoseconds);

// For tests: with false, the watch is dropped and every look returns 0 (as where inotify is
// missing); true lets it be set up again.
void EnableFolderWatchForTests(bool enabled);

}  // namespace win32sim::registry
