#include "platform/clock/objects.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace machine {
namespace {

struct Entry {
    ObjectRef object;
    std::uint32_t access = 0;
};

// Handles are 4, 8, 12, ... like the system's; freed values are reused lowest first.
constexpr std::size_t kMaxHandles = 1u << 20;

struct HandleTable {
    std::mutex lock;
    std::vector<Entry> entries;  // index i is handle 4 * (i + 1)
    std::vector<std::size_t> freeSlots;
    std::unordered_map<Object*, std::size_t> handleCounts;
    std::size_t open = 0;
    std::map<std::string, std::weak_ptr<Object>> names;
};

HandleTable& Table() {
    static auto* table = new HandleTable;  // lives until the process ends
    return *table;
}

bool SlotOf(HandleValue handle, std::size_t* slot) {
    if (handle == 0 || handle % 4 != 0) return false;
    *slot = handle / 4 - 1;
    return true;
}

}  // namespace

HandleValue InsertHandle(ObjectRef object, std::uint32_t access) {
    if (!object) return 0;
    HandleTable& t = Table();
    std::lock_guard guard(t.lock);
    std::size_t slot;
    if (!t.freeSlots.empty()) {
        auto lowest = std::min_element(t.freeSlots.begin(), t.freeSlots.end());
        slot = *lowest;
        t.freeSlots.erase(lowest);
    } else {
        if (t.entries.size() >= kMaxHandles) return 0;
        slot = t.entries.size();
        t.entries.emplace_back();
    }
    ++t.handleCounts[object.get()];
    t.entries[slot] = Entry{std::move(object), access};
    ++t.open;
    return (slot + 1) * 4;
}

ObjectRef LookupHandle(HandleValue handle, std::uint32_t* access) {
    HandleTable& t = Table();
    std::size_t slot;
    if (!SlotOf(handle, &slot)) return nullptr;
    std::lock_guard guard(t.lock);
    if (slot >= t.entries.size() || !t.entries[slot].object) return nullptr;
    if (access) *access = t.entries[slot].access;
    return t.entries[slot].object;
}

bool CloseHandleValue(HandleValue handle) {
    HandleTable& t = Table();
    std::size_t slot;
    if (!SlotOf(handle, &slot)) return false;
    ObjectRef object;
    bool last = false;
    {
        std::lock_guard guard(t.lock);
        if (slot >= t.entries.size() || !t.entries[slot].object) return false;
        object = std::move(t.entries[slot].object);
        t.entries[slot] = Entry{};
        t.freeSlots.push_back(slot);
        --t.open;
        auto it = t.handleCounts.find(object.get());
        if (--it->second == 0) {
            t.handleCounts.erase(it);
            last = true;
        }
    }
    if (last) object->OnLastHandleClosed();
    return true;  // the object goes when its last reference does, outside the table's lock
}

std::size_t OpenHandleCount() {
    HandleTable& t = Table();
    std::lock_guard guard(t.lock);
    return t.open;
}

ObjectRef OpenOrCreateNamedObject(const std::string& name,
                                  const std::function<ObjectRef()>& create, bool* existed) {
    HandleTable& t = Table();
    std::lock_guard guard(t.lock);
    auto it = t.names.find(name);
    if (it != t.names.end()) {
        if (ObjectRef object = it->second.lock()) {
            *existed = true;
            return object;
        }
    }
    *existed = false;
    ObjectRef object = create();
    if (!object) return object;
    // The names of objects that have gone go now: an entry would hold the gone object's
    // memory (made with its control block) for the rest of the process.
    std::erase_if(t.names, [](const auto& entry) { return entry.second.expired(); });
    t.names[name] = object;
    return object;
}

}  // namespace machine
