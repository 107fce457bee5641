// State of the library that lives from its first use until the library is unloaded.
//
// The library is loaded and freed many times in a host's life, so what it keeps between calls
// must go with it: the library's shut-down frees these objects (when none of its threads runs
// any more; see library_state.h). A use after that, in a program that starts the library
// again, makes the object afresh.
#pragma once

#include <atomic>

#include "platform/win32/sync.h"

template <typename T>
class ALibraryObject {
public:
    constexpr ALibraryObject() = default;
    ALibraryObject(const ALibraryObject&) = delete;
    ALibraryObject& operator=(const ALibraryObject&) = delete;

    // The object, made at the first use (two threads that race for it get the same one).
    T& Get() {
        T* object = object_.load(std::memory_order_acquire);
        if (object) return *object;
        T* made = new T();
        if (object_.compare_exchange_strong(object, made, std::memory_order_acq_rel))
            return *made;
        delete made;
        return *object;
    }
    // Destroys the object; nothing may use it any more (the next use makes a new one).
    void Free() { delete object_.exchange(nullptr, std::memory_order_acq_rel); }

private:
    std::atomic<T*> object_{nullptr};
};

// A critical section of the library's lasting state: ALibraryObject<ALibraryLock> makes it at
// the first use and frees it with the rest.
struct ALibraryLock {
    ALibraryLock() { InitializeCriticalSection(&section); }
    ~ALibraryLock() { DeleteCriticalSection(&section); }
    ALibraryLock(const ALibraryLock&) = delete;
    ALibraryLock& operator=(const ALibraryLock&) = delete;

    CRITICAL_SECTION section;
};
