// Port instances (one per open of either port), the table that holds them in opening order,
// and an input instance's queue of client headers.
#pragma once

#include <array>
#include <cstddef>

#include "platform/win32/mmddk.h"

namespace marlmidi {

inline constexpr std::size_t kMaxPortInstances = 100;

struct PortInstance {
    bool isInput = false;
    DWORD_PTR callback = 0;    // the client's notification target
    DWORD_PTR instance = 0;    // the client's instance value, passed back with every notification
    HMIDI handle = nullptr;    // the client's device handle
    DWORD openFlags = 0;       // the high word is the notification kind
    DWORD startTime = 0;       // tick count at the last start, or at the open before any
    MIDIHDR* queue = nullptr;  // queued input headers, linked through lpNext
};

// Instances in the order they were opened; closing one closes the gap.
class PortTable {
public:
    std::size_t Count() const { return count_; }
    bool Full() const { return count_ == kMaxPortInstances; }
    PortInstance* At(std::size_t index) const { return entries_[index]; }
    bool Contains(const PortInstance* instance) const;

    // False when the table is full.
    bool Append(PortInstance* instance);
    // False when the instance is not in the table.
    bool Remove(const PortInstance* instance);

private:
    std::array<PortInstance*, kMaxPortInstances> entries_{};
    std::size_t count_ = 0;
};

// ---- The header queue of an input instance ----

bool QueueContains(const PortInstance& instance, const MIDIHDR* header);
// Clears the header's link and appends it at the tail.
void QueueAppend(PortInstance& instance, MIDIHDR* header);
// The first header, taken off the queue (its link cleared); null when the queue is empty.
MIDIHDR* QueuePop(PortInstance& instance);
// Takes the header off the queue wherever it is; false when it is not queued.
bool QueueRemove(PortInstance& instance, const MIDIHDR* header);

}  // namespace marlmidi
