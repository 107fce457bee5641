// A table of the objects behind handles. Handles are numbers that are never reused, so a stale
// handle names nothing rather than a newer object; the table holds a reference to each object,
// and whoever looks one up holds another for as long as it uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace gui {

template <typename T>
class HandleTable {
public:
    // Handles start at first and step by 4, as the system's handles are multiples of 4.
    explicit HandleTable(std::uintptr_t first) : next_(first) {}

    std::uintptr_t Add(std::shared_ptr<T> object) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::uintptr_t handle = next_;
        next_ += 4;
        objects_.emplace(handle, std::move(object));
        return handle;
    }

    std::shared_ptr<T> Find(std::uintptr_t handle) const {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = objects_.find(handle);
        return it == objects_.end() ? nullptr : it->second;
    }

    // The object, which the table no longer holds; null when the handle names none.
    std::shared_ptr<T> Remove(std::uintptr_t handle) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = objects_.find(handle);
        if (it == objects_.end()) return nullptr;
        std::shared_ptr<T> object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::uintptr_t, std::shared_ptr<T>> objects_;
    std::uintptr_t next_;
};

}  // namespace gui
