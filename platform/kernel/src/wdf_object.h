// The framework's objects: a tree of parents and children with typed contexts and cleanup
// callbacks. Handles are the objects' addresses; every handle a driver passes in is checked
// against the live objects, and a stale or wrong handle is reported as a fault.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/kernel/faults.h"
#include "platform/kernel/wdf.h"

namespace kernel::wdf {

enum class Kind {
    Driver,
    Device,
    Queue,
    Request,
    FileObject,
    Memory,
    Timer,
    WorkItem,
    SpinLock,
    IoTarget,
    UsbDevice,
    UsbInterface,
    UsbPipe,
};

const char* KindName(Kind kind);

class Object {
public:
    Object(Kind kind, const WDF_OBJECT_ATTRIBUTES* attributes, Object* defaultParent);
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    Kind kind() const { return kind_; }
    // Unique for the life of the process: tells a live object from a new one at its address.
    std::uint64_t serial() const { return serial_; }
    Object* parent() const { return parent_; }
    WDFOBJECT handle() { return this; }

    // Adds a context of the given type (zeroed); false when the object has one already.
    bool AddContext(PCWDF_OBJECT_CONTEXT_TYPE_INFO type, size_t sizeOverride);
    void* Context(PCWDF_OBJECT_CONTEXT_TYPE_INFO type);

    // Work an object does before its cleanup callback when it is deleted (a timer stops and
    // waits for its callback, a queue purges, a request leaves its target...).
    virtual void PrepareForDelete() {}

private:
    friend void DeleteObject(Object* object);
    friend Object* Validate(WDFOBJECT handle, Kind kind, const char* service);

    const Kind kind_;
    std::uint64_t serial_ = 0;
    Object* parent_ = nullptr;
    std::vector<Object*> children_;
    struct ContextSlot {
        PCWDF_OBJECT_CONTEXT_TYPE_INFO type;
        std::vector<std::max_align_t> storage;
    };
    std::vector<ContextSlot> contexts_;
    PFN_WDF_OBJECT_CONTEXT_CLEANUP cleanup_ = nullptr;
    PFN_WDF_OBJECT_CONTEXT_DESTROY destroy_ = nullptr;
    bool deleting_ = false;
};

// The object behind a handle if it is live and of the kind; otherwise a fault and null.
Object* Validate(WDFOBJECT handle, Kind kind, const char* service);
// Whether the object (as identified by its serial) is still live; no fault either way.
bool IsLive(const Object* object, std::uint64_t serial);
// Any live object.
Object* ValidateAny(WDFOBJECT handle, const char* service);

template <typename T>
T* As(WDFOBJECT handle, const char* service) {
    return static_cast<T*>(Validate(handle, T::kKind, service));
}

// Deletes the object and its children: children first, each running PrepareForDelete, its
// cleanup callback and its destroy callback.
void DeleteObject(Object* object);

// Attaches the object's context from the attributes (with the context type's size, or the
// override), after construction. Returns STATUS_SUCCESS or a failure.
NTSTATUS ApplyContext(Object* object, const WDF_OBJECT_ATTRIBUTES* attributes);

// Number of live framework objects (tests check that a driver leaves none behind).
size_t LiveObjectCount();

}  // namespace kernel::wdf
