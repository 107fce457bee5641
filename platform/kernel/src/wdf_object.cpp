/*
 * Keeps the registry of live framework objects and runs their lifetime. The constructor links a
 * new object to its parent, enters it in the live set and gives it a serial; handles from drivers
 * are looked up in that set before the object behind them is read. DeleteObject takes a tree down
 * from its leaves and removes each object from the set before freeing it. One registry lock guards
 * the set, the serial counter and the parent and child links, and it is released while driver
 * callbacks run, since those may call services that take it again.
 */
#include "platform/kernel/src/wdf_object.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>

namespace kernel::wdf {
namespace {

struct Registry {
    std::mutex lock;
    std::unordered_set<const Object*> live;
    std::uint64_t nextSerial = 1;
};

Registry& Objects() {
    static auto* registry = new Registry;  // lives until the process ends
    return *registry;
}

}  // namespace

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Driver: return "WDFDRIVER";
        case Kind::Device: return "WDFDEVICE";
        case Kind::Queue: return "WDFQUEUE";
        case Kind::Request: return "WDFREQUEST";
        case Kind::FileObject: return "WDFFILEOBJECT";
        case Kind::Memory: return "WDFMEMORY";
        case Kind::Timer: return "WDFTIMER";
        case Kind::WorkItem: return "WDFWORKITEM";
        case Kind::SpinLock: return "WDFSPINLOCK";
        case Kind::IoTarget: return "WDFIOTARGET";
        case Kind::UsbDevice: return "WDFUSBDEVICE";
        case Kind::UsbInterface: return "WDFUSBINTERFACE";
        case Kind::UsbPipe: return "WDFUSBPIPE";
    }
    return "?";
}

Object::Object(Kind kind, const WDF_OBJECT_ATTRIBUTES* attributes, Object* defaultParent)
    : kind_(kind) {
    Object* parent = defaultParent;
    if (attributes) {
        cleanup_ = attributes->EvtCleanupCallback;
        destroy_ = attributes->EvtDestroyCallback;
        if (attributes->ParentObject) {
            // Looked up before the registry lock is taken below, because ValidateAny takes that
            // same non-recursive mutex. A bad ParentObject is reported and leaves the object with
            // no parent at all.
            parent = ValidateAny(attributes->ParentObject, "ParentObject");
        }
    }
    Registry& r = Objects();
    std::lock_guard guard(r.lock);
    parent_ = parent;
    if (parent_) parent_->children_.push_back(this);
    r.live.insert(this);
    serial_ = r.nextSerial++;
}

Object::~Object() = default;

bool Object::AddContext(PCWDF_OBJECT_CONTEXT_TYPE_INFO type, size_t sizeOverride) {
    for (const ContextSlot& slot : contexts_)
        if (slot.type == type) return false;
    // The larger size wins, then is rounded up to whole aligned units: with 16-byte units, 20
    // bytes give (20 + 15) / 16 = 2 units. A size of zero still gets one unit, so that Context
    // does not return null for a context that exists.
    size_t bytes = std::max(type->ContextSize, sizeOverride);
    size_t units = (bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    std::vector<std::max_align_t> storage(units ? units : 1);
    // Zeroed byte by byte: copying a value-initialised max_align_t leaves its padding as it was.
    std::memset(storage.data(), 0, storage.size() * sizeof(std::max_align_t));
    contexts_.push_back(ContextSlot{type, std::move(storage)});
    return true;
}

void* Object::Context(PCWDF_OBJECT_CONTEXT_TYPE_INFO type) {
    for (ContextSlot& slot : contexts_)
        if (slot.type == type) return slot.storage.data();
    return nullptr;
}

Object* Validate(WDFOBJECT handle, Kind kind, const char* service) {
    Object* object = static_cast<Object*>(handle);
    {
        Registry& r = Objects();
        std::lock_guard guard(r.lock);
        // Membership is tested before kind_ is read, so a stale address is not dereferenced.
        if (handle && r.live.count(object) && object->kind_ == kind) return object;
    }
    ReportFault(std::string(service) + ": not a live " + KindName(kind) + " handle");
    return nullptr;
}

bool IsLive(const Object* object, std::uint64_t serial) {
    Registry& r = Objects();
    std::lock_guard guard(r.lock);
    return r.live.count(object) && object->serial() == serial;
}

Object* ValidateAny(WDFOBJECT handle, const char* service) {
    Object* object = static_cast<Object*>(handle);
    {
        Registry& r = Objects();
        std::lock_guard guard(r.lock);
        if (handle && r.live.count(object)) return object;
    }
    ReportFault(std::string(service) + ": not a live framework object");
    return nullptr;
}

void DeleteObject(Object* object) {
    Registry& r = Objects();
    std::vector<Object*> children;
    {
        std::lock_guard guard(r.lock);
        if (!r.live.count(object) || object->deleting_) return;
        // Set under the lock, so a second or nested delete of the same object returns at the test
        // above.
        object->deleting_ = true;
        // Works on a copy because each deleted child erases itself from children_. The copy is
        // walked backwards, newest child first.
        children = object->children_;
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) DeleteObject(*it);
    object->PrepareForDelete();
    // The object is still in the live set here, so the cleanup callback can use its handle and
    // reach its contexts.
    if (object->cleanup_) object->cleanup_(object->handle());
    {
        std::lock_guard guard(r.lock);
        if (object->parent_) {
            auto& siblings = object->parent_->children_;
            siblings.erase(std::remove(siblings.begin(), siblings.end(), object), siblings.end());
        }
        r.live.erase(object);
    }
    if (object->destroy_) object->destroy_(object->handle());
    delete object;
}

NTSTATUS ApplyContext(Object* object, const WDF_OBJECT_ATTRIBUTES* attributes) {
    // Attributes without a context type are valid and simply add no context.
    if (!attributes || !attributes->ContextTypeInfo) return STATUS_SUCCESS;
    if (!object->AddContext(attributes->ContextTypeInfo, attributes->ContextSizeOverride))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    return STATUS_SUCCESS;
}

size_t LiveObjectCount() {
    Registry& r = Objects();
    std::lock_guard guard(r.lock);
    return r.live.size();
}

}  // namespace kernel::wdf

using namespace kernel::wdf;

extern "C" {

PVOID WdfObjectGetTypedContextWorker(WDFOBJECT handle, PCWDF_OBJECT_CONTEXT_TYPE_INFO typeInfo) {
    Object* object = ValidateAny(handle, "WdfObjectGetTypedContext");
    if (!object) return nullptr;
    void* context = object->Context(typeInfo);
    if (!context)
        kernel::ReportFault(std::string("WdfObjectGetTypedContext: the object has no ") +
                            typeInfo->ContextName + " context");
    return context;
}

void WdfObjectDelete(WDFOBJECT handle) {
    Object* object = ValidateAny(handle, "WdfObjectDelete");
    if (object) DeleteObject(object);
}

}  // extern "C"
