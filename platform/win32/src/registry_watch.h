// Tells a reader of the registry folder whether anything in it changed since an earlier look,
// without looking at the files.
//
// One inotify instance per process watches the registry folder last looked at, and each
// folder above it for a change to the entry its path leads through. The kernel queues an
// event within the system call that makes a change, so once a change is complete, the next
// look takes in its event: the answer is exact however the change was made (a writer in this
// or another process, a hand edit, a file or the folder itself deleted, replaced or renamed,
// or a folder above it). Where the folder cannot be watched (no inotify, its limits reached,
// the folder missing, a network file system whose other clients raise no events here) a look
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
// change in it between them; 0 means the folder is not watched and nothing can be told.
using WatchMark = std::uint64_t;

// Watches folder (dropping the watch on any other one), takes in the changes reported so far
// and returns the current mark, or 0. A reader that keeps what it reads takes a mark before it
// reads; what it kept still holds while later looks return that same mark.
WatchMark LookAtFolder(const std::string& folder);

// For tests: with false, the watch is dropped and every look returns 0 (as where inotify is
// missing); true lets it be set up again.
void EnableFolderWatchForTests(bool enabled);

}  // namespace win32sim::registry
