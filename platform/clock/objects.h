// Kernel objects and the process's handle table.
//
// Every object a handle can name (events, mutexes, threads, files, device connections)
// derives from Object. Handles are small multiples of 4 like the system's; the table
// counts the handles open on each object and tells the object when its last one closes
// (a device connection runs its cleanup then, as the system does).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace machine {

enum class ObjectType { Event, Mutex, Thread, File, Device, Other };

class Object : public std::enable_shared_from_this<Object> {
public:
    explicit Object(ObjectType type) : type_(type) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    ObjectType type() const { return type_; }

    // Called (outside every lock of the table) when the last handle to the object closes.
    // References held elsewhere keep the object alive after that.
    virtual void OnLastHandleClosed() {}

private:
    ObjectType type_;
};

using ObjectRef = std::shared_ptr<Object>;

// Handle values as the system hands them out. 0 and the pseudo handles are never used.
using HandleValue = std::uintptr_t;

// Adds a handle for the object with the given access mask; returns 0 when the table is full.
HandleValue InsertHandle(ObjectRef object, std::uint32_t access);
// The object behind a handle, or null. access receives the handle's access mask.
ObjectRef LookupHandle(HandleValue handle, std::uint32_t* access = nullptr);
// Closes a handle; false when it names no open handle.
bool CloseHandleValue(HandleValue handle);
// Number of open handles (for leak checks in tests).
std::size_t OpenHandleCount();

// Named objects of the session namespace (events and mutexes). A name is kept while the
// object is alive. Returns the live object of that name (existed = true) or, when there
// is none, the one create() makes, registered under the name (existed = false).
ObjectRef OpenOrCreateNamedObject(const std::string& name,
                                  const std::function<ObjectRef()>& create, bool* existed);

}  // namespace machine
