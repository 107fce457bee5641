// The COM base of the library's objects: the library-wide live-object count, the server lock
// count, and the reference-counted base of the driver object with its non-delegating face.
#pragma once

#include <atomic>

#if defined(_WIN32)
#include <objbase.h>
#else
#include "platform/win32/com.h"
#endif

namespace marlasio {

// Every COM object of the library (driver objects and class factories) counts itself here
// while it lives; DllCanUnloadNow reads the count.
class CBaseObject {
public:
    explicit CBaseObject(const char* name);
    virtual ~CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    static LONG ObjectsActive();
    // The count itself, for what keeps the library in use without being a COM object (a
    // running control-panel thread adds one while it lives).
    static std::atomic<LONG>& LiveObjectCount();
    const char* Name() const { return name_; }

private:
    const char* name_;
};

// Server locks taken through IClassFactory::LockServer.
LONG ServerLockCount();
void ChangeServerLockCount(bool lock);

// The face through which an outer object controls an aggregated one.
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID id, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

// The reference-counted base. The owner is the outer object when one was given at creation,
// else the object itself through its non-delegating face (an IUnknown whose operations are the
// non-delegating ones); the interface's IUnknown operations forward to the owner.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    CUnknown(const char* name, IUnknown* outer, HRESULT* result);
    ~CUnknown() override = default;

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID id, void** object) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    IUnknown* GetOwner() const { return owner_; }

protected:
    // Hands out an interface pointer with a reference added.
    static HRESULT GetInterface(IUnknown* face, void** object);

    // The non-delegating face as an IUnknown (what an outer object holds).
    IUnknown* NonDelegatingFace() { return &face_; }

private:
    struct Face final : public IUnknown {
        explicit Face(CUnknown* object) : object_(object) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
            return object_->NonDelegatingQueryInterface(id, out);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return object_->NonDelegatingAddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return object_->NonDelegatingRelease(); }
        CUnknown* const object_;
    };

    Face face_{this};
    IUnknown* const owner_;
    std::atomic<LONG> refCount_{0};
};

}  // namespace marlasio
