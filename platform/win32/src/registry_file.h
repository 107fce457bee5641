// Reading and changing a hive's store file.
//
// Readers take the file as it is: writers replace it whole by renaming a finished temporary
// file over it, so a reader sees either the old or the new content, never a part. Writers
// hold an exclusive lock on the hive's lock file from reading the content to replacing it,
// so changes made by several threads or processes at once are all kept.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/win32/filetime.h"
#include "platform/win32/src/registry_hive.h"
#include "platform/win32/types.h"

namespace win32sim::registry {

enum class Hive { ClassesRoot, CurrentUser, LocalMachine };

// The hive of a predefined key; false for any other key.
bool HiveOfKey(HKEY key, Hive* hive);

// Reads the hive (a missing file is an empty hive). changed, if given, receives the time of
// the file's last change. ERROR_SUCCESS or ERROR_CANTREAD.
LONG LoadHive(Hive hive, Key* content, FILETIME* changed = nullptr);

// The same for a reader that only looks: the content comes back shared and must not change.
// Until the file changes, it is the content parsed at an earlier read (see the cache in
// registry_file.cpp); a reader sees the file as it is when it looks, as with LoadHive.
LONG LoadHiveForReading(Hive hive, std::shared_ptr<const Key>* content,
                        FILETIME* changed = nullptr);

// For tests: how often readers parsed a hive file, and how often they looked at a file's
// status to tell whether what they kept still holds.
struct ReaderCounts {
    std::uint64_t parses = 0;
    std::uint64_t stats = 0;
};
ReaderCounts ReaderCountsForTests();

// Runs change on the hive's current content under the hive's lock and, when it reports a
// modification, writes the content back before the lock is released. Returns change's
// result, or ERROR_CANTREAD / ERROR_CANTWRITE when the store cannot be read or replaced (the
// change is then lost and the store left as it was).
LONG UpdateHive(Hive hive, const std::function<LONG(Key& content, bool* modified)>& change);

}  // namespace win32sim::registry
