#include "driver/asio/asio/com_base.h"

namespace marlasio {
namespace {

std::atomic<LONG> gObjectsActive{0};
LONG gServerLocks = 0;

}  // namespace

CBaseObject::CBaseObject(const char* name) : name_(name) {
    gObjectsActive.fetch_add(1);
}

CBaseObject::~CBaseObject() {
    gObjectsActive.fetch_sub(1);
}

LONG CBaseObject::ObjectsActive() {
    return gObjectsActive.load();
}

std::atomic<LONG>& CBaseObject::LiveObjectCount() {
    return gObjectsActive;
}

LONG ServerLockCount() {
    return gServerLocks;
}

void ChangeServerLockCount(bool lock) {
    gServerLocks += lock ? 1 : -1;
}

CUnknown::CUnknown(const char* name, IUnknown* outer, HRESULT*)
    : CBaseObject(name), owner_(outer ? outer : &face_) {}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID id, void** object) {
    if (!object) return E_POINTER;
    if (id == IID_IUnknown) return GetInterface(&face_, object);
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() {
    const LONG count = refCount_.fetch_add(1) + 1;
    return static_cast<ULONG>(count > 1 ? count : 1);
}

ULONG CUnknown::NonDelegatingRelease() {
    const LONG count = refCount_.fetch_sub(1) - 1;
    if (count == 0) {
        // Kept above zero while the object goes, so that nothing in its destruction can
        // release it a second time.
        refCount_.store(1);
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count > 1 ? count : 1);
}

HRESULT CUnknown::GetInterface(IUnknown* face, void** object) {
    *object = face;
    face->AddRef();
    return S_OK;
}

}  // namespace marlasio
