#include "driver/asio/asio/class_factory.h"

#include <new>

#include "driver/asio/asio/aasio.h"
#include "driver/asio/asio/asio_class.h"
#include "driver/asio/control/library_thread.h"

namespace marlasio {

const CFactoryTemplate g_Templates[] = {
    {L"MARLASIO", &kMarlAsioClassId, CreateAAsioInstance, nullptr, nullptr},
};
const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

CClassFactory::CClassFactory(const CFactoryTemplate* entry)
    : CBaseObject("Class factory"), template_(entry) {}

HRESULT CClassFactory::QueryInterface(REFIID id, void** object) {
    if (!object) return E_POINTER;
    if (id == IID_IUnknown || id == IID_IClassFactory) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef() {
    return static_cast<ULONG>(refCount_.fetch_add(1) + 1);
}

ULONG CClassFactory::Release() {
    const LONG count = refCount_.fetch_sub(1) - 1;
    if (count == 0) {
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count);
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID id, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // An outer object may only ask for the inner object's IUnknown.
    if (outer && !(id == IID_IUnknown)) return E_NOINTERFACE;
    HRESULT result = S_OK;
    CUnknown* instance = template_->createInstance(outer, &result);
    if (!instance) return FAILED(result) ? result : E_OUTOFMEMORY;
    if (FAILED(result)) {
        delete instance;
        return result;
    }
    instance->NonDelegatingAddRef();
    result = instance->NonDelegatingQueryInterface(id, object);
    instance->NonDelegatingRelease();
    return result;
}

HRESULT CClassFactory::LockServer(BOOL lock) {
    ChangeServerLockCount(lock != FALSE);
    return S_OK;
}

HRESULT GetClassObject(REFCLSID clsid, REFIID id, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(id == IID_IUnknown) && !(id == IID_IClassFactory)) return E_NOINTERFACE;
    for (int i = 0; i < g_cTemplates; ++i) {
        if (!(*g_Templates[i].clsid == clsid)) continue;
        auto* factory = new (std::nothrow) CClassFactory(&g_Templates[i]);
        if (!factory) return E_OUTOFMEMORY;
        factory->AddRef();
        *object = static_cast<IClassFactory*>(factory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadNow() {
    // A thread of the library that is still ending holds the library itself, so unloading
    // would be safe; but it still uses the library's state, which the answer covers too.
    return (ServerLockCount() <= 0 && CBaseObject::ObjectsActive() == 0 &&
            uRunningLibraryThreads() == 0)
               ? S_OK
               : S_FALSE;
}

}  // namespace marlasio
