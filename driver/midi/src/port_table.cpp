/*
 * Keeps the open port instances in a gapless array and each instance's input headers in a list
 * linked through lpNext. Nothing here takes a lock; the port messages call it under the driver
 * lock.
 */
#include "driver/midi/port_table.h"

namespace marlmidi {

// Compares pointers without following them, so a caller can check a client's value before using it
// as an instance.
bool PortTable::Contains(const PortInstance* instance) const {
    for (std::size_t i = 0; i < count_; ++i)
        if (entries_[i] == instance) return true;
    return false;
}

bool PortTable::Append(PortInstance* instance) {
    if (Full()) return false;
    entries_[count_++] = instance;
    return true;
}

bool PortTable::Remove(const PortInstance* instance) {
    for (std::size_t i = 0; i < count_; ++i) {
        if (entries_[i] != instance) continue;
        // Closing the gap keeps the order: removing B from A, B, C leaves A, C and a null third
        // entry.
        for (std::size_t j = i + 1; j < count_; ++j) entries_[j - 1] = entries_[j];
        entries_[--count_] = nullptr;
        return true;
    }
    return false;
}

bool QueueContains(const PortInstance& instance, const MIDIHDR* header) {
    for (const MIDIHDR* queued = instance.queue; queued; queued = queued->lpNext)
        if (queued == header) return true;
    return false;
}

void QueueAppend(PortInstance& instance, MIDIHDR* header) {
    // This would cut a queue that already holds the header, so callers must rule that out first.
    header->lpNext = nullptr;
    MIDIHDR** link = &instance.queue;
    while (*link) link = &(*link)->lpNext;
    *link = header;
}

MIDIHDR* QueuePop(PortInstance& instance) {
    MIDIHDR* first = instance.queue;
    if (!first) return nullptr;
    instance.queue = first->lpNext;
    first->lpNext = nullptr;
    return first;
}

bool QueueRemove(PortInstance& instance, const MIDIHDR* header) {
    // Walking the links rather than the headers lets the first header be removed like any other.
    for (MIDIHDR** link = &instance.queue; *link; link = &(*link)->lpNext) {
        if (*link != header) continue;
        MIDIHDR* found = *link;
        *link = found->lpNext;
        found->lpNext = nullptr;
        return true;
    }
    return false;
}

}  // namespace marlmidi
